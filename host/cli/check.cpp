// gauge-host check: does each module keep the host contract? One line per rule, PASS,
// FAIL, SKIP or WARN with what was found (with several modules, each under its name), or
// with --json a JSON array of one object per module, each rule with its verdict and
// message. Exit status 0 only when no rule of any module failed or was skipped (a
// warning does not fail).
#include <cstdio>
#include <iostream>
#include <memory>

#include "host/check/contract_check.h"
#include "host/base/printable_text.h"
#include "host/cli/check_report.h"
#include "host/cli/commands.h"
#include "host/report/report_tree.h"

namespace qel::host::cli {
namespace {

struct CheckArgs {
    std::vector<std::string> modules;
    bool json = false;
};

void run_check(const CheckArgs& args) {
    bool failed = false;
    ReportNode all = ReportNode::array();
    for (const std::string& module : args.modules) {
        const std::vector<RuleResult> results = check_contract(module);
        failed = failed || check_fails(results);
        if (args.json) {
            all.push(check_json(module, results));
            continue;
        }
        if (args.modules.size() > 1)
            std::printf("%s%s\n", &module == &args.modules.front() ? "" : "\n", printable_text(module).c_str());
        std::fputs(check_lines(results).c_str(), stdout);
    }
    if (args.json) {
        all.write_json(std::cout);
        std::cout << '\n';
    }
    std::cout.flush();
    std::fflush(stdout);
    if (failed) throw CLI::RuntimeError(1);
}

}  // namespace

bool check_fails(const std::vector<RuleResult>& results) {
    for (const RuleResult& r : results)
        if (verdict_fails(r.verdict)) return true;
    return false;
}

ReportNode check_json(const std::string& module, const std::vector<RuleResult>& results) {
    ReportNode m = ReportNode::object();
    m.set("module", module);
    m.set("verdict", check_fails(results) ? "FAIL" : "PASS");
    ReportNode& rules = m.set("rules", ReportNode::array());
    for (const RuleResult& r : results) {
        ReportNode& rule = rules.push(ReportNode::object());
        rule.set("rule", r.rule);
        rule.set("verdict", verdict_text(r.verdict));
        rule.set("message", r.detail);
    }
    return m;
}

std::string check_lines(const std::vector<RuleResult>& results, const std::string& indent) {
    std::string text;
    char head[64];
    for (const RuleResult& r : results) {  // a rule's finding may quote the module's own strings
        std::snprintf(head, sizeof head, "%s %-15s ", verdict_text(r.verdict), r.rule.c_str());
        text += indent + head + printable_text(r.detail) + "\n";
    }
    return text;
}

void add_check_command(CLI::App& app) {
    auto args = std::make_shared<CheckArgs>();
    CLI::App* cmd = app.add_subcommand("check", "check that modules keep the host contract (exit status 1 if not)");
    add_modules_argument(cmd, args->modules, "the .gau module files");
    cmd->add_flag("--json", args->json, "print a JSON array: one object per module, each rule with verdict and message");
    on_run(cmd, [args] { run_check(*args); });
}

}  // namespace qel::host::cli
