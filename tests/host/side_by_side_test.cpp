// The side-by-side row that panel, play and serve draw when given module files: one table of
// rows (own size, one height, one width for the whole row, no gap), each with every box.
#include <gtest/gtest.h>

#include "host/panel/side_by_side.h"

namespace qel::host {
namespace {

struct RowCase {
    const char* name;
    std::vector<PictureSize> pictures;
    SideBySide row;
    int64_t width, height;
    std::vector<PanelBox> boxes;
};

class SideBySideRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(SideBySideRow, PlacesEveryBox) {
    const RowCase& c = GetParam();
    const Arrangement a = arrange_side_by_side(c.pictures, c.row);
    EXPECT_EQ(a.width, c.width);
    EXPECT_EQ(a.height, c.height);
    ASSERT_EQ(a.boxes.size(), c.boxes.size());
    for (size_t i = 0; i < c.boxes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(a.boxes[i].x, c.boxes[i].x);
        EXPECT_EQ(a.boxes[i].y, c.boxes[i].y);
        EXPECT_EQ(a.boxes[i].width, c.boxes[i].width);
        EXPECT_EQ(a.boxes[i].height, c.boxes[i].height);
    }
}

// The pictures of the gauges: 63x107 (both lights), 300x300 (tachometer), 302x302 (engine).
INSTANTIATE_TEST_SUITE_P(
    Rows, SideBySideRow,
    ::testing::Values(
        // Centred: (300 - 107) / 2 rounds down.
        RowCase{"OwnSizes", {{63, 107}, {300, 300}}, {}, 16 + 63 + 16 + 300 + 16, 300 + 32,
                {{16, 16 + 96, 63, 107}, {95, 16, 300, 300}}},
        // 151 * 63 / 107 = 88.9 wide, and 89 wide is 151.2 high.
        RowCase{"OneHeight", {{63, 107}, {302, 302}}, {.gap = 0, .height = 151}, 89 + 151, 151,
                {{0, 0, 89, 151}, {89, 0, 151, 151}}},
        // 300 * 63 / 107 = 176.6 wide, and 177 wide is 300.6 high: the box is as high as the
        // renderer draws it, and the row as high as its tallest box.
        RowCase{"OneHeightAsTheRendererRounds", {{63, 107}, {300, 300}}, {.height = 300}, 16 + 177 + 16 + 300 + 16,
                301 + 32, {{16, 16, 177, 301}, {209, 16, 300, 300}}},
        // 400 - 3 * 10 over 365: the widths rounded on the running total add up to 370 exactly.
        RowCase{"OneWidth", {{63, 107}, {302, 302}}, {.gap = 10, .width = 400}, 400, 306 + 20,
                {{10, 10 + 98, 64, 109}, {84, 10, 306, 306}}},
        RowCase{"NoGap", {{300, 300}, {300, 300}}, {.gap = 0}, 600, 300, {{0, 0, 300, 300}, {300, 0, 300, 300}}}),
    [](const ::testing::TestParamInfo<RowCase>& info) { return std::string(info.param.name); });

TEST(SideBySide, RoomForTheGaugesIsTheWidthLessTheGaps) {
    EXPECT_EQ(room_for_gauges({.gap = 16, .width = 49}, 2), 1);
    EXPECT_EQ(room_for_gauges({.gap = 0, .width = 10}, 5), 10);
}

}  // namespace
}  // namespace qel::host
