// serve's panel on copies of the built modules: each module file is read once and loaded
// into one guest at start, whatever the page is then told about it (inspect, check, the
// needles' units, the token controls), and once again when its file changes; the controls
// are the needles' dial units the model found.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "host/format/pe_image.h"
#include "host/guest/guest.h"
#include "host/serve/live_panel.h"
#include "tests/support/module_files.h"
#include "tests/support/scratch_folder.h"

namespace qel::host::serve {
namespace {

namespace fs = std::filesystem;

struct Loads {
    uint64_t files = PeImage::files_read(), guests = Guest::guests_made();
    Loads since() const { return {PeImage::files_read() - files, Guest::guests_made() - guests}; }
};

nlohmann::json control(const nlohmann::json& description, uint32_t token) {
    for (const nlohmann::json& t : description["tokens"])
        if (t["token"] == token) return t;
    return nullptr;
}

TEST(LivePanelLoads, EachModuleIsReadAndLoadedOnceAtStartAndOncePerChange) {
    for (const char* name : test::kModuleNames)
        if (!test::module_built(name)) GTEST_SKIP() << name << " not built";
    const test::ScratchFolder scratch("qel_live_panel_loads_test");
    for (const char* name : test::kModuleNames)
        fs::copy_file(test::module_path(name), scratch.path() / (std::string(name) + ".gau"));
    const std::string layout = std::string(QEL_SOURCE_DIR) + "/examples/panel.ini";

    const Loads start;
    LivePanel panel(load_panel(layout, scratch.path().string()), 0x303840);
    const nlohmann::json described = panel.description();
    panel.state();
    panel.frame(1, false);
    EXPECT_EQ(start.since().files, 4u);
    EXPECT_EQ(start.since().guests, 4u);

    // The controls, from the model's dial units: the engine gauge converts its tokens.
    EXPECT_EQ(control(described, 416)["dial_unit"], "°C");
    EXPECT_EQ(control(described, 418)["dial_unit"], "psi");
    EXPECT_EQ(control(described, 418)["read_by"], nlohmann::json({"Qel_Oil_Warn", "Qel_Oil"}));
    EXPECT_EQ(control(described, 390)["dial"]["unit"], "rpm");
    EXPECT_EQ(control(described, 364)["read_by"], nlohmann::json({"Qel_Volts_Warn", "Qel_Oil_Warn"}));

    // A rebuild of one module: its file is read and loaded once, after one quiet poll.
    const fs::path oil = scratch.path() / "Qel_Oil.gau";
    fs::copy_file(test::module_path("Qel_Oil"), oil, fs::copy_options::overwrite_existing);
    fs::last_write_time(oil, fs::last_write_time(oil) + std::chrono::seconds(5));
    const Loads change;
    EXPECT_FALSE(panel.reload_changed());
    EXPECT_TRUE(panel.reload_changed());
    EXPECT_FALSE(panel.reload_changed());
    panel.state();
    EXPECT_EQ(change.since().files, 1u);
    EXPECT_EQ(change.since().guests, 1u);
    const nlohmann::json again = panel.description();
    EXPECT_EQ(again["tokens"], described["tokens"]);
    EXPECT_EQ(again["gauges"][3]["check"], described["gauges"][3]["check"]);
}

}  // namespace
}  // namespace qel::host::serve
