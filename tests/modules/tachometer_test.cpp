// The tachometer's needle and engine-speed table as the host finds them in the loaded
// module, and how the records meet the needle picture.
// The module is loaded away from its preferred base, so every pointer checked here has
// also been through the base relocations.
#include <gtest/gtest.h>

#include <bit>

#include "tests/modules/guest_module.h"
#include "tests/support/module_values.h"

namespace qel::test {
namespace {

class Tachometer : public ::testing::Test {
protected:
    GuestModule module{"Qel_RPM.gau", kRelocatedBase};
};

TEST_F(Tachometer, EngineSpeedNeedleRecord) {
    NeedleRecord r = module.child_needle(0);
    const ELEMENT_NEEDLE& n = r.needle;
    EXPECT_EQ(n.header.kind, ELEMENT_KIND_NEEDLE);
    EXPECT_EQ(n.header.bitmap_id, 8192u);
    EXPECT_EQ(n.header.position.x, 150);
    EXPECT_EQ(n.header.position.y, 150);
    EXPECT_EQ(n.header.previous_position.x, 0);
    EXPECT_EQ(n.header.previous_position.y, 0);
    EXPECT_EQ(n.header.anchor.x, 16);
    EXPECT_EQ(n.header.anchor.y, 5);
    EXPECT_EQ(n.header.gauge.address, module.gauge_header_address());
    EXPECT_TRUE(n.header.previous_element.is_null());
    EXPECT_TRUE(n.header.children.is_null());
    EXPECT_TRUE(n.header.failures.is_null()) << "the tachometer's needle has no failure list";
    EXPECT_EQ(n.header.draw_flags, kElementDrawFlags);
    EXPECT_EQ(n.header.special_flags, 0u);
    EXPECT_EQ(n.header.reserved, 0u);

    EXPECT_EQ(n.source.token, 390u);
    EXPECT_TRUE(n.source.host_ref.is_null());
    EXPECT_EQ(n.source.value_type, 0u);
    EXPECT_EQ(std::bit_cast<uint64_t>(double{n.source.value}), 0u);
    EXPECT_EQ(uint64_t{n.source.previous_value}, 0u);
    EXPECT_TRUE(n.value_callback.is_null()) << "the table is read in revolutions per minute";

    EXPECT_TRUE(all_zero(n.host_fields_a));
    EXPECT_EQ(n.reference_point.x, 129);
    EXPECT_EQ(n.reference_point.y, 5);
    EXPECT_TRUE(module.mapped.contains(n.curve.address, 8 * sizeof(NONLINEARITY)));
    EXPECT_EQ(n.curve_rows, 8u);
    EXPECT_EQ(n.rate_limit, 6u);
    EXPECT_TRUE(all_zero(n.host_fields_b));
}

struct Row {
    int32_t x, y;
    double value;
};

TEST_F(Tachometer, EngineSpeedTableRowsExactly) {
    // Row 2 aims at the 400 mark: 500 rpm reads there.
    const Row expected[] = {{52, 218, 0.0},    {35, 175, 500.0},  {45, 93, 1000.0},  {109, 40, 1500.0},
                            {188, 36, 2000.0}, {230, 60, 2300.0}, {252, 85, 2500.0}, {270, 156, 3000.0}};
    NeedleRecord r = module.child_needle(0);
    ASSERT_EQ(r.rows.size(), std::size(expected));
    for (size_t i = 0; i < r.rows.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i + 1));
        EXPECT_EQ(r.rows[i].point.x, expected[i].x);
        EXPECT_EQ(r.rows[i].point.y, expected[i].y);
        EXPECT_EQ(std::bit_cast<uint64_t>(r.rows[i].value), std::bit_cast<uint64_t>(expected[i].value));
        EXPECT_EQ(std::bit_cast<uint64_t>(r.rows[i].degrees), 0u) << "degrees must be +0.0";
    }
}

// The anchor is the picture's pivot dot, darker than the hub around it, and the
// reference point is the blade's tip: the records and the picture must agree.
TEST_F(Tachometer, AnchorAndReferencePointLieOnTheNeedlePicture) {
    NeedleRecord r = module.child_needle(0);
    host::DecodedBitmap picture = module_bitmap(module.image, r.needle.header.bitmap_id);
    const uint8_t* dot = picture.rgba_at(r.needle.header.anchor.x, r.needle.header.anchor.y);
    const uint8_t* hub = picture.rgba_at(r.needle.header.anchor.x - 8, r.needle.header.anchor.y);
    EXPECT_EQ(dot[3], 255) << "anchor pixel is transparent";
    EXPECT_LT(dot[0], hub[0]) << "anchor is not on the darker pivot dot";
    EXPECT_LT(dot[0], 40);
    const uint8_t* tip = picture.rgba_at(r.needle.reference_point.x, r.needle.reference_point.y);
    EXPECT_EQ(tip[3], 255) << "reference point is not on the blade";
    EXPECT_GT(tip[0], 200) << "reference point is not on the near-white blade";
    EXPECT_EQ(r.needle.reference_point.x, picture.width - 1) << "the tip is the blade's last column";
}

}  // namespace
}  // namespace qel::test
