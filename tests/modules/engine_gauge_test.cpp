// The engine gauge's records as the host finds them in the loaded module (loaded away from
// its preferred base, so the pointers have been relocated): the three needles and their
// tables, and how the records meet the needle pictures.
#include <gtest/gtest.h>

#include <bit>

#include "tests/modules/guest_module.h"
#include "tests/support/module_values.h"

namespace qel::test {
namespace {

// Each test gets its own copy of the gauge module, mapped into an emulated guest, and follows
// guest pointers from Linkage through the gauge header and root element to the needles. What it
// reads there is compared with kNeedles, which is paired with the children by index alone. The
// child order test checks that pairing, and the record, table and hub tests lean on it. The hub
// test also decodes bitmaps from the module image to look at the pixels the records point to.
class EngineGauge : public ::testing::Test {
protected:
    GuestModule module{"Qel_Oil.gau", kRelocatedBase};
};

// One calibration point. The stored rows also carry a degrees field, left out here because it must
// be +0.0 in every row.
struct Row {
    int32_t x, y;
    double value;
};

// Row points share the coordinates of position, while anchor and reference_point are pixels inside
// the needle's picture. For fuel pressure at (173, 205), the row for 10.0 at (173, 140) lies 65
// pixels straight above and the row for 0.0 at (173, 270) 65 straight below.
struct NeedleExpectation {
    const char* name;
    uint32_t bitmap_id;
    PIXPOINT position;
    PIXPOINT anchor;
    PIXPOINT reference_point;
    uint32_t token;
    std::vector<Row> rows;
};

// In children order: oil temperature, oil pressure, fuel pressure.
const NeedleExpectation kNeedles[] = {
    {.name = "oil temperature",
     .bitmap_id = 8192,
     .position = {151, 151},
     .anchor = {1, 5},
     .reference_point = {109, 5},
     .token = 416,
     .rows = {{28, 150, 0.0}, {54, 76, 20.0}, {111, 33, 40.0}, {186, 33, 60.0}, {248, 74, 80.0},
              {268, 110, 90.0}, {275, 150, 100.0}}},
    // Row 3 aims at the 60 mark: 50 psi reads there.
    {.name = "oil pressure",
     .bitmap_id = 8195,
     .position = {128, 205},
     .anchor = {4, 3},
     .reference_point = {61, 3},
     .token = 418,
     .rows = {{128, 270, 0.0}, {79, 252, 25.0}, {62, 180, 50.0}, {79, 152, 75.0}, {107, 143, 90.0},
              {128, 133, 100.0}}},
    // Stored from 10 down to 0, with no rows for 8 and 9.
    {.name = "fuel pressure",
     .bitmap_id = 8195,
     .position = {173, 205},
     .anchor = {4, 3},
     .reference_point = {61, 3},
     .token = 425,
     .rows = {{173, 140, 10.0}, {225, 162, 7.0}, {236, 180, 6.0}, {241, 201, 5.0}, {236, 221, 4.0},
              {229, 240, 3.0}, {216, 256, 2.0}, {196, 265, 1.0}, {173, 270, 0.0}}},
};

TEST_F(EngineGauge, ChildrenAreTheThreeNeedlesInOrder) {
    std::vector<uint32_t> children = module.children();
    // Must stop the test on a mismatch, since the loop below uses the child index on kNeedles and
    // a longer list would read past its end.
    ASSERT_EQ(children.size(), std::size(kNeedles));
    // The token identifies a needle: oil and fuel pressure share bitmap 8195, the anchor and the
    // reference point.
    for (size_t i = 0; i < children.size(); ++i)
        EXPECT_EQ(module.read<ELEMENT_NEEDLE>(children[i]).source.token, kNeedles[i].token)
            << "child " << i << " is not the " << kNeedles[i].name << " needle";
}

TEST_F(EngineGauge, NeedleRecords) {
    std::vector<uint32_t> callbacks;
    for (size_t i = 0; i < std::size(kNeedles); ++i) {
        const NeedleExpectation& e = kNeedles[i];
        SCOPED_TRACE(e.name);
        NeedleRecord r = module.child_needle(i);
        const ELEMENT_NEEDLE& n = r.needle;
        EXPECT_EQ(n.header.kind, ELEMENT_KIND_NEEDLE);
        EXPECT_EQ(n.header.bitmap_id, e.bitmap_id);
        EXPECT_EQ(n.header.position.x, e.position.x);
        EXPECT_EQ(n.header.position.y, e.position.y);
        EXPECT_EQ(n.header.previous_position.x, 0);
        EXPECT_EQ(n.header.previous_position.y, 0);
        EXPECT_EQ(n.header.anchor.x, e.anchor.x);
        EXPECT_EQ(n.header.anchor.y, e.anchor.y);
        EXPECT_EQ(n.header.gauge.address, module.gauge_header_address());
        EXPECT_TRUE(n.header.previous_element.is_null());
        EXPECT_TRUE(n.header.children.is_null());
        EXPECT_EQ(n.header.draw_flags, kElementDrawFlags);
        EXPECT_EQ(n.header.special_flags, 0u);
        EXPECT_EQ(n.header.reserved, 0u);

        EXPECT_EQ(n.source.token, e.token);
        EXPECT_TRUE(n.source.host_ref.is_null());
        EXPECT_EQ(n.source.value_type, 0u);
        // Compares bits because -0.0 == 0.0 would let a negative zero through.
        EXPECT_EQ(std::bit_cast<uint64_t>(double{n.source.value}), 0u);
        EXPECT_EQ(uint64_t{n.source.previous_value}, 0u);
        // A null pointer fails here too, as 0 lies below every section of the loaded image.
        EXPECT_TRUE(module.in_code(n.value_callback.address))
            << "value_callback " << host::hex32(n.value_callback.address) << " is not in the module's code";
        callbacks.push_back(n.value_callback.address);

        EXPECT_TRUE(all_zero(n.host_fields_a));
        EXPECT_EQ(n.reference_point.x, e.reference_point.x);
        EXPECT_EQ(n.reference_point.y, e.reference_point.y);
        EXPECT_EQ(n.curve_rows, e.rows.size());
        EXPECT_EQ(n.rate_limit, 6u);
        EXPECT_TRUE(all_zero(n.host_fields_b));
    }
    // One conversion per needle: three distinct routines.
    ASSERT_EQ(callbacks.size(), 3u);
    // Inequality is not transitive, so all three pairs are needed.
    EXPECT_NE(callbacks[0], callbacks[1]);
    EXPECT_NE(callbacks[1], callbacks[2]);
    EXPECT_NE(callbacks[0], callbacks[2]);
}

TEST_F(EngineGauge, CalibrationTablesRowsExactly) {
    for (size_t i = 0; i < std::size(kNeedles); ++i) {
        const NeedleExpectation& e = kNeedles[i];
        NeedleRecord r = module.child_needle(i);
        // Guards e.rows[k] below; a failure ends the whole test, leaving later needles unchecked.
        ASSERT_EQ(r.rows.size(), e.rows.size()) << e.name;
        EXPECT_TRUE(module.mapped.contains(r.needle.curve.address, uint32_t(r.rows.size() * sizeof(NONLINEARITY))));
        for (size_t k = 0; k < r.rows.size(); ++k) {
            // Rows are numbered from 1, so "row 3" of oil pressure is k = 2, the 50.0 entry.
            SCOPED_TRACE(std::string(e.name) + " row " + std::to_string(k + 1));
            EXPECT_EQ(r.rows[k].point.x, e.rows[k].x);
            EXPECT_EQ(r.rows[k].point.y, e.rows[k].y);
            EXPECT_EQ(std::bit_cast<uint64_t>(r.rows[k].value), std::bit_cast<uint64_t>(e.rows[k].value));
            EXPECT_EQ(std::bit_cast<uint64_t>(r.rows[k].degrees), 0u) << "degrees must be +0.0";
        }
    }
}

// The anchors the records give are on the pictures' hubs, and the long needle's reference
// point is on its blade: records and pictures agree.
TEST_F(EngineGauge, AnchorsLieOnTheNeedleHubs) {
    for (size_t i = 0; i < std::size(kNeedles); ++i) {
        SCOPED_TRACE(kNeedles[i].name);
        NeedleRecord r = module.child_needle(i);
        host::DecodedBitmap picture = module_bitmap(module.image, r.needle.header.bitmap_id);
        const uint8_t* anchor = picture.rgba_at(r.needle.header.anchor.x, r.needle.header.anchor.y);
        // Checked as well as the colour, because a transparent pixel may still hold a dark red
        // value.
        EXPECT_EQ(anchor[3], 255) << "anchor pixel is transparent";
        EXPECT_LT(anchor[0], 90) << "anchor is not on the dark hub";
    }
    NeedleRecord temperature = module.child_needle(0);
    host::DecodedBitmap long_needle = module_bitmap(module.image, 8192);
    // Anchor (1, 5) and reference point (109, 5) share picture row 5, 108 pixels apart along the
    // needle.
    const uint8_t* reference = long_needle.rgba_at(temperature.needle.reference_point.x, temperature.needle.reference_point.y);
    EXPECT_EQ(reference[3], 255);
    EXPECT_GT(reference[0], 200) << "reference point is not on the near-white blade";
}

}  // namespace
}  // namespace qel::test
