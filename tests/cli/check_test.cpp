// gauge-host check on the built modules, on broken copies, and on faulty modules built
// with the cross compiler that each break one rule.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "broken_modules.h"
#include "run_gauge_host.h"

namespace qel::test {
namespace {

// The verdict line of `rule` in a check report, or "" if there is none.
std::string rule_line(const std::string& report, const std::string& rule) {
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        // Splits on whitespace and compares the whole second word, so a line whose detail merely
        // mentions the rule is passed over. A blank line leaves name empty and matches no rule.
        std::istringstream words(line);
        std::string verdict, name;
        words >> verdict >> name;
        if (name == rule) return line;
    }
    return "";
}

// Each entry must equal the second word of its report line. The order carries no meaning, as rules
// are looked up by name. A rule added here must pass for every built module, and for each faulty
// module that breaks a different rule.
const char* const kRules[] = {"file", "no-imports", "exports", "relocations", "resources", "records",
                              "calibration", "lifecycle", "writes", "value-callbacks", "pentium"};

TEST(Check, PassesEveryRuleForTheFourModules) {
    for (const char* module : kModuleNames) {
        SCOPED_TRACE(module);
        RunResult r = run_gauge_host({"check", module_path(module)});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        // A rule without a line yields an empty string, whose substr(0, 5) is empty too, so a
        // dropped rule fails as a mismatch instead of throwing.
        for (const char* rule : kRules) EXPECT_EQ(rule_line(r.out, rule).substr(0, 5), "PASS ") << rule << "\n" << r.out;
    }
}

// Reads the details on the rule lines, so rewording them in the check breaks this test even when
// the verdicts stay the same.
TEST(Check, SaysWhatTheLightsUpdateRoutinesMayDo) {
    RunResult r = run_gauge_host({"check", module_path("Qel_Oil_Warn")});
    EXPECT_NE(rule_line(r.out, "lifecycle").find("own update routine calls only lookup_var"), std::string::npos) << r.out;
    EXPECT_NE(rule_line(r.out, "writes").find("DRAW_HIDDEN"), std::string::npos);
    RunResult oil = run_gauge_host({"check", module_path("Qel_Oil")});
    EXPECT_NE(rule_line(oil.out, "value-callbacks").find("3 callbacks"), std::string::npos) << oil.out;
}

TEST(Check, FailsTheRuleThatAFaultyModuleBreaks) {
    struct Case {
        const char* fault;
        const char* rule;
        const char* detail;  // a piece of the FAIL line
    };
    const Case cases[] = {
        {"stack", "lifecycle", "generate_routine"},
        {"write", "writes", "a standard routine writes nothing"},
        {"endless", "lifecycle", "update_routine"},
        {"control_word", "value-callbacks", "returned with 007f"},
        {"cmov", "pentium", "cmov"},
        {"table", "calibration", "same value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        RunResult r = run_gauge_host({"check", faulty_module_path(c.fault)});
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        // The detail is looked for in the broken rule's own line, so the same words under another
        // rule do not count.
        const std::string line = rule_line(r.out, c.rule);
        EXPECT_EQ(line.substr(0, 5), "FAIL ") << r.out;
        EXPECT_NE(line.find(c.detail), std::string::npos) << line;
        // Only the broken rule fails; the rest of the faulty module is sound.
        for (const char* rule : kRules)
            if (std::string(rule) != c.rule) EXPECT_EQ(rule_line(r.out, rule).substr(0, 5), "PASS ") << rule << "\n" << r.out;
    }
}

// The map's keys must equal the fault strings set in make_broken_modules, because at() throws for
// a fault without an entry and the test fails. For the truncated copy the map gives the file rule,
// whose line must begin with FAIL and contain "runs past the end". The other rules' lines are not
// examined here.
TEST(Check, NamesTheRuleABrokenFileBreaks) {
    const std::map<std::string, std::string> rule_of = {
        {"not a PE", "file"},         {"truncated", "file"},       {"wrong machine", "file"},
        {"an import", "no-imports"},  {"a missing export", "exports"},
        {"a record pointer outside the image", "records"}};
    const std::string dir = scratch_dir();
    for (const BrokenModule& broken : make_broken_modules(module_path("Qel_RPM"), dir)) {
        SCOPED_TRACE(broken.fault);
        RunResult r = run_gauge_host({"check", broken.path});
        EXPECT_EQ(r.exit_code, 1);
        const std::string line = rule_line(r.out, rule_of.at(broken.fault));
        EXPECT_EQ(line.substr(0, 5), "FAIL ") << r.out;
        EXPECT_NE(line.find(broken.expected), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace qel::test
