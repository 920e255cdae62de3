// Fitted text: the ink of every face fills its box to the pixel, in the colour asked for.
#include "art/text.h"

#include "tests/art/picture_probe.h"

#include <gtest/gtest.h>

namespace qel::art {
namespace {

constexpr Rgb black{0, 0, 0};

// Paints one legend on a black 120 x 60 surface and returns the surface's colours.
IndexedImage paint_text(Typeface face, const char* text, Box box, Rgb colour) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 120, 60);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    fill_text_box(cr, face, text, box, colour);
    cairo_destroy(cr);
    IndexedImage image = reduce_to_palette(surface_pixels(surface), 120, 60);
    cairo_surface_destroy(surface);
    return image;
}

// The corners of a box are inclusive: {10, 7, 44, 26} covers 35 columns, 10 to 44, and 20 rows, 7
// to 26.
struct TextCase {
    Typeface face;
    const char* text;
    Box box;
};

TEST(FitText, InkFillsTheBoxExactlyInEveryFace) {
    const Rgb colour{247, 247, 247};
    // The degree sign is two UTF-8 bytes, and its literal ends before the C because \xB0C would be
    // read as one longer escape.
    const TextCase cases[] = {
        {Typeface::SansBold, "100", {10, 7, 44, 26}},
        {Typeface::SansBold, "0", {50, 30, 59, 44}},
        {Typeface::CondensedBold, "VOLTS", {4, 20, 58, 34}},
        {Typeface::CondensedBold, "OIL", {18, 3, 44, 17}},
        {Typeface::NarrowBold, "FUEL", {60, 40, 95, 57}},
        {Typeface::NarrowSmallCaps, "Temp \xC2\xB0" "C", {15, 11, 82, 33}},
        {Typeface::NarrowSmallCaps, "P", {100, 4, 109, 22}},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.text);
        const IndexedImage image = paint_text(c.face, c.text, c.box, colour);
        // Searches the whole surface, not just the box, so ink spilling over an edge widens the
        // bounds and fails the comparison just as ink falling short does.
        const Box ink = bounds_where(image, whole(image), [&](int x, int y) {
            return !(image.colour_at(x, y) == black);
        });
        EXPECT_EQ(ink, c.box);
        // The bounds would also match if the strokes were only faint shades, so at least one pixel
        // in the box must have the exact colour.
        bool full_colour = false;
        for (int y = c.box.y0; y <= c.box.y1; ++y)
            for (int x = c.box.x0; x <= c.box.x1; ++x) full_colour |= image.colour_at(x, y) == colour;
        EXPECT_TRUE(full_colour) << "the strokes reach the full colour";
    }
}

TEST(FitText, SmallCapitalsStandLowerThanTheInitial) {
    const Box box{10, 10, 109, 49};
    const Rgb colour{231, 231, 231};
    const auto top_of_tail = [&](Typeface face, const char* text) {
        const IndexedImage image = paint_text(face, text, box, colour);
        // The right half holds only the letters after the initial.
        const Box tail = bounds_where(image, {60, 0, 119, 59}, [&](int x, int y) {
            return !(image.colour_at(x, y) == black);
        });
        return tail.y0;
    };
    // The control case: plain capitals in the same box must reach row 10, so a lower top in the
    // next measurement comes from the small capitals.
    EXPECT_EQ(top_of_tail(Typeface::NarrowBold, "TEMP"), box.y0) << "plain capitals are all full height";
    const int small_caps_top = top_of_tail(Typeface::NarrowSmallCaps, "Temp");
    // The box is 49 - 10 + 1 = 40 rows high, so letters 75% as high start 40 / 4 = 10 rows down;
    // the tolerance of 3 accepts tops from row 17 to row 23.
    const int height = box.y1 - box.y0 + 1;
    EXPECT_NEAR(small_caps_top - box.y0, height / 4, 3) << "small capitals are about 75% high";
}

// Each call is wrong in one way: no text, a box whose columns run from 5 to 4 and so number 4 - 5
// + 1 = 0, and a space, which leaves no ink to fit.
TEST(FitText, RefusesEmptyTextAndEmptyBoxes) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 8, 8);
    cairo_t* cr = cairo_create(surface);
    EXPECT_THROW(fill_text_box(cr, Typeface::SansBold, "", {0, 0, 5, 5}, {1, 1, 1}), std::invalid_argument);
    EXPECT_THROW(fill_text_box(cr, Typeface::SansBold, "5", {5, 0, 4, 5}, {1, 1, 1}), std::invalid_argument);
    EXPECT_THROW(fill_text_box(cr, Typeface::SansBold, " ", {0, 0, 5, 5}, {1, 1, 1}), std::invalid_argument);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

}  // namespace
}  // namespace qel::art
