// What a gauge reads, lists and is called (host/panel/gauge_profile.h), and when two draw
// items are the same (host/panel/draw_list.h): the facts every command's warnings, play's
// columns, serve's state and the kept canvases rest on.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/panel/draw_list.h"
#include "host/panel/gauge_profile.h"
#include "tests/support/module_files.h"

namespace qel::host {
namespace {

// GTEST_SKIP returns from the function it expands in, so this belongs directly in a test body,
// ahead of the load; inside a helper it would leave only the helper.
#define REQUIRE_MODULE(name) \
    if (!test::module_built(name)) GTEST_SKIP() << test::module_path(name) << " not built"

TEST(GaugeProfile, ALightsOwnLookupsStayReadAfterTheTraceIsCleared) {
    REQUIRE_MODULE("Qel_Oil_Warn");
    auto module = GaugeModule::load(test::module_path("Qel_Oil_Warn"));
    module->install(0);
    module->initialize();
    // Install and initialize have already run here, so the empty set shows that the tokens checked
    // below come from update alone.
    EXPECT_EQ(tokens_read(*module), std::set<uint32_t>{}) << "no source token, nothing looked up yet";
    module->update();
    module->guest().trace().clear();  // as serve does every update
    // The trace is empty by now, so these tokens must come from a record that outlives it.
    EXPECT_EQ(tokens_read(*module), (std::set<uint32_t>{363, 364, 418}));
    EXPECT_EQ(failure_keys(*module), std::set<uint32_t>{20});
}

TEST(GaugeProfile, NeedlesAndLampsAreNamedAsPlayNamesItsColumns) {
    REQUIRE_MODULE("Qel_Oil");
    auto module = GaugeModule::load(test::module_path("Qel_Oil"));
    const ElementTree tree = module->element_tree();
    const ElementNames names = element_names(tree, "Qel_Oil#2");
    ASSERT_EQ(names.needles.size(), 3u);
    EXPECT_EQ(names.needles[0].name, "Qel_Oil#2.needle1");
    EXPECT_EQ(names.needles[2].name, "Qel_Oil#2.needle3");
    EXPECT_EQ(names.needles[1].node->needle.source.token, 418u);
    EXPECT_TRUE(names.lamps.empty());

    // One icon is GAUGE.lamp; several are numbered from 1.
    ElementTree lamps;
    // The tree grows by one icon a pass and is named afresh each time: alone the first icon is
    // g.lamp, and once a second joins it becomes g.lamp1.
    for (int i = 0; i < 2; ++i) {
        ElementNode icon;
        icon.address = 0x1000 + i;
        icon.header.kind = ELEMENT_KIND_ICON;
        lamps.nodes.push_back(icon);
        const ElementNames named = element_names(lamps, "g");
        ASSERT_EQ(named.lamps.size(), size_t(i + 1));
        EXPECT_EQ(named.lamps.back().name, i == 0 ? "g.lamp" : "g.lamp2");
        if (i == 1) EXPECT_EQ(named.lamps.front().name, "g.lamp1");
    }
}

TEST(GaugeProfile, ARepeatedGaugeNameTakesItsNumberOnThePanel) {
    // Each name has its own count and the order is kept: the a at index 3 is the third a, hence
    // a#3, while the last b is only the second b.
    EXPECT_EQ(panel_gauge_names({"a", "b", "a", "a", "b"}),
              (std::vector<std::string>{"a", "b", "a#2", "a#3", "b#2"}));
    EXPECT_TRUE(panel_gauge_names({}).empty());
}

TEST(DrawItem, TheSameItemIsEqualBitForBitInItsDirection) {
    DrawItem item{.element = 1, .kind = ELEMENT_KIND_NEEDLE, .bitmap_id = 3, .position = {10, 20}, .anchor = {1, 2},
                  .rotated = true, .direction = 45};
    DrawItem same = item;
    EXPECT_TRUE(item == same);
    // The next double above 45, so a comparison with any tolerance would fail here.
    same.direction = std::nextafter(45.0, 90.0);
    EXPECT_FALSE(item == same);
    // NaN is unequal to itself under ==, so comparing directions as plain doubles would report a
    // change on every frame.
    item.direction = std::numeric_limits<double>::quiet_NaN();
    same.direction = item.direction;
    EXPECT_TRUE(item == same) << "a NaN direction draws as it did: no change";
    // The opposite trap: == holds between 0.0 and -0.0, but their sign bits differ.
    item.direction = 0.0, same.direction = -0.0;
    EXPECT_FALSE(item == same);
    // Copied afresh so that the anchor is the only difference left.
    same = item;
    same.anchor.y = 3;
    EXPECT_FALSE(item == same);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_TRUE((DrawList{.root_bitmap_id = 3, .items = {item}} == DrawList{.root_bitmap_id = 3, .items = {item}}));
    EXPECT_FALSE((DrawList{.root_bitmap_id = 3, .items = {item}} == DrawList{.root_bitmap_id = 4, .items = {item}}));
}

}  // namespace
}  // namespace qel::host
