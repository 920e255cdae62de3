// The host on the built gauge modules: loading at the preferred and at another base,
// the load checks, the service trace of a light's update, needle movement under the
// rate limit, failures, and drawing with hidden and failed lamps.
// A test skips itself when its module has not been built.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "host/panel/gauge_module.h"
#include "host/draw/renderer.h"
#include "host/format/version_block.h"
#include "tests/support/module_files.h"

namespace qel::host {
namespace {

using test::module_path;

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body,
// ahead of the first use of the module. In a helper it would leave only the helper.
#define REQUIRE_MODULE(name) \
    if (!test::module_built(name)) GTEST_SKIP() << module_path(name) << " not built"

// Runs the module's draw first because render works from the plot which that call leaves in the
// services. A width of 0 gives the picture its natural size. The lambda spells out its return type
// to pass the bitmap by reference; without it, each lookup would return a copy.
Raster draw(GaugeModule& m, int width = 0) {
    m.draw();
    return render(m.services().last_plot(), [&](uint32_t id) -> const DecodedBitmap& { return m.bitmap(id); },
                  {width, std::nullopt});
}

// The low 16 bits are zero, which keeps this base on a 64 KiB boundary.
constexpr uint32_t kOtherBase = 0x23450000;

// Equal element for element, byte for byte; an empty vector's data() may be null, which
// memcmp must not be given even for no bytes.
template <typename T>
bool same_bytes(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

class EveryModule : public ::testing::TestWithParam<const char*> {};

TEST_P(EveryModule, LoadsAndRunsAtItsBaseAndRelocated) {
    REQUIRE_MODULE(GetParam());
    auto at_base = GaugeModule::load(module_path(GetParam()));
    auto moved = GaugeModule::load(module_path(GetParam()), {kOtherBase});
    EXPECT_EQ(at_base->exports().dll_name, std::string(GetParam()) + ".gau");
    // Zero at the preferred base and more than zero at the other shows that the two copies really
    // were loaded differently, which gives the comparisons further down their meaning.
    EXPECT_EQ(at_base->mapping().relocations_applied, 0u);
    EXPECT_GT(moved->mapping().relocations_applied, 0u);

    for (GaugeModule* m : {at_base.get(), moved.get()}) {
        uint32_t base = m->mapping().base;
        SCOPED_TRACE(hex32(base));
        EXPECT_EQ(m->gauge_header().header_version, 610u);
        // The second word of the module's import table must hold the address of the panels table,
        // at either base.
        EXPECT_EQ(m->guest().read<uint32_t>(m->import_table_address() + 4), kPanelsAddress);
        uint32_t root = m->root_element();
        EXPECT_TRUE(m->mapping().contains(root));
        // Drops whatever loading left in the trace, so the check after the lifecycle covers only
        // the calls made from query() onward.
        m->guest().trace().clear();
        m->query();
        m->install(0);
        m->initialize();
        // Both copies get the same inputs and are then updated until nothing moves. Otherwise
        // their pictures could differ for reasons unrelated to the base.
        m->services().set_token(390, 1500);
        m->services().set_token(416, 600);
        m->update_until_settled();
        m->generate(1);
        m->kill();
        m->module_init();
        m->module_deinit();
        // Every service except lookup_var must receive the root element as its first argument. For
        // the moved copy that is the relocated address, so a pointer left at the preferred base
        // would show up here.
        for (const TracedServiceCall& c : m->guest().trace().service_calls)
            if (c.name != "lookup_var") EXPECT_EQ(c.args[0], root) << c.name;
    }
    // Same module, same inputs: the same picture wherever it was loaded.
    EXPECT_EQ(draw(*at_base).rgba, draw(*moved).rgba);
    EXPECT_EQ(at_base->gauge_name(), moved->gauge_name());
}

// Covers each TEST_P of this fixture, including FileAndGuestRecordsAgree further down, because
// GoogleTest combines tests and parameters when the run starts.
INSTANTIATE_TEST_SUITE_P(Modules, EveryModule,
                         ::testing::ValuesIn(test::kModuleNames));

TEST(ModuleLoading, RefusesMissingExportAndUnrelocatableBase) {
    REQUIRE_MODULE("Qel_RPM");
    std::vector<uint8_t> bytes = test::read_module_bytes("Qel_RPM");
    // Rename the export "Linkage" to "Linkagf" in the export name table.
    std::string text(bytes.begin(), bytes.end());
    // The explicit length of 8 keeps the nul in the search string, so a longer name that merely
    // begins with "Linkage" does not match.
    size_t at = text.find(std::string("Linkage\0", 8));
    ASSERT_NE(at, std::string::npos);
    // Index 6 is the final 'e'. Swapping one letter keeps the name's length, so no offset in the
    // file has to change.
    bytes[at + 6] = 'f';
    try {
        GaugeModule::load_image(PeImage::parse(bytes));
        FAIL() << "loaded a module without Linkage";
    } catch (const ModuleError& e) {
        // ModuleError has other causes too, such as the base refused below, so the message is
        // checked as well as the type.
        EXPECT_NE(std::string(e.what()).find("does not export 'Linkage'"), std::string::npos) << e.what();
    }
    EXPECT_THROW(GaugeModule::load(module_path("Qel_RPM"), {0x23450123}), ModuleError);  // unaligned base
}

TEST(LightUpdate, LooksUpItsTokensAndWritesOnlyTheLampFlags) {
    REQUIRE_MODULE("Qel_Volts_Warn");
    auto m = GaugeModule::load(module_path("Qel_Volts_Warn"), {kOtherBase});
    m->install(0);
    m->initialize();
    // The tree is listed with the root first, so index 1 is the lamp, the root's only descendant
    // in this module.
    const ElementTree tree = m->element_tree();
    ASSERT_EQ(tree.size(), 2u);
    uint32_t flags = tree[1].address + offsetof(ELEMENT_HEADER, draw_flags);

    m->services().set_token(364, 1);
    m->services().set_token(753, 20);
    // Cleared after the tokens are set, so that the trace holds exactly one update. The counts
    // below must be read before the next update adds to it.
    m->guest().trace().clear();
    m->update();
    const GuestTrace& trace = m->guest().trace();
    ASSERT_EQ(trace.service_calls.size(), 2u);
    EXPECT_EQ(trace.service_calls[0].name, "lookup_var");
    // One write in total, and to the lamp's draw_flags: this is what proves that the update
    // touches nothing else in guest memory.
    ASSERT_EQ(trace.writes.size(), 1u);
    EXPECT_EQ(trace.writes[0].address, flags);
    EXPECT_EQ(m->guest().read<uint32_t>(flags), 0x4003u);  // lit

    m->services().set_token(753, 28);
    m->update();
    // Differs from the lit value in the single bit 0x40000000, so the update switches that bit and
    // keeps the others.
    EXPECT_EQ(m->guest().read<uint32_t>(flags), 0x40004003u);  // out
}

TEST(NeedleUpdate, FollowsTheTableUnderTheRateLimit) {
    REQUIRE_MODULE("Qel_RPM");
    auto m = GaugeModule::load(module_path("Qel_RPM"));
    m->install(0);
    m->initialize();
    ElementNode needle = m->element_tree().at(1);
    // Built from the same position and curve rows that the module holds, so the expected
    // directions come from its own table and not from constants written here.
    Calibration table(needle.header.position, needle.curve);
    double rest = table.rest_direction(), target = table.direction_for_value(2000);
    EXPECT_DOUBLE_EQ(m->services().needle_direction(needle), rest);  // before any update

    m->services().set_token(390, 2000);
    double previous = rest;
    int updates = 0;
    // Each pass is one update, and the loop ends with the first one that moves nothing. The cap of
    // 1000 turns a needle that never settles into a failed check instead of a hang.
    do {
        m->update();
        ++updates;
        double now = m->services().needles().at(needle.address).drawn_direction;
        // The small allowance absorbs floating-point rounding in the difference of two directions.
        EXPECT_LE(std::fabs(now - previous), needle.needle.rate_limit + 1e-9);
        previous = now;
    } while (m->services().last_update_moved() && updates < 1000);
    EXPECT_DOUBLE_EQ(previous, target);
    // The added 1 is the final update, which finds the needle already in place. For a distance of
    // 25 and a limit of 10, three updates move the needle and a fourth does not, giving 4.
    EXPECT_EQ(updates, int(std::ceil(std::fabs(target - rest) / needle.needle.rate_limit)) + 1);

    // Beyond the table's last row (3000) the needle stops at that row.
    m->services().set_token(390, 3500);
    m->update_until_settled();
    EXPECT_DOUBLE_EQ(m->services().needles().at(needle.address).drawn_direction, table.direction_for_value(3000));
}

// The services keep the tree they read from one service to the next while nothing writes
// guest memory: a write by the host (or the guest) in between is seen, and so are the
// calibration rows when they change.
TEST(ServicesTree, SeesEveryWriteBetweenServices) {
    REQUIRE_MODULE("Qel_RPM");
    auto m = GaugeModule::load(module_path("Qel_RPM"));
    m->install(0);
    m->initialize();
    m->services().set_token(390, 2000);
    m->update_until_settled();
    m->draw();
    // Taken by value, because the later steps need the flags and curve rows as they were before
    // the writes.
    const ElementNode needle = m->element_tree().at(1);
    ASSERT_EQ(m->services().last_plot().items.size(), 2u);

    m->guest().write_value<uint32_t>(needle.address + offsetof(ELEMENT_HEADER, draw_flags),
                                     needle.header.draw_flags | DRAW_HIDDEN);
    // There is no update between the write and this draw, so the changed flag can only come from
    // guest memory being read again.
    m->draw();
    EXPECT_EQ(m->services().last_plot().items.size(), 1u) << "a hidden needle is left out";
    m->guest().write_value<uint32_t>(needle.address + offsetof(ELEMENT_HEADER, draw_flags), needle.header.draw_flags);
    m->draw();
    EXPECT_EQ(m->services().last_plot().items.size(), 2u);

    // Every row of the table pointed at the rest row's point: the needle goes to rest.
    const double rest = Calibration(needle.header.position, needle.curve).rest_direction();
    // Without this the last check would prove nothing, since a needle already at rest would pass
    // even if the new rows were ignored.
    ASSERT_NE(m->services().needles().at(needle.address).drawn_direction, rest);
    const uint32_t rows = needle.needle.curve.address;
    // Row 0 is the rest row and stays as it is. Only the point of each later row is replaced, not
    // the rest of the record. Rows are 24 bytes apart, so row 2 is written at rows + 48 plus the
    // offset of the point.
    for (size_t i = 1; i < needle.curve.size(); ++i)
        m->guest().write_value<PIXPOINT>(rows + uint32_t(i * sizeof(NONLINEARITY)) + offsetof(NONLINEARITY, point),
                                         needle.curve[0].point);
    // The needle travels back under the rate limit, so a single update might not bring it to rest.
    m->update_until_settled();
    EXPECT_NEAR(m->services().needles().at(needle.address).drawn_direction, rest, 1e-9);
}

TEST(Failures, DarkenTheLampAndReturnNeedlesToRest) {
    REQUIRE_MODULE("Qel_Oil");
    REQUIRE_MODULE("Qel_Volts_Warn");
    auto engine = GaugeModule::load(module_path("Qel_Oil"));
    engine->services().set_token(416, 650);
    engine->services().set_token(418, 8000);
    engine->services().set_token(425, 900);
    // Settles on real readings first, so that the failure has something to undo.
    engine->update_until_settled();
    engine->services().set_failure(20, true);
    // A failed needle returns at its limited rate and is not placed at rest at once, hence a
    // second settling run.
    engine->update_until_settled();
    for (const ElementNode& n : engine->element_tree())
        if (n.header.kind == ELEMENT_KIND_NEEDLE)
            EXPECT_DOUBLE_EQ(engine->services().needles().at(n.address).drawn_direction,
                             Calibration(n.header.position, n.curve).rest_direction());

    auto light = GaugeModule::load(module_path("Qel_Volts_Warn"));
    light->services().set_token(364, 1);
    light->services().set_token(753, 20);
    light->update();
    Raster lit = draw(*light);
    light->services().set_failure(20, true);
    light->update();
    Raster failed = draw(*light);
    ASSERT_EQ(light->services().last_plot().items.size(), 1u);  // the background only
    // The token now puts the lamp out, and the failure is cleared before the same update. The
    // missing lamp is therefore due to DRAW_HIDDEN alone, and the two dark pictures come from
    // different causes.
    light->services().set_token(753, 28);
    light->services().set_failure(20, false);
    light->update();
    Raster hidden = draw(*light);
    ASSERT_EQ(light->services().last_plot().items.size(), 1u);  // DRAW_HIDDEN leaves the lamp out
    EXPECT_EQ(failed.rgba, hidden.rgba);
    // at() gives a pointer to a pixel's four bytes, so they are copied into vectors to compare
    // contents and not addresses. Column 31 is the middle one of 63.
    EXPECT_NE(std::vector<uint8_t>(lit.at(31, 34), lit.at(31, 34) + 4),
              std::vector<uint8_t>(hidden.at(31, 34), hidden.at(31, 34) + 4));
    EXPECT_EQ(lit.at(0, 0)[3], 0);  // black corner beside the arched top: transparent
    EXPECT_EQ(lit.width, 63);
    EXPECT_EQ(lit.height, 107);
}

// One reader over two sources: the file laid out at its preferred base and the module
// mapped in the guest give the same records, element for element.
TEST_P(EveryModule, FileAndGuestRecordsAgree) {
    REQUIRE_MODULE(GetParam());
    auto m = GaugeModule::load(module_path(GetParam()));
    const ModuleRecords file = read_module_records(m->image());
    ASSERT_TRUE(file.sound()) << file.all_problems().front().message();
    const ElementTree guest = m->element_tree();
    EXPECT_EQ(file.gauge_header_address, m->gauge_header_address());
    EXPECT_EQ(file.gauge_name, m->gauge_name());
    ASSERT_EQ(file.tree.size(), guest.size());
    for (size_t i = 0; i < guest.size(); ++i) {
        const ElementNode &a = file.tree[i], &b = guest[i];
        SCOPED_TRACE(element_kind_name(b.header.kind) + " " + hex32(b.address));
        EXPECT_EQ(a.address, b.address);
        EXPECT_EQ(a.depth, b.depth);
        EXPECT_EQ(a.children, b.children);
        EXPECT_EQ(std::memcmp(&a.header, &b.header, sizeof a.header), 0);
        EXPECT_EQ(std::memcmp(&a.needle, &b.needle, sizeof a.needle), 0);
        EXPECT_EQ(std::memcmp(&a.icon, &b.icon, sizeof a.icon), 0);
        ASSERT_EQ(a.curve.size(), b.curve.size());
        EXPECT_TRUE(same_bytes(a.curve, b.curve));
        ASSERT_EQ(a.failures.size(), b.failures.size());
        EXPECT_TRUE(same_bytes(a.failures, b.failures));
    }
}

// DRAW_HIDDEN on a needle leaves the dial drawn as if it had no needle; on the root it
// leaves nothing at all, the root's children with it (the canvas keeps the root's size).
TEST(DrawHidden, ANeedleOrTheRootIsLeftOutWithWhatHangsFromIt) {
    REQUIRE_MODULE("Qel_Oil");
    struct Case {
        const char* name;
        bool hide_root;  // else the first needle
    };
    for (const Case c : {Case{"needle", false}, Case{"root", true}}) {
        SCOPED_TRACE(c.name);
        // A fresh module for each case keeps the hidden flag of the first from leaking into the
        // second.
        auto engine = GaugeModule::load(module_path("Qel_Oil"));
        engine->services().set_token(418, 8000);
        engine->update_until_settled();
        draw(*engine);
        // A copy, because the next draw replaces the services' last plot.
        const DrawList shown = engine->services().last_plot();
        const ElementTree tree = engine->element_tree();
        // The children are positions in the tree, not addresses, so the root's first child is
        // looked up by index.
        const ElementNode& target = c.hide_root ? tree.front() : tree.at(tree.front().children.at(0));
        ASSERT_TRUE(c.hide_root || target.is_needle());
        const uint32_t flags = target.address + offsetof(ELEMENT_HEADER, draw_flags);
        // The bit is added to the current flags, so that hiding is the only thing that changes.
        engine->guest().write_value<uint32_t>(flags, engine->guest().read<uint32_t>(flags) | DRAW_HIDDEN);

        const Raster hidden = draw(*engine);
        DrawList expected = shown;
        // The expected plot is the shown one without the hidden element's items. For the root,
        // every item goes, because its children are left out with it.
        std::erase_if(expected.items, [&](const DrawItem& item) { return c.hide_root || item.element == target.address; });
        const std::vector<DrawItem>& items = engine->services().last_plot().items;
        ASSERT_EQ(items.size(), expected.items.size());
        for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].element, expected.items[i].element);
        const Raster without = render(expected, [&](uint32_t id) -> const DecodedBitmap& { return engine->bitmap(id); });
        EXPECT_EQ(hidden.rgba, without.rgba);
        // Checked for both cases: the canvas takes its width from the root's bitmap even when the
        // root itself is not drawn.
        EXPECT_EQ(hidden.width, engine->bitmap(tree.front().header.bitmap_id).width);
        if (c.hide_root) {
            bool any_drawn = false;
            // Starts at 3 and steps by 4 to visit each pixel's alpha byte. If all are zero, the
            // whole canvas is transparent.
            for (size_t i = 3; i < hidden.rgba.size(); i += 4) any_drawn = any_drawn || hidden.rgba[i] != 0;
            EXPECT_FALSE(any_drawn);
        }
    }
}

}  // namespace
}  // namespace qel::host

namespace qel::host {
namespace {

TEST(ModuleResources, BitmapsAndVersionBlockDecode) {
    REQUIRE_MODULE("Qel_Oil");
    // Works on the parsed file alone, with no guest and no relocation, so a failure here points to
    // the format readers.
    PeImage image = PeImage::read_file(module_path("Qel_Oil"));
    ResourceTable table = read_resources(image);
    const ResourceEntry* version = table.find(RT_VERSION, 1, LANG_EN_US);
    ASSERT_NE(version, nullptr);
    VersionInfo info = decode_version_block(ResourceTable::data(image, *version));
    EXPECT_EQ(info.fixed.signature, 0xFEEF04BDu);
    EXPECT_EQ(info.fixed.file_version(), "2.1.0.0");
    ASSERT_EQ(info.string_tables.size(), 1u);
    // The key is the language and code page written as eight hex digits, 0409 and 04b0, the same
    // pair that the translation check expects as two numbers.
    EXPECT_EQ(info.string_tables[0].key, "040904b0");
    ASSERT_FALSE(info.string_tables[0].strings.empty());
    EXPECT_EQ(info.string_tables[0].strings[0].key, "CompanyName");
    EXPECT_TRUE(info.string_tables[0].strings[0].nul_terminated);
    EXPECT_EQ(info.translation, (std::vector<uint16_t>{0x0409, 0x04b0}));

    DecodedBitmap needle = decode_dib(ResourceTable::data(image, *table.find(RT_BITMAP, 8195, LANG_EN_US)));
    EXPECT_EQ(needle.width, 69);
    // DIB rows are padded to a multiple of 4 bytes: 69 pixels of one byte each take 72.
    EXPECT_EQ(needle.row_bytes, 72u);
}

}  // namespace
}  // namespace qel::host
