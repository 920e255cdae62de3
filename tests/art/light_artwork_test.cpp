// The warning lights' pictures as painted and reduced: plate shape and colours, legends in
// their boxes, and the painted lens lying wholly under the lit lamp.
#include "tests/art/picture_probe.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qel::art {
namespace {

constexpr Rgb black{0, 0, 0};
constexpr Rgb face{33, 33, 33};

struct LegendCase {
    const char* picture;
    Box box;
    Rgb colour;
};

// Written out from the artwork lists, not taken from the painting code.
const LegendCase legends[] = {
    {"volts_warn_background.bmp", {4, 69, 58, 83}, {247, 247, 247}},
    {"volts_warn_background.bmp", {13, 88, 51, 102}, {247, 247, 247}},
    {"oil_warn_background.bmp", {18, 69, 44, 83}, {231, 231, 239}},
    {"oil_warn_background.bmp", {5, 88, 58, 102}, {231, 231, 239}},
};

TEST(LightArtwork, LegendsFillTheirBoxesInTheirColour) {
    for (const LegendCase& c : legends) {
        SCOPED_TRACE(std::string(c.picture) + " legend at y " + std::to_string(c.box.y0));
        const IndexedImage& image = painted(c.picture);
        // Search the face between the outline's sides and above the bottom band.
        const Box around{3, c.box.y0 - 3, 59, std::min(c.box.y1 + 3, 103)};
        const Box ink = bounds_where(image, around, [&](int x, int y) { return !(image.colour_at(x, y) == face); });
        EXPECT_EQ(ink, c.box);
        const Box full = bounds_where(image, around, [&](int x, int y) { return image.colour_at(x, y) == c.colour; });
        EXPECT_LE(full.x0, full.x1) << "the legend colour is used exactly";
    }
}

struct PlateCase {
    const char* picture;
    Rgb outline;
};
const PlateCase plates[] = {{"volts_warn_background.bmp", {231, 231, 0}}, {"oil_warn_background.bmp", {231, 231, 8}}};

// Half an ellipse across the full width, apex in row 0, sides straight from row 16.
bool inside_arch(double x, double y, double shrink) {
    if (y >= 16) return x >= 0 && x <= 63;
    const double dx = (x - 31.5) / (31.5 - shrink), dy = (y - 16) / (16 - shrink);
    return dx * dx + dy * dy <= 1.0;
}

TEST(LightArtwork, BlackOnlyInTheCornersBesideTheArch) {
    for (const PlateCase& c : plates) {
        SCOPED_TRACE(c.picture);
        const IndexedImage& image = painted(c.picture);
        ASSERT_EQ(image.width, 63);
        ASSERT_EQ(image.height, 107);
        EXPECT_EQ(image.index_at(0, 0), 0);
        EXPECT_EQ(image.index_at(62, 0), 0);
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                const bool is_black = image.index_at(x, y) == 0;
                if (inside_arch(x + 0.5, y + 0.5, 0.0))
                    EXPECT_FALSE(is_black) << "hole in the plate at " << x << "," << y;
                else if (!inside_arch(x + 0.5, y + 0.5, -1.0))
                    EXPECT_TRUE(is_black) << "paint outside the arch at " << x << "," << y;
            }
    }
}

TEST(LightArtwork, OutlineBandAndFaceColours) {
    for (const PlateCase& c : plates) {
        SCOPED_TRACE(c.picture);
        const IndexedImage& image = painted(c.picture);
        for (int y : {20, 60, 100}) {
            EXPECT_EQ(image.colour_at(0, y), c.outline) << "left side, row " << y;
            EXPECT_EQ(image.colour_at(1, y), c.outline) << "left side, row " << y;
            EXPECT_EQ(image.colour_at(61, y), c.outline) << "right side, row " << y;
            EXPECT_EQ(image.colour_at(62, y), c.outline) << "right side, row " << y;
        }
        EXPECT_EQ(image.colour_at(31, 0), c.outline) << "apex";
        EXPECT_EQ(image.colour_at(31, 104), (Rgb{206, 206, 66}));
        EXPECT_EQ(image.colour_at(31, 105), c.outline);
        EXPECT_EQ(image.colour_at(31, 106), (Rgb{181, 181, 99}));
        EXPECT_EQ(image.colour_at(31, 63), face);
        EXPECT_EQ(image.colour_at(8, 14), face) << "face under the arch, beside the lens";
    }
}

struct LampCase {
    const char* lamp;
    const char* background;
    Box span;
    Rgb body;
};
const LampCase lamps[] = {
    {"volts_warn_lamp.bmp", "volts_warn_background.bmp", {2, 2, 44, 46}, {244, 153, 9}},
    {"oil_warn_lamp.bmp", "oil_warn_background.bmp", {4, 3, 43, 44}, {250, 10, 4}},
};

TEST(LightArtwork, LampSpansItsListedPixelsAroundABodyColour) {
    for (const LampCase& c : lamps) {
        SCOPED_TRACE(c.lamp);
        const IndexedImage& lamp = painted(c.lamp);
        ASSERT_EQ(lamp.width, 48);
        ASSERT_EQ(lamp.height, 48);
        EXPECT_EQ(bounds_where(lamp, whole(lamp), [&](int x, int y) { return lamp.index_at(x, y) != 0; }), c.span);
        // Halfway out from the centre the lamp shows its body colour.
        const Rgb mid = lamp.colour_at((c.span.x0 + c.span.x1) / 2 + 12, (c.span.y0 + c.span.y1) / 2);
        EXPECT_NEAR(mid.r, c.body.r, 12) << mid;
        EXPECT_NEAR(mid.g, c.body.g, 12) << mid;
        EXPECT_NEAR(mid.b, c.body.b, 12) << mid;
    }
}

// The unlit lens lies under the lit lamp, so that a lit lamp hides all of it (the host's
// drawing of it is tested with the modules): it fills the lamp's span, less at most two
// pixels at either end of the longer axis, and nothing of it lies outside that span.
TEST(LightArtwork, UnlitLensFillsTheLampsSpan) {
    for (const LampCase& c : lamps) {
        SCOPED_TRACE(c.background);
        const IndexedImage& background = painted(c.background);
        // The icon stands at (7, 10) with anchor (0, 0).
        const Box lamp{c.span.x0 + 7, c.span.y0 + 10, c.span.x1 + 7, c.span.y1 + 10};
        const Box lens = bounds_where(background, {7, 10, 54, 57}, [&](int x, int y) {
            const Rgb colour = background.colour_at(x, y);
            const bool arch_outline = colour.r == colour.g && colour.b < colour.r && colour.r > face.r;
            return !(colour == face) && !arch_outline;
        });
        EXPECT_GE(lens.x0, lamp.x0) << lens;
        EXPECT_GE(lens.y0, lamp.y0) << lens;
        EXPECT_LE(lens.x1, lamp.x1) << lens;
        EXPECT_LE(lens.y1, lamp.y1) << lens;
        EXPECT_LE(lens.x0 - lamp.x0 + lamp.x1 - lens.x1 + lens.y0 - lamp.y0 + lamp.y1 - lens.y1, 4) << lens;
        const Rgb middle = background.colour_at((lens.x0 + lens.x1) / 2, (lens.y0 + lens.y1) / 2);
        EXPECT_FALSE(middle == face) << "the glass fills the lens";
    }
}

}  // namespace
}  // namespace qel::art
