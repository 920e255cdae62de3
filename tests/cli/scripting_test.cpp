// What scripts read from gauge-host: check --json over several modules, inspect --json with
// numbers as numbers and flag words as value and names, the error object of an unreadable
// file, and the sweep log's named columns.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "broken_modules.h"
#include "run_gauge_host.h"

namespace qel::test {
namespace {

using nlohmann::json;

TEST(CheckJson, OneObjectPerModuleEachRuleWithVerdictAndMessage) {
    const std::string dir = scratch_dir();
    // Just the two-byte signature that opens an executable, with no header after it. Placed
    // between two good modules, it shows that checking goes on after a failure.
    write_file(dir + "/short.gau", {'M', 'Z'});
    RunResult r = run_gauge_host({"check", "--json", module_path("Qel_RPM"), dir + "/short.gau", module_path("Qel_Oil")});
    EXPECT_EQ(r.exit_code, 1) << r.err;  // one module fails
    const json all = json::parse(r.out);
    ASSERT_TRUE(all.is_array());
    // Results keep the order of the arguments, which the indexes below rely on.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0]["module"], module_path("Qel_RPM"));
    EXPECT_EQ(all[0]["verdict"], "PASS");
    EXPECT_EQ(all[2]["verdict"], "PASS");
    ASSERT_GE(all[0]["rules"].size(), 10u);
    for (const json& rule : all[0]["rules"]) {
        EXPECT_TRUE(rule["verdict"] == "PASS" || rule["verdict"] == "WARN") << rule.dump();  // a warning passes
        EXPECT_TRUE(rule["rule"].is_string() && rule["message"].is_string());
    }
    EXPECT_EQ(all[1]["verdict"], "FAIL");
    // A file that cannot be read as a module still gets a rules list, whose first entry is named
    // "file" and names the path in its message.
    EXPECT_EQ(all[1]["rules"][0]["rule"], "file");
    EXPECT_EQ(all[1]["rules"][0]["verdict"], "FAIL");
    EXPECT_NE(all[1]["rules"][0]["message"].get<std::string>().find("short.gau"), std::string::npos);

    // Text: each module under its name, and exit status 0 when all pass.
    RunResult text = run_gauge_host({"check", module_path("Qel_RPM"), module_path("Qel_Volts_Warn")});
    EXPECT_EQ(text.exit_code, 0) << text.out;
    EXPECT_NE(text.out.find(module_path("Qel_Volts_Warn") + "\n"), std::string::npos) << text.out;
}

TEST(InspectJson, NumbersAreNumbersAndFlagsAValueWithNames) {
    RunResult r = run_gauge_host({"inspect", "--json", module_path("Qel_Oil_Warn")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const json report = json::parse(r.out);
    EXPECT_EQ(report["module"]["image_base"], 0x10000000);
    EXPECT_TRUE(report["module"]["exports"]["Linkage"].is_number_unsigned());
    EXPECT_EQ(report["linkage"]["module_id"], 0x13);
    const json& root = report["elements"];
    EXPECT_TRUE(root["address"].is_number());
    // 0x4003 is 0x4000 + 2 + 1, that is bits 14, 1 and 0; the names are listed from the lowest bit
    // up.
    EXPECT_EQ(root["draw_flags"]["value"], 0x4003);
    EXPECT_EQ(root["draw_flags"]["names"], json::array({"bit0", "bit1", "bit14"}));
    EXPECT_EQ(root["special_flags"]["value"], 0);
    // No flags set gives an empty array, so a script can loop over names without a special case.
    EXPECT_EQ(root["special_flags"]["names"], json::array());
    // Ties two parts of the report together: the first child refers to the gauge header by the
    // same address.
    EXPECT_EQ(root["children"][0]["gauge"], report["gauge_header"]["address"]);

    // The text report keeps them in hexadecimal, as people read them.
    RunResult text = run_gauge_host({"inspect", module_path("Qel_Oil_Warn")});
    EXPECT_NE(text.out.find("draw_flags: 0x00004003 bit0 bit1 bit14"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("image_base: 0x10000000"), std::string::npos) << text.out;
}

TEST(InspectJson, UnreadableFileIsAnErrorObject) {
    const std::string missing = scratch_dir() + "/missing.gau";
    RunResult r = run_gauge_host({"inspect", "--json", missing});
    EXPECT_EQ(r.exit_code, 1);
    // Even on failure standard output must hold valid JSON, while the readable message goes to
    // standard error.
    const json report = json::parse(r.out);
    EXPECT_EQ(report["file"], missing);
    EXPECT_NE(report["error"]["message"].get<std::string>().find("No such file or directory"), std::string::npos);
    EXPECT_NE(r.err.find("gauge-host: " + missing + ": cannot read"), std::string::npos) << r.err;
}

// Splits at every comma, with no support for quoted fields, and keeps all cells as text so the
// tests can check the exact formatting. A file that cannot be opened gives no rows.
std::vector<std::vector<std::string>> read_csv(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(cell);
        rows.push_back(fields);
    }
    return rows;
}

TEST(SweepLog, ColumnsAreNamedByTokenNeedleAndLamp) {
    const std::string dir = scratch_dir();
    RunResult rpm = run_gauge_host({"sweep", module_path("Qel_RPM"), "--token", "390", "--from", "0", "--to", "1000",
                                    "--seconds", "1", "-o", dir + "/rpm.gif", "--log", dir + "/rpm.csv"});
    ASSERT_EQ(rpm.exit_code, 0) << rpm.err;
    const auto rows = read_csv(dir + "/rpm.csv");
    // The header and at least 19 frames, so that row 19 exists.
    ASSERT_GE(rows.size(), 20u);
    // The prefix is qel_rpm although the module is asked for as Qel_RPM; the comparison is
    // case-sensitive.
    EXPECT_EQ(rows[0], (std::vector<std::string>{"time_s", "390", "qel_rpm.needle1.target_deg", "qel_rpm.needle1.drawn_deg"}));
    EXPECT_EQ(rows[1][0], "0.000000");
    // Row 1 is the frame at time 0, so row 19 comes 18 frames later, which is one second at 18
    // frames a second.
    EXPECT_EQ(rows[19][0], "1.000000");
    EXPECT_EQ(rows[19][1], "1000");

    // Three needles in children order; the lamp of a light, 1 lit and 0 dark.
    RunResult oil = run_gauge_host({"sweep", module_path("Qel_Oil"), "--token", "418", "--from", "0", "--to", "100",
                                    "--seconds", "0", "-o", dir + "/oil.gif", "--log", dir + "/oil.csv"});
    ASSERT_EQ(oil.exit_code, 0) << oil.err;
    const auto header = read_csv(dir + "/oil.csv").at(0);
    // Time and token, then a target and a drawn column for each of three needles: 2 + 3 * 2 = 8.
    ASSERT_EQ(header.size(), 8u);
    EXPECT_EQ(header[2], "Qel_Oil.needle1.target_deg");
    EXPECT_EQ(header[7], "Qel_Oil.needle3.drawn_deg");

    // The pressure falls through 2150, so the log holds both lamp states. Over half a second each
    // frame drops it by about 222: frame 3 reads about 2333 and is dark, frame 4 about 2111 and is
    // lit.
    RunResult light = run_gauge_host({"sweep", module_path("Qel_Oil_Warn"), "--token", "418", "--from", "3000", "--to",
                                      "1000", "--seconds", "0.5", "--set", "364=1", "-o", dir + "/light.gif", "--log",
                                      dir + "/light.csv"});
    ASSERT_EQ(light.exit_code, 0) << light.err;
    const auto lamp = read_csv(dir + "/light.csv");
    // A token given with --set has its own column too, after the swept one.
    EXPECT_EQ(lamp[0], (std::vector<std::string>{"time_s", "418", "364", "Qel_Oil_Warn.lamp"}));
    // Starts at 1 to skip the header. The lamp is lit strictly below 2150, and the expected state
    // is worked out from the pressure logged in the same row.
    for (size_t i = 1; i < lamp.size(); ++i)
        EXPECT_EQ(lamp[i][3], std::stod(lamp[i][1]) < 2150 ? "1" : "0") << "oil pressure " << lamp[i][1];
}

}  // namespace
}  // namespace qel::test
