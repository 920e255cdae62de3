// gauge-host inspect on the built modules and on broken copies of one.
#include <gtest/gtest.h>

#include "broken_modules.h"
#include "json_syntax.h"
#include "run_gauge_host.h"
#include "tests/support/module_values.h"

namespace qel::test {
namespace {

// Runs the host's inspect subcommand through run_gauge_host and judges it by exit code, standard
// output and standard error. Sound modules must exit 0 with the expected pieces in the report, as
// text or as JSON that JsonSyntax accepts. Copies with a damaged file structure must exit 1 and
// name the fault, yet still print what can be read, while modules whose code misbehaves still
// inspect normally. The tests share no state, and those that need damaged copies make their own in
// a scratch directory.
TEST(Inspect, ShowsTheRecordsTablesResourcesAndVersionOfEachModule) {
    struct Case {
        const char* module;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"Qel_RPM",
         {"name: Qel_RPM.gau", "kind: needle", "rate_limit: 6", "curve_rows: 8", "point: (270, 156), value: 3000",
          "ProductName: qel_rpm", "token: 390"}},
        {"Qel_Oil", {"failure_key: 20, failure_action: 2", "token: 416", "token: 418", "token: 425"}},
        // The lights' variables are named only by their update routines' lookup_var calls.
        {"Qel_Volts_Warn",
         {"kind: icon", "icon_setting: 1", "draw_flags: 0x00004003 bit0 bit1 bit14", "token: 364", "token: 753",
          "read_by: lookup_var from update_routine"}},
        {"Qel_Oil_Warn", {"draw_flags: 0x00004003", "token: 363", "token: 418", "ProductName: Qel_Oil_Warn"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        RunResult r = run_gauge_host({"inspect", module_path(c.module)});
        // ASSERT leaves the whole test at the first failed run, so the modules after it are not
        // tried; the EXPECTs below let the loop go on.
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // A copy, because the cases are const and the pieces from the module table are appended to
        // it.
        std::vector<std::string> expected = c.expected;
        // And what the table of the modules says each holds.
        for (const ExpectedModule& m : expected_modules()) {
            // The table is keyed by file name with its extension, so "Qel_RPM" has to become
            // "Qel_RPM.gau" to match.
            if (m.file_name != std::string(c.module) + ".gau") continue;
            expected.push_back("gauge_name: " + m.gauge_name);
            expected.push_back("default_size: " + std::to_string(m.default_size));
            expected.push_back("file_version: " + m.version_string + ".0");
            for (const ExpectedBitmap& b : m.bitmaps) {
                expected.push_back("id: " + std::to_string(b.id));
                // One string for all three numbers, so they must stand together in the report and
                // cannot be met by values from different bitmaps.
                expected.push_back("width: " + std::to_string(b.width) + ", height: " + std::to_string(b.height) +
                                   ", row_bytes: " + std::to_string(b.row_bytes));
            }
        }
        // Each piece is sought on its own anywhere in the output, so the order of the report is
        // free and every missing piece is listed in one run.
        for (const std::string& piece : expected) EXPECT_NE(r.out.find(piece), std::string::npos) << piece;
    }
}

TEST(Inspect, GivesEachCalibrationRowItsDirectionFromThePivot) {
    RunResult r = run_gauge_host({"inspect", module_path("Qel_RPM")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The tachometer turns about (150, 150); its 3000 row at (270, 156) lies just below 3 o'clock.
    EXPECT_NE(r.out.find("point: (270, 156), value: 3000, degrees: 0, direction_degrees: 92.86"), std::string::npos) << r.out;
    // Directions run clockwise from 12 o'clock and are negative to the left: (109, 40) is 41 left
    // of and 110 above the pivot, and atan2(-41, 110) is about -20.4 degrees. The piece ends
    // there, so further digits may follow.
    EXPECT_NE(r.out.find("point: (109, 40), value: 1500, degrees: 0, direction_degrees: -20.4"), std::string::npos);
}

TEST(Inspect, JsonHoldsTheSameReport) {
    for (const char* module : {"Qel_Volts_Warn", "Qel_Oil_Warn", "Qel_RPM"}) {
        RunResult other = run_gauge_host({"inspect", module_path(module), "--json"});
        EXPECT_TRUE(JsonSyntax(other.out).valid()) << module;
    }
    RunResult r = run_gauge_host({"inspect", module_path("Qel_Oil"), "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(JsonSyntax(r.out).valid()) << r.out;
    // Half of the report leaves its outermost bracket open, which the checker must refuse.
    EXPECT_FALSE(JsonSyntax(r.out.substr(0, r.out.size() / 2)).valid());  // the check can fail
    // The comma after 7 ends the number, so a value such as 70 does not match.
    for (const char* piece : {"\"gauge_name\": \"Qel_Oil\"", "\"curve_rows\": 9", "\"value\": 7,", "\"token\": 425",
                              "\"FileVersion\": \"2.1.0\"", "\"failures\": [\n"})
        EXPECT_NE(r.out.find(piece), std::string::npos) << piece;
    // Full precision in JSON: the oil temperature needle's 0 row direction.
    EXPECT_NE(r.out.find("\"direction_degrees\": -89.534190917235"), std::string::npos);
}

TEST(Inspect, NamesWhatIsWrongInABrokenFileAndFails) {
    const std::string dir = scratch_dir();
    for (const BrokenModule& broken : make_broken_modules(module_path("Qel_RPM"), dir)) {
        SCOPED_TRACE(broken.fault);
        RunResult r = run_gauge_host({"inspect", broken.path});
        // Exactly 1, where the missing-file test below accepts any non-zero code.
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find(broken.expected), std::string::npos) << r.err;
        // The message must carry the path as well as the fault, so that a user can tell which file
        // it is about.
        EXPECT_NE(r.err.find(broken.path), std::string::npos) << r.err;
    }
}

TEST(Inspect, StillShowsTheReadablePartsOfAModuleWithABadPointer) {
    const std::string dir = scratch_dir();
    for (const BrokenModule& broken : make_broken_modules(module_path("Qel_RPM"), dir)) {
        // Picks one copy by its description, which must match the text from make_broken_modules
        // word for word, since only an exact match runs the checks below.
        if (broken.fault != "a record pointer outside the image") continue;
        RunResult r = run_gauge_host({"inspect", broken.path});
        EXPECT_NE(r.out.find("gauge_name: qel_rpm"), std::string::npos);  // the header reads before the tree
        // Sought in standard output, not standard error: the report itself has to say why the
        // records are absent.
        EXPECT_NE(r.out.find("lie outside the module image"), std::string::npos);
        // Present only if reading goes on to the version strings after the bad pointer was met.
        EXPECT_NE(r.out.find("ProductName: qel_rpm"), std::string::npos);
    }
}

// Inspecting reads; judging the code is check's business. Even a module whose update
// routine never returns is inspected, with a note where its variables would be.
TEST(Inspect, ReadsFaultyModulesWhoseCodeIsBroken) {
    for (const char* fault : {"stack", "write", "endless", "control_word", "cmov", "table"}) {
        SCOPED_TRACE(fault);
        RunResult r = run_gauge_host({"inspect", faulty_module_path(fault), "--json"});
        // Exit 0 here, unlike the broken files above, because only the code of these modules is at
        // fault.
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(JsonSyntax(r.out).valid());
        EXPECT_NE(r.out.find("\"gauge_name\": \"faulty\""), std::string::npos);
    }
    // Run again without --json, since the note is looked for in the text form of the report.
    RunResult endless = run_gauge_host({"inspect", faulty_module_path("endless")});
    EXPECT_NE(endless.out.find("note: running the update routine to find its variables"), std::string::npos) << endless.out;
}

TEST(Inspect, RefusesAMissingFile) {
    RunResult r = run_gauge_host({"inspect", "/nonexistent/Qel_None.gau"});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find("/nonexistent/Qel_None.gau"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace qel::test
