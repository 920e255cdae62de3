// The rules this host chooses where the gauges leave it free, seen through gauge-host
// render: the ends of a table, failure action 2, the draw_flags bits, icon_setting,
// default_size and scaling to a width. (The rate limit's unit is shown by the sweep tests.)
#include <gtest/gtest.h>

#include <cmath>

#include "broken_modules.h"
#include "picture_files.h"
#include "run_gauge_host.h"
#include "tests/support/module_values.h"

namespace qel::test {
namespace {

// Renders and returns the PNG file's bytes; the same picture gives the same bytes.
std::vector<uint8_t> render_bytes(const std::string& module, const std::vector<std::string>& extra, const std::string& out) {
    std::vector<std::string> args = {"render", module, "-o", out};
    args.insert(args.end(), extra.begin(), extra.end());
    RunResult r = run_gauge_host(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return read_file(out);
}

TEST(HostRules, ValuesBeyondATableHoldTheEndRow) {
    const std::string dir = scratch_dir(), rpm = module_path("Qel_RPM");
    // The tachometer's table ends at 3000 while its dial goes on to 3500.
    EXPECT_EQ(render_bytes(rpm, {"--set", "390=3500"}, dir + "/a.png"), render_bytes(rpm, {"--set", "390=3000"}, dir + "/b.png"));
    EXPECT_EQ(render_bytes(rpm, {"--set", "390=-200"}, dir + "/c.png"), render_bytes(rpm, {"--set", "390=0"}, dir + "/d.png"));
    EXPECT_NE(render_bytes(rpm, {"--set", "390=2900"}, dir + "/e.png"), render_bytes(rpm, {"--set", "390=3000"}, dir + "/f.png"));
}

TEST(HostRules, FailureAction2DarkensALampAndRestsANeedle) {
    const std::string dir = scratch_dir();
    const std::string volts = module_path("Qel_Volts_Warn"), oil = module_path("Qel_Oil"), rpm = module_path("Qel_RPM");
    const auto lit = render_bytes(volts, {"--set", "753=12", "--set", "364=1"}, dir + "/lit.png");
    const auto dark = render_bytes(volts, {"--set", "753=28", "--set", "364=1"}, dir + "/dark.png");
    ASSERT_NE(lit, dark);
    EXPECT_EQ(render_bytes(volts, {"--set", "753=12", "--set", "364=1", "--fail", "20"}, dir + "/failed.png"), dark);
    // A key the lamp does not list changes nothing.
    EXPECT_EQ(render_bytes(volts, {"--set", "753=12", "--set", "364=1", "--fail", "21"}, dir + "/other.png"), lit);

    // The engine gauge's needles fall back to their lowest values, as with every token at 0.
    const std::vector<std::string> running = {"--set", "416=635.67", "--set", "418=7200", "--set", "425=720"};
    std::vector<std::string> failed = running;
    failed.insert(failed.end(), {"--fail", "20"});
    EXPECT_EQ(render_bytes(oil, failed, dir + "/oil_failed.png"), render_bytes(oil, {}, dir + "/oil_rest.png"));
    EXPECT_NE(render_bytes(oil, running, dir + "/oil_running.png"), render_bytes(oil, {}, dir + "/oil_rest2.png"));
    // The tachometer's needle has no failure list.
    EXPECT_EQ(render_bytes(rpm, {"--set", "390=2000", "--fail", "20"}, dir + "/rpm_failed.png"),
              render_bytes(rpm, {"--set", "390=2000"}, dir + "/rpm.png"));
}

TEST(HostRules, DrawFlagBits0And1And14AndIconSettingDoNotChangeThePicture) {
    const std::string dir = scratch_dir();
    const std::string oil_warn = module_path("Qel_Oil_Warn");
    const std::vector<std::string> lit = {"--set", "418=1000", "--set", "364=1"};
    const auto plain = render_bytes(oil_warn, lit, dir + "/plain.png");
    write_patched_module(oil_warn, dir + "/flags.gau", [](const host::ElementNode&) {
        return std::vector<std::pair<uint32_t, uint32_t>>{{uint32_t(offsetof(ELEMENT_HEADER, draw_flags)), 0u}};
    });
    write_patched_module(oil_warn, dir + "/setting.gau", [](const host::ElementNode& e) {
        if (!e.is_icon()) return std::vector<std::pair<uint32_t, uint32_t>>{};
        return std::vector<std::pair<uint32_t, uint32_t>>{{uint32_t(offsetof(ELEMENT_ICON, icon_setting)), 3u}};
    });
    EXPECT_EQ(render_bytes(dir + "/flags.gau", lit, dir + "/flags.png"), plain);
    EXPECT_EQ(render_bytes(dir + "/setting.gau", lit, dir + "/setting.png"), plain);
}

TEST(HostRules, DefaultSizeIsNotTheDrawnSize) {
    const std::string dir = scratch_dir();
    // The engine gauge's default_size is 90, the tachometer's 300; both draw at their
    // background's size, 302 pixels.
    for (const ExpectedModule& m : expected_modules()) {
        const std::string png = dir + "/" + m.file_name + ".png";
        render_bytes(module_path(m.file_name), {}, png);
        const Picture p = read_png(png);
        const ExpectedBitmap& background = m.bitmaps.front();
        EXPECT_NE(uint32_t(background.width), m.default_size);
        EXPECT_EQ(p.width, background.width) << m;
        EXPECT_EQ(p.height, background.height) << m;
    }
}

TEST(HostRules, ScalingToAWidthKeepsProportionTransparencyAndAverages) {
    const std::string dir = scratch_dir(), rpm = module_path("Qel_RPM");
    render_bytes(rpm, {"--set", "390=1500"}, dir + "/full.png");
    render_bytes(rpm, {"--set", "390=1500", "--width", "151"}, dir + "/half.png");
    render_bytes(module_path("Qel_Volts_Warn"), {"--width", "32"}, dir + "/light.png");
    const Picture full = read_png(dir + "/full.png"), half = read_png(dir + "/half.png");
    ASSERT_EQ(half.width, 151);
    ASSERT_EQ(half.height, 151);
    const Picture light = read_png(dir + "/light.png");
    EXPECT_EQ(light.width, 32);
    EXPECT_EQ(light.height, 54);  // 107 * 32 / 63 = 54.3
    EXPECT_EQ(half.at(0, 0)[3], 0);  // the corner outside the dial stays transparent
    EXPECT_EQ(half.at(75, 75)[3], 255);
    // Each scaled pixel is closer to the average of the 2 x 2 pixels it stands for than
    // picking one of them would be: thin marks are averaged, not kept or dropped.
    double error = 0, point_sampled_error = 0;
    int counted = 0;
    for (int y = 10; y < 140; ++y)
        for (int x = 10; x < 140; ++x) {
            if (half.at(x, y)[3] != 255) continue;
            for (int c = 0; c < 3; ++c) {
                double mean = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) mean += full.at(2 * x + dx, 2 * y + dy)[c] / 4.0;
                error += std::fabs(half.at(x, y)[c] - mean);
                point_sampled_error += std::fabs(full.at(2 * x, 2 * y)[c] - mean);
            }
            ++counted;
        }
    EXPECT_LT(error, 0.75 * point_sampled_error) << error / (3.0 * counted) << " " << point_sampled_error / (3.0 * counted);
}

}  // namespace
}  // namespace qel::test
