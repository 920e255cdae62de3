// The renderer on synthetic pictures: needle placement and turning sense, smooth edges
// without a dark fringe, exact black transparent, scaling, repeatable PNG bytes; a frame
// renderer kept over many frames draws each as a fresh render() would.
#include <gtest/gtest.h>

#include <png.h>

#include <map>

#include "host/base/host_error.h"
#include "host/draw/renderer.h"

namespace qel::host {
namespace {

// A picture of one colour (palette entry 1), or all transparent black.
DecodedBitmap solid(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
    DecodedBitmap bmp;
    bmp.width = width;
    bmp.height = height;
    bmp.palette[1] = {b, g, r, 0};
    bool black = r == 0 && g == 0 && b == 0;
    bmp.indices.assign(size_t(width) * height, 1);
    for (int i = 0; i < width * height; ++i)
        for (uint8_t c : {r, g, b, uint8_t(black ? 0 : 255)}) bmp.rgba.push_back(c);
    return bmp;
}

class RendererTest : public ::testing::Test {
protected:
    RendererTest() {
        pictures_[1] = solid(41, 41, 0, 0, 0);        // transparent canvas
        pictures_[2] = solid(16, 3, 255, 255, 255);   // a white blade, hub at its left end
        pictures_[3] = solid(41, 41, 40, 80, 120);    // an opaque background
    }
    Raster draw(const DrawList& list, RenderOptions options = {}) {
        return render(list, [this](uint32_t id) -> const DecodedBitmap& { return pictures_.at(id); }, options);
    }
    static DrawList needle(double direction) {
        DrawList list{1, {{0x100, 0, 1, {0, 0}, {0, 0}, false, 0}}};
        list.items.push_back({0x200, 1, 2, {20, 20}, {0, 1}, true, direction});
        return list;
    }
    std::map<uint32_t, DecodedBitmap> pictures_;
};

TEST_F(RendererTest, NeedleBladePointsAlongItsDirectionFromTheAnchor) {
    Raster right = draw(needle(90));
    EXPECT_EQ(right.at(30, 20)[3], 255);  // blade to the right of the pivot
    EXPECT_EQ(right.at(20, 10)[3], 0);
    Raster up = draw(needle(0));
    EXPECT_EQ(up.at(20, 10)[3], 255);     // straight up
    EXPECT_EQ(up.at(30, 20)[3], 0);
    EXPECT_EQ(up.at(20, 30)[3], 0);       // not down: the turning sense is clockwise
    Raster left = draw(needle(-90));
    EXPECT_EQ(left.at(10, 20)[3], 255);
    EXPECT_EQ(left.at(0, 0)[3], 0);       // the black canvas stays transparent
}

TEST_F(RendererTest, TurnedNeedleHasSmoothEdgesWithoutADarkFringe) {
    Raster r = draw(needle(30));
    int partial = 0;
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x) {
            const uint8_t* p = r.at(x, y);
            if (p[3] == 0 || p[3] == 255) continue;
            ++partial;
            EXPECT_GE(p[0], 240) << "dark edge pixel at " << x << "," << y << " alpha " << int(p[3]);
        }
    EXPECT_GT(partial, 10);  // edges are anti-aliased, not hard
}

TEST_F(RendererTest, ScalesToAWidthAndRepeatsItsBytes) {
    DrawList list{3, {{0x100, 0, 3, {0, 0}, {0, 0}, false, 0}}};
    Raster small = draw(list, {20, std::nullopt});
    EXPECT_EQ(small.width, 20);
    EXPECT_EQ(small.height, 20);
    EXPECT_EQ(std::vector<uint8_t>(small.at(10, 10), small.at(10, 10) + 4), (std::vector<uint8_t>{40, 80, 120, 255}));
    EXPECT_EQ(encode_png(draw(needle(33))), encode_png(draw(needle(33))));
    EXPECT_NE(encode_png(draw(needle(33))), encode_png(draw(needle(34))));
}

TEST_F(RendererTest, KeptFrameRendererDrawsEachFrameAsAFreshRenderDoes) {
    pictures_[4] = solid(25, 17, 200, 10, 10);  // another root size
    int lookups = 0;
    FrameRenderer kept([this, &lookups](uint32_t id) -> const DecodedBitmap& {
        ++lookups;
        return pictures_.at(id);
    });
    auto with_root = [](uint32_t root, PIXPOINT at) {
        DrawList list{root, {{0x100, 0, root, at, {0, 0}, false, 0}}};
        list.items.push_back({0x200, 1, 2, {20, 20}, {0, 1}, true, 57});
        return list;
    };
    DrawList offset_root = with_root(3, {5, 3});           // leaves a clear band at the left and top
    DrawList hidden_root{3, {{0x200, 1, 2, {20, 20}, {0, 1}, true, 200}}};  // the root not drawn at all
    DrawList small_root = with_root(4, {0, 0});
    small_root.items.push_back({0x300, 0, 3, {10, 2}, {0, 0}, false, 0});
    struct Frame {
        DrawList list;
        RenderOptions options;
    } frames[] = {
        // Opaque frames before transparent ones, scaled ones between own-size ones, and a
        // change of root size: any pixel left from an earlier frame shows.
        {with_root(3, {0, 0}), {}},
        {needle(30), {}},
        {with_root(3, {0, 0}), {60, std::nullopt}},
        {offset_root, {}},
        {needle(-120), {60, std::nullopt}},
        {hidden_root, {}},
        {with_root(3, {0, 0}), {0, 0x336699}},
        {needle(10), {20, 0xffffff}},
        {small_root, {}},
        {needle(30), {}},
        {small_root, {40, std::nullopt}},
        {needle(91), {41, std::nullopt}},
    };
    for (size_t i = 0; i < std::size(frames); ++i) {
        const Frame& f = frames[i];
        CanvasView view = kept.draw(f.list, f.options);
        Raster fresh = draw(f.list, f.options);
        Raster got = kept.to_raster();
        ASSERT_EQ(view.width, fresh.width) << "frame " << i;
        ASSERT_EQ(view.height, fresh.height) << "frame " << i;
        EXPECT_EQ(got.rgba, fresh.rgba) << "frame " << i;
        EXPECT_EQ(kept.canvas().data, view.data) << "frame " << i;
    }
    EXPECT_EQ(lookups, 4) << "each picture is converted once, however many frames use it";

    // The canvas is premultiplied ARGB: an opaque pixel is its colour, a clear one zero.
    CanvasView view = kept.draw(with_root(3, {5, 3}));
    EXPECT_EQ(view.row(10)[10], 0xff285078u);
    EXPECT_EQ(view.row(0)[0], 0u);
}

TEST_F(RendererTest, KeptScaledFramesMatchFreshOnesAsANeedleMovesALittle) {
    // Between frames only the needle changes, by a degree or not at all: a kept needle
    // layer or scaled surface that kept anything of an earlier frame shows. Enlarging and
    // shrinking use different filters.
    for (int width : {97, 23}) {
        FrameRenderer kept([this](uint32_t id) -> const DecodedBitmap& { return pictures_.at(id); });
        for (double direction : {10.0, 10.0, 11.0, 11.5, 170.0, 171.0, 171.0, -44.0}) {
            DrawList list{3, {{0x100, 0, 3, {0, 0}, {0, 0}, false, 0}}};
            list.items.push_back({0x200, 1, 2, {20, 20}, {0, 1}, true, direction});
            kept.draw(list, {width, std::nullopt});
            EXPECT_EQ(kept.to_raster().rgba, draw(list, {width, std::nullopt}).rgba)
                << "width " << width << ", direction " << direction;
        }
    }
}

TEST_F(RendererTest, PngHoldsTheRastersStraightPixelsExactly) {
    // A turned needle's anti-aliased edge over a transparent canvas: half-transparent
    // pixels of every alpha, the ones a premultiplied round trip would move.
    Raster raster = draw(needle(33));
    int partial = 0;
    for (size_t i = 3; i < raster.rgba.size(); i += 4) partial += raster.rgba[i] != 0 && raster.rgba[i] != 255;
    ASSERT_GT(partial, 10);
    for (const PngEncoding& encoding : {kPngEncoding, PngEncoding{0x08 /* none */, 1, 0}, PngEncoding{0xf8 /* all */, 9, 0}}) {
        const std::vector<uint8_t> png = encode_png(raster, encoding);
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size())) << image.message;
        image.format = PNG_FORMAT_RGBA;
        std::vector<uint8_t> decoded(PNG_IMAGE_SIZE(image));
        ASSERT_TRUE(png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr)) << image.message;
        EXPECT_EQ(int(image.width), raster.width);
        EXPECT_EQ(decoded, raster.rgba) << "filters " << encoding.filters << ", level " << encoding.level;
    }
    EXPECT_THROW(encode_png(Raster{2, 2, std::vector<uint8_t>(3)}), HostError);
}

TEST_F(RendererTest, FrameRendererHasNoFrameBeforeItsFirstDraw) {
    FrameRenderer kept([this](uint32_t id) -> const DecodedBitmap& { return pictures_.at(id); });
    EXPECT_THROW(kept.canvas(), HostError);
    EXPECT_THROW(kept.to_raster(), HostError);
}

}  // namespace
}  // namespace qel::host
