// The needle turner on a small two-colour blade: placed and turned as cairo places the
// same picture (checked against cairo drawing it at 8x and averaging down, which a
// misplaced or wrongly turned pixel would miss by far more than sampling does), the same
// bytes whatever boxes it is painted in, and nothing drawn for what lies off the picture.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "host/draw/turned_picture.h"
#include "host/base/host_error.h"

namespace qel::host {
namespace {

constexpr int kSide = 48;                 // the canvas
constexpr uint32_t kDial = 0xff203040u;   // its opaque colour
constexpr int kBladeWidth = 21, kBladeHeight = 5;

// A blade pointing right from its hub at (2, 2): white, its last three columns red, its
// tip one pixel thin, so that every way it could be turned or mirrored looks different.
std::vector<uint32_t> blade() {
    std::vector<uint32_t> pixels(size_t(kBladeWidth) * kBladeHeight, 0);
    for (int y = 0; y < kBladeHeight; ++y)
        for (int x = 0; x < kBladeWidth; ++x) {
            const bool inside = x < kBladeWidth - 1 ? (y >= 1 && y <= 3) || x < 5 : y == 2;
            if (inside) pixels[size_t(y) * kBladeWidth + x] = x >= kBladeWidth - 3 ? 0xffff0000u : 0xffffffffu;
        }
    return pixels;
}

struct Canvas {
    std::vector<uint32_t> pixels = std::vector<uint32_t>(size_t(kSide) * kSide, kDial);
    CanvasPixels view() { return {reinterpret_cast<unsigned char*>(pixels.data()), kSide * 4}; }
};

DrawItem needle(double direction, int anchor_x, int anchor_y, int x, int y) {
    DrawItem item;
    item.position = {x, y};
    item.anchor = {anchor_x, anchor_y};
    item.rotated = true;
    item.direction = direction;
    return item;
}

// cairo's bilinear filter turning the blade at 8x over the dial, averaged over each 8 x 8
// block: close to each pixel's true cover.
std::vector<uint32_t> reference(const DrawItem& item, std::vector<uint32_t> picture) {
    cairo_surface_t* source = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(picture.data()), CAIRO_FORMAT_ARGB32, kBladeWidth, kBladeHeight, kBladeWidth * 4);
    cairo_surface_t* big = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSide * 8, kSide * 8);
    cairo_t* cr = cairo_create(big);
    cairo_set_source_rgb(cr, 0x20 / 255.0, 0x30 / 255.0, 0x40 / 255.0);
    cairo_paint(cr);
    cairo_scale(cr, 8, 8);
    cairo_translate(cr, item.position.x + 0.5, item.position.y + 0.5);
    cairo_rotate(cr, (item.direction - 90) * M_PI / 180);
    cairo_translate(cr, -(item.anchor.x + 0.5), -(item.anchor.y + 0.5));
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(big);
    const auto* data = cairo_image_surface_get_data(big);
    const int stride = cairo_image_surface_get_stride(big);
    std::vector<uint32_t> out(size_t(kSide) * kSide);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            uint32_t sum[4] = {};
            for (int dy = 0; dy < 8; ++dy)
                for (int dx = 0; dx < 8; ++dx) {
                    const uint32_t p = reinterpret_cast<const uint32_t*>(data + size_t(y * 8 + dy) * stride)[x * 8 + dx];
                    for (int c = 0; c < 4; ++c) sum[c] += (p >> (8 * c)) & 0xff;
                }
            for (int c = 0; c < 4; ++c) out[size_t(y) * kSide + x] |= ((sum[c] + 32) / 64) << (8 * c);
        }
    cairo_surface_destroy(big);
    cairo_surface_destroy(source);
    return out;
}

struct TurnCase {
    double direction;
    int anchor_x, anchor_y, x, y;
};

const TurnCase kTurns[] = {
    {90, 2, 2, 24, 24},   {0, 2, 2, 24, 24},     {-90, 2, 2, 24, 24},     {180, 2, 2, 24, 24},
    {33.3, 2, 2, 23, 25}, {137.9, 0, 0, 24, 22}, {-61.25, 20, 4, 30, 30}, {271.5, 10, 2, 20, 26},
    {1000.7, 2, 2, 24, 24},  // many turns round
    {45, 2, 2, 2, 3},        // mostly off the canvas's top left
};

class TurnedPictureTest : public ::testing::Test {
protected:
    std::vector<uint32_t> pixels_ = blade();
    BorderedPicture picture_{kBladeWidth, kBladeHeight, reinterpret_cast<const unsigned char*>(pixels_.data()),
                             kBladeWidth * 4};
};

TEST_F(TurnedPictureTest, LandsWhereCairoTurnsTheSamePictureToWithinSampling) {
    for (const TurnCase& t : kTurns) {
        const DrawItem item = needle(t.direction, t.anchor_x, t.anchor_y, t.x, t.y);
        Canvas canvas;
        TurnedPicture(picture_, item).paint_over(canvas.view(), {0, 0, kSide, kSide});
        const std::vector<uint32_t> want = reference(item, pixels_);
        int largest = 0;
        long total = 0, blade_pixels = 0;
        for (size_t i = 0; i < want.size(); ++i) {
            blade_pixels += want[i] != kDial;
            for (int c = 0; c < 4; ++c) {
                const int d = std::abs(int((canvas.pixels[i] >> (8 * c)) & 0xff) - int((want[i] >> (8 * c)) & 0xff));
                largest = std::max(largest, d);
                total += d;
            }
        }
        SCOPED_TRACE(::testing::Message() << "direction " << t.direction << ", anchor " << t.anchor_x << ","
                                          << t.anchor_y << " at " << t.x << "," << t.y);
        EXPECT_GT(blade_pixels, 20);
        // Four samples a pixel against 64: a pixel or a half pixel astray, or the wrong way
        // round, differs by well over a hundred at the blade's edges.
        EXPECT_LE(largest, 24);
        EXPECT_LT(double(total) / double(blade_pixels * 4), 2.5);
    }
}

TEST_F(TurnedPictureTest, GivesTheSameBytesWhateverBoxesItIsPaintedIn) {
    for (const TurnCase& t : kTurns) {
        const TurnedPicture turned(picture_, needle(t.direction, t.anchor_x, t.anchor_y, t.x, t.y));
        Canvas whole;
        turned.paint_over(whole.view(), {0, 0, kSide, kSide});
        for (const auto [w, h] : {std::pair{1, kSide}, {kSide, 1}, {7, 5}, {16, 16}, {3, 11}}) {
            Canvas tiled;
            for (int top = 0; top < kSide; top += h)
                for (int left = 0; left < kSide; left += w)
                    turned.paint_over(tiled.view(), {left, top, std::min(kSide, left + w), std::min(kSide, top + h)});
            EXPECT_EQ(tiled.pixels, whole.pixels) << "direction " << t.direction << " in " << w << "x" << h << " tiles";
        }
    }
}

TEST_F(TurnedPictureTest, DrawsNothingWherethePictureIsNot) {
    // The blade pointing right from (24, 24) reaches x = 24 + 18 at most.
    Canvas canvas;
    TurnedPicture(picture_, needle(90, 2, 2, 24, 24)).paint_over(canvas.view(), {0, 0, kSide, 20});
    TurnedPicture(picture_, needle(90, 2, 2, 24, 24)).paint_over(canvas.view(), {44, 0, kSide, kSide});
    // Far off the canvas, and a box that is empty.
    TurnedPicture(picture_, needle(12, 2, 2, 2000000000, -2000000000)).paint_over(canvas.view(), {0, 0, kSide, kSide});
    TurnedPicture(picture_, needle(12, 2, 2, 24, 24)).paint_over(canvas.view(), {30, 30, 30, 40});
    EXPECT_EQ(canvas.pixels, Canvas().pixels);
}

TEST_F(TurnedPictureTest, RefusesADirectionThatIsNotAFiniteNumber) {
    for (double direction : {NAN, INFINITY, -INFINITY})
        EXPECT_THROW(TurnedPicture(picture_, needle(direction, 2, 2, 24, 24)), HostError);
}

}  // namespace
}  // namespace qel::host
