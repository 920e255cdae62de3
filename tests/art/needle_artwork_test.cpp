// The needle pictures, pixel by pixel against the artwork lists.
#include "tests/art/picture_probe.h"

#include <gtest/gtest.h>

namespace qel::art {
namespace {

// Holds two needle pictures to a hand-written table of columns and colours, read through
// painted(), which reduces each picture once and caches it. The first test walks the blade rows 2
// to 8, the second the lobes, dot and speck around them, and the third sweeps the whole picture
// for colours outside the table. Blank pixels are recognised by palette index 0, painted ones by
// exact colour.
constexpr Rgb hub{51, 51, 51};
constexpr Rgb blade{246, 246, 246};
constexpr Rgb speck{8, 8, 8};

// One needle as its list gives it. Rows pair up about row 5: 2/8, 3/7, 4/6.
struct NeedleCase {
    const char* picture;
    int width;
    int hub_end[3];    // last hub column in rows 2/8, 3/7, 4..6 ("from x 0 to x 19-21")
    int blade_end[4];  // rows 2/8, 3/7, 4/6, 5
    // Only the columns are read from these boxes; the tests supply rows 0, 1, 9 and 10 themselves.
    Box lobes[2];      // columns of the lobe pairs, rows 0-1 above and 9-10 below
    Box dot;
    Rgb dot_colour;
    int speck_x, speck_y;
};

// Designated initialisers must follow the order in which the fields are declared.
const NeedleCase needles[] = {
    {.picture = "long_needle.bmp",
     .width = 130,
     .hub_end = {19, 20, 21},
     .blade_end = {116, 121, 126, 129},
     .lobes = {{1, 0, 6, 1}, {13, 0, 18, 1}},
     .dot = {14, 3, 17, 6},
     .dot_colour = {14, 14, 14},
     .speck_x = 125,
     .speck_y = 8},
    {.picture = "short_needle.bmp",
     .width = 69,
     .hub_end = {14, 15, 16},
     .blade_end = {54, 59, 64, 68},
     .lobes = {{1, 0, 6, 1}, {8, 0, 13, 1}},
     .dot = {9, 4, 11, 6},
     .dot_colour = {32, 32, 32},
     .speck_x = 63,
     .speck_y = 8},
};

int row_step(int y) { return y <= 5 ? y - 2 : 8 - y; }  // 0 for rows 2/8 ... 3 for row 5

TEST(NeedleArtwork, BladeRowsStartAfterTheHubAndEndWhereListed) {
    for (const NeedleCase& n : needles) {
        SCOPED_TRACE(n.picture);
        const IndexedImage& image = painted(n.picture);
        ASSERT_EQ(image.width, n.width);
        ASSERT_EQ(image.height, 11);
        for (int y = 2; y <= 8; ++y) {
            const int step = row_step(y);
            // Rows 4 to 6 share one hub end, so step 3 is clamped to 2. In row 5 of the long
            // needle the hub ends at 21 and the blade runs from 22 to 129.
            const int start = n.hub_end[std::min(step, 2)] + 1;
            const int end = n.blade_end[step];
            EXPECT_EQ(image.colour_at(0, y), hub) << "hub starts at x 0, row " << y;
            EXPECT_EQ(image.colour_at(start - 1, y), hub) << "row " << y;
            // ASSERT leaves the test at the first wrong pixel, so later rows and needles go
            // unreported until it passes.
            for (int x = start; x <= end; ++x) ASSERT_EQ(image.colour_at(x, y), blade) << x << "," << y;
            // Row 5 ends in the last column, so there is no pixel beyond it to read.
            if (end + 1 < n.width && !(end + 1 == n.speck_x && y == n.speck_y))
                EXPECT_EQ(image.index_at(end + 1, y), 0) << "blade ends at x " << end << ", row " << y;
        }
        EXPECT_EQ(n.blade_end[3], n.width - 1) << "the tip is in the last column";
    }
}

TEST(NeedleArtwork, LobesPivotDotAndTheSingleSpeck) {
    for (const NeedleCase& n : needles) {
        SCOPED_TRACE(n.picture);
        const IndexedImage& image = painted(n.picture);
        for (int y : {0, 1, 9, 10}) {
            for (int x = 0; x < n.width; ++x) {
                const bool in_lobe = (x >= n.lobes[0].x0 && x <= n.lobes[0].x1) ||
                                     (x >= n.lobes[1].x0 && x <= n.lobes[1].x1);
                // Blank pixels pass here, which leaves the lobes free to be narrower in rows 0 and
                // 10; rows 1 and 9 must reach both end columns.
                if (image.index_at(x, y) != 0)
                    EXPECT_TRUE(in_lobe && image.colour_at(x, y) == hub) << "stray pixel at " << x << "," << y;
            }
            for (const Box& lobe : n.lobes)
                EXPECT_EQ(image.colour_at((lobe.x0 + lobe.x1) / 2, y), hub) << "lobe at x " << lobe.x0 << ", row " << y;
        }
        // The lobes next to the block reach their listed columns.
        for (const Box& lobe : n.lobes)
            for (int y : {1, 9}) {
                EXPECT_EQ(image.colour_at(lobe.x0, y), hub);
                EXPECT_EQ(image.colour_at(lobe.x1, y), hub);
            }
        // Equal bounds prove that the colour touches all four sides of the box and occurs nowhere
        // outside it, not that the box is filled.
        EXPECT_EQ(bounds_where(image, whole(image), [&](int x, int y) { return image.colour_at(x, y) == n.dot_colour; }),
                  n.dot);
        // A box of one pixel can match only if exactly one pixel has this colour.
        EXPECT_EQ(bounds_where(image, whole(image), [&](int x, int y) { return image.colour_at(x, y) == speck; }),
                  (Box{n.speck_x, n.speck_y, n.speck_x, n.speck_y}));
    }
}

TEST(NeedleArtwork, OnlyTheListedColoursAppear) {
    for (const NeedleCase& n : needles) {
        SCOPED_TRACE(n.picture);
        const IndexedImage& image = painted(n.picture);
        for (int y = 0; y < 11; ++y)
            for (int x = 0; x < n.width; ++x) {
                const Rgb c = image.colour_at(x, y);
                // Index 0 is tested first because blank pixels read as black, which is not a
                // listed colour.
                const bool listed = image.index_at(x, y) == 0 || c == hub || c == blade || c == speck || c == n.dot_colour;
                EXPECT_TRUE(listed) << c << " at " << x << "," << y;
            }
        // Nothing right of the hub outside rows 2 to 8 but the speck.
        for (int y : {0, 1, 9, 10})
            for (int x = 20; x < n.width; ++x)
                if (!(x == n.speck_x && y == n.speck_y)) EXPECT_EQ(image.index_at(x, y), 0) << x << "," << y;
    }
}

}  // namespace
}  // namespace qel::art
