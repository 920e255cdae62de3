// gauge-host render's --background and --overlay, and gauge-host panel.
#include <gtest/gtest.h>

#include <cstdlib>

#include "broken_modules.h"
#include "picture_files.h"
#include "run_gauge_host.h"

namespace qel::test {
namespace {

// Runs the render command and hands back the decoded PNG. The exit check is an EXPECT, so a failed
// run is reported with its stderr but read_png is still called on the same path. The extra options
// go after -o, and each call in a test needs its own output name if the earlier file is still
// wanted.
Picture render_picture(const std::string& module, std::vector<std::string> extra, const std::string& out) {
    std::vector<std::string> args = {"render", module, "-o", out};
    args.insert(args.end(), extra.begin(), extra.end());
    RunResult r = run_gauge_host(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return read_png(out);
}

// Compares one RGBA pixel, alpha included, channel by channel. With tolerance 1, 100 against 101
// passes and 100 against 102 fails; tolerance 0 asks for identical bytes.
bool near(const uint8_t* a, const uint8_t* b, int tolerance) {
    for (int c = 0; c < 4; ++c)
        if (std::abs(int(a[c]) - int(b[c])) > tolerance) return false;
    return true;
}

TEST(RenderOptions, BackgroundShowsOnlyWhereThePictureIsTransparent) {
    const std::string dir = scratch_dir(), rpm = module_path("Qel_RPM");
    // The reference picture has no background but the same token value as the backed ones, so the
    // needle stands alike and any difference comes from the background alone.
    const Picture plain = render_picture(rpm, {"--set", "390=1000"}, dir + "/plain.png");
    for (const char* colour : {"#336699", "panel"}) {
        SCOPED_TRACE(colour);
        const Picture backed = render_picture(rpm, {"--set", "390=1000", "--background", colour}, dir + "/backed.png");
        const uint8_t expected[4] = {0x33, 0x66, 0x99, 255};
        // Only the hexadecimal colour has a value known here; for "panel" the corner pixel just
        // has to be opaque.
        if (std::string(colour) == "#336699") EXPECT_TRUE(near(backed.at(0, 0), expected, 0));
        EXPECT_EQ(backed.at(0, 0)[3], 255);
        // Only pixels with alpha 255 in the plain picture are held to be unchanged. Partly
        // transparent ones blend with the background and may differ.
        int changed_opaque = 0;
        for (int k = 0; k < plain.width * plain.height; ++k)
            if (plain.rgba[k * 4 + 3] == 255 && !near(&plain.rgba[k * 4], &backed.rgba[k * 4], 0)) ++changed_opaque;
        EXPECT_EQ(changed_opaque, 0);
    }
    // Five hexadecimal digits instead of six: the command must fail and quote the value in its
    // message.
    RunResult bad = run_gauge_host({"render", rpm, "--background", "#12345", "-o", dir + "/bad.png"});
    EXPECT_NE(bad.exit_code, 0);
    EXPECT_NE(bad.err.find("#12345"), std::string::npos) << bad.err;
}

TEST(RenderOptions, OverlayMarksEveryCalibrationPointAndLeavesTheRestAlone) {
    const std::string dir = scratch_dir(), rpm = module_path("Qel_RPM");
    const Picture plain = render_picture(rpm, {}, dir + "/plain.png");
    const Picture marked = render_picture(rpm, {"--overlay"}, dir + "/marked.png");
    // The tachometer's rows (from its records) get a cyan dot each.
    const int points[][2] = {{52, 218}, {35, 175}, {45, 93}, {109, 40}, {188, 36}, {230, 60}, {252, 85}, {270, 156}};
    for (const auto& p : points) {
        const uint8_t* dot = marked.at(p[0], p[1]);
        EXPECT_TRUE(dot[0] < 40 && dot[1] > 215 && dot[2] > 215) << p[0] << "," << p[1];
    }
    // Far from the pivot's lines (the bottom right corner area below the 3000 row) nothing changes.
    for (int y = 250; y < 290; ++y)
        for (int x = 200; x < 290; ++x) ASSERT_TRUE(near(plain.at(x, y), marked.at(x, y), 0)) << x << "," << y;
    // Scaled, the dots move with the picture.
    const Picture scaled = render_picture(rpm, {"--overlay", "--width", "604"}, dir + "/scaled.png");
    // The tachometer is 302 pixels wide, so width 604 doubles it. Source pixel (270, 156) then
    // covers 540 to 541 by 312 to 313, and the test samples (541, 313) inside that block.
    const uint8_t* dot = scaled.at(2 * 270 + 1, 2 * 156 + 1);
    EXPECT_TRUE(dot[0] < 40 && dot[1] > 215 && dot[2] > 215);
}

TEST(Panel, PlacesEachGaugeAsItsOwnRenderOnOnePanel) {
    const std::string dir = scratch_dir();
    // 753 and 364 are also given to the light's own render below and 390 to the tachometer's; 418
    // goes to neither, so it must not alter either gauge on the panel.
    const std::vector<std::string> tokens = {"--set", "753=12", "--set", "364=1", "--set", "390=2300", "--set", "418=1000"};
    std::vector<std::string> args = {"panel", module_path("Qel_Volts_Warn"), module_path("Qel_RPM"), "--gap", "10",
                                     "--background", "#204060", "-o", dir + "/panel.png"};
    args.insert(args.end(), tokens.begin(), tokens.end());
    RunResult r = run_gauge_host(args);
    // Fatal, unlike the check in render_picture: without a panel file there is nothing to read
    // below.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Picture panel = read_png(dir + "/panel.png");
    // Gap, light, gap, tachometer, gap: 395 pixels. The height is that of the taller gauge with a
    // gap above and below, 322.
    EXPECT_EQ(panel.width, 10 + 63 + 10 + 302 + 10);
    EXPECT_EQ(panel.height, 10 + 302 + 10);

    // Each gauge, drawn alone over the same colour, appears unchanged at its place: the
    // light centred on the row, the tachometer after it. Both read the one token table.
    const Picture light = render_picture(module_path("Qel_Volts_Warn"),
                                         {"--set", "753=12", "--set", "364=1", "--background", "#204060"}, dir + "/l.png");
    const Picture rpm = render_picture(module_path("Qel_RPM"), {"--set", "390=2300", "--background", "#204060"}, dir + "/r.png");
    // Integer division: (302 - 107) / 2 is 97, so the light starts at row 107.
    const int light_top = 10 + (302 - 107) / 2;
    int mismatches = 0;
    for (int y = 0; y < light.height; ++y)
        for (int x = 0; x < light.width; ++x) mismatches += !near(panel.at(10 + x, light_top + y), light.at(x, y), 1);
    // Column 83 is where the tachometer starts: 10 + 63 + 10. One step of difference per channel
    // is allowed, as for the light.
    for (int y = 0; y < rpm.height; ++y)
        for (int x = 0; x < rpm.width; ++x) mismatches += !near(panel.at(83 + x, 10 + y), rpm.at(x, y), 1);
    EXPECT_EQ(mismatches, 0);
    const uint8_t background[4] = {0x20, 0x40, 0x60, 255};
    EXPECT_TRUE(near(panel.at(2, 2), background, 0));
}

TEST(Panel, ScalesToOneHeightAndRefusesBadInput) {
    const std::string dir = scratch_dir();
    RunResult r = run_gauge_host({"panel", module_path("Qel_Oil_Warn"), module_path("Qel_Oil"), "--height", "151", "--gap",
                                  "0", "-o", dir + "/small.png"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Picture small = read_png(dir + "/small.png");
    EXPECT_EQ(small.height, 151);
    // The oil gauge is 302 pixels square, so height 151 halves it, while the light's 88.9 rounds
    // up to 89. With no gap the row is 240 wide.
    EXPECT_EQ(small.width, 89 + 151);  // 63 * 151 / 107 = 88.9

    // --width scales the whole row, the gaps as given: 63 + 302 pixels of gauges become 400 - 3 * 10.
    RunResult wide = run_gauge_host({"panel", module_path("Qel_Oil_Warn"), module_path("Qel_Oil"), "--width", "400",
                                     "--gap", "10", "-o", dir + "/wide.png"});
    ASSERT_EQ(wide.exit_code, 0) << wide.err;
    const Picture scaled = read_png(dir + "/wide.png");
    EXPECT_EQ(scaled.width, 400);
    EXPECT_EQ(scaled.height, 2 * 10 + 306);  // the engine gauge, 302 * 370 / 365 = 306.1
    RunResult both = run_gauge_host({"panel", module_path("Qel_Oil"), "--width", "400", "--height", "100", "-o",
                                     dir + "/both.png"});
    // Contradictory or absent arguments end with status 2, while a module that cannot be used ends
    // with 1, as checked below.
    EXPECT_EQ(both.exit_code, 2);
    EXPECT_NE(both.err.find("not both"), std::string::npos) << both.err;

    const std::vector<BrokenModule> broken = make_broken_modules(module_path("Qel_RPM"), dir);
    // A good module comes first, so the message has to name the one that failed. The index needs
    // at least three entries in the list.
    RunResult bad = run_gauge_host({"panel", module_path("Qel_RPM"), broken[2].path, "-o", dir + "/bad.png"});
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_NE(bad.err.find(broken[2].path), std::string::npos) << bad.err;
    RunResult none = run_gauge_host({"panel", "-o", dir + "/none.png"});
    EXPECT_EQ(none.exit_code, 2);
    EXPECT_NE(none.err.find("give the .gau module files, or --layout FILE"), std::string::npos) << none.err;
}

// A value set far outside the dial of the needle that reads it (more than the dial's span past
// an end) is named in the dial's unit, with the setting likely meant where the number typed is
// on the dial in that unit; a value near the dial, or for a token no needle reads, says nothing.
// render, sweep and panel alike, and the picture is drawn all the same.
TEST(SetValues, FarOutsideTheDialAreNamedInTheDialsUnit) {
    const std::string dir = scratch_dir(), oil = module_path("Qel_Oil"), rpm = module_path("Qel_RPM");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* warning;  // null: no warning of this kind
    };
    const std::string picture = dir + "/p.png";
    const Case cases[] = {
        {"celsius_typed_for_rankine", {"render", oil, "--set", "416=80", "-o", picture},
         "Qel_Oil.gau: warning: --set: 416=80 is -228.7 \u00b0C; the Qel_Oil oil temperature dial shows 0 to 100 \u00b0C: did you "
         "mean --set 416=635.67?"},
        {"psi_typed_for_psf_is_on_the_dial", {"render", oil, "--set", "418=50", "-o", picture}, nullptr},
        {"far_above_with_nothing_likely_meant", {"render", oil, "--set", "425=7200", "-o", picture},
         "warning: --set: 425=7200 is 50 psi; the Qel_Oil fuel pressure dial shows 0 to 10 psi\n"},
        {"on_the_dial", {"render", oil, "--set", "416=635.67", "-o", picture}, nullptr},
        {"a_token_no_needle_reads", {"render", rpm, "--set", "753=80000", "-o", picture}, nullptr},
        {"sweep", {"sweep", oil, "--token", "418", "--from", "0", "--to", "7200", "--seconds", "0.2", "--set", "416=80",
                   "-o", dir + "/s.gif"},
         "warning: --set: 416=80 is -228.7 \u00b0C;"},
        {"panel", {"panel", rpm, oil, "--set", "390=80000", "-o", picture},
         "Qel_RPM.gau: warning: --set: 390=80000 is 80000 rpm; the qel_rpm engine speed dial shows 0 to 3000 rpm\n"},
        {"panel_below", {"panel", rpm, oil, "--set", "390=-6001", "-o", picture}, "390=-6001 is -6001 rpm"},
        {"panel_just_within", {"panel", rpm, oil, "--set", "390=-2999", "-o", picture}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = run_gauge_host(c.args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        if (c.warning) EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
        else EXPECT_EQ(r.err.find(" dial shows "), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace qel::test
