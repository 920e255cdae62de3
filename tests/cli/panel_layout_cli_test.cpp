// gauge-host panel --layout: the gauges drawn where the layout file puts them, at the
// sizes it gives, over its background; mistakes in the file refused before any output.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "picture_files.h"
#include "run_gauge_host.h"

namespace qel::test {
namespace {

// Compares two renderings of the same modules: the whole panel from the layout file, then each
// gauge alone through the render command, so no stored reference picture is needed.
TEST(PanelLayoutCommand, DrawsEachGaugeInItsBoxOverTheBackground) {
    const std::string dir = scratch_dir(), layout = dir + "/panel.ini";
    std::ofstream(layout) << "[Window00]\nsize=500,320\nbackground=#204060\n"
                             "gauge00=Qel_Volts_Warn!Qel_Volts_Warn, 10, 110, 32\n"
                             "gauge01=Qel_RPM!qel_rpm, 150, 10, 300\n";
    // Both commands get these same settings; a needle or lamp in a different state would make
    // pixels differ for reasons unrelated to placement.
    const std::vector<std::string> sets = {"--set", "753=12", "--set", "364=1", "--set", "390=2300"};
    std::vector<std::string> args = {"panel", "--layout", layout, "--modules", QEL_MODULE_DIR, "-o", dir + "/panel.png"};
    args.insert(args.end(), sets.begin(), sets.end());
    RunResult r = run_gauge_host(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Picture panel = read_png(dir + "/panel.png");
    ASSERT_EQ(panel.width, 500);
    ASSERT_EQ(panel.height, 320);

    // Every opaque pixel of a gauge drawn at its box's width is that pixel of the panel.
    struct Placed {
        const char* module;
        int x, y, width;
    };
    for (const Placed& p : {Placed{"Qel_Volts_Warn", 10, 110, 32}, Placed{"Qel_RPM", 150, 10, 300}}) {
        SCOPED_TRACE(p.module);
        std::vector<std::string> render = {"render", module_path(p.module), "--width", std::to_string(p.width),
                                           "-o", dir + "/gauge.png"};
        render.insert(render.end(), sets.begin(), sets.end());
        ASSERT_EQ(run_gauge_host(render).exit_code, 0);
        const Picture gauge = read_png(dir + "/gauge.png");
        int opaque = 0, mismatches = 0;
        for (int y = 0; y < gauge.height; ++y)
            for (int x = 0; x < gauge.width; ++x) {
                // A partly transparent pixel is mixed with the background in the panel, so its
                // colour there cannot equal the one in the lone gauge.
                if (gauge.at(x, y)[3] != 255) continue;
                ++opaque;
                mismatches += std::memcmp(gauge.at(x, y), panel.at(p.x + x, p.y + y), 4) != 0;
            }
        // Without this, a gauge drawn fully transparent would pass with zero mismatches because
        // nothing was compared.
        EXPECT_GT(opaque, gauge.width * gauge.height / 2);
        EXPECT_EQ(mismatches, 0);
    }
    const uint8_t background[4] = {0x20, 0x40, 0x60, 255};
    // Points outside both boxes: two opposite corners of the 500 x 320 panel, one below the lamp,
    // and x = 460, just right of the tachometer, whose box spans x = 150 to 449.
    for (auto [x, y] : {std::pair{0, 0}, {100, 300}, {499, 319}, {460, 100}})
        EXPECT_EQ(std::memcmp(panel.at(x, y), background, 4), 0) << x << "," << y;
}

TEST(PanelLayoutCommand, AMistakeNamesFileAndLineAndWritesNothing) {
    const std::string dir = scratch_dir(), layout = dir + "/panel.ini";
    // The second gauge's name differs from the module's in letter case alone, so this also pins
    // that names are matched case-sensitively. Its entry is the file's third line, which the
    // message must cite. The temporary stream closes at the end of the statement, so the file is
    // complete before the run.
    std::ofstream(layout) << "[Window00]\ngauge00=Qel_RPM!qel_rpm, 10, 10\ngauge01=Qel_Oil!qel_oil, 320, 10\n";
    RunResult r = run_gauge_host({"panel", "--layout", layout, "--modules", QEL_MODULE_DIR, "-o", dir + "/panel.png"});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find(layout + ": gauge01 names gauge 'qel_oil', but Qel_Oil.gau holds the gauge 'Qel_Oil', line 3"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir + "/panel.png"));
    // Modules on the command line and a layout file are two ways to name the gauges, and giving
    // both is an error.
    RunResult both = run_gauge_host({"panel", module_path("Qel_RPM"), "--layout", layout, "-o", dir + "/panel.png"});
    EXPECT_NE(both.exit_code, 0);
    EXPECT_NE(both.err.find("not both"), std::string::npos) << both.err;
}

}  // namespace
}  // namespace qel::test
