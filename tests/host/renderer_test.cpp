// The renderer on synthetic pictures: needle placement and turning sense, smooth edges
// without a dark fringe, exact black transparent, scaling, repeatable PNG bytes.
#include <gtest/gtest.h>

#include <map>

#include "renderer.h"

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

}  // namespace
}  // namespace qel::host
