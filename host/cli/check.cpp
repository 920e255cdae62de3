// gauge-host check: does a module keep the host contract? One line per rule, PASS,
// FAIL or SKIP with what was found, and exit status 0 only when no rule failed.
#include <cstdio>
#include <memory>

#include "host/cli/commands.h"
#include "host/check/contract_check.h"

namespace qel::host::cli {
namespace {

void run_check(const std::string& module) {
    bool failed = false;
    for (const RuleResult& r : check_contract(module)) {
        std::printf("%s %-15s %s\n", verdict_text(r.verdict), r.rule.c_str(), r.detail.c_str());
        failed = failed || r.verdict != Verdict::pass;
    }
    std::fflush(stdout);
    if (failed) throw CLI::RuntimeError(1);
}

}  // namespace

void add_check_command(CLI::App& app) {
    auto module = std::make_shared<std::string>();
    CLI::App* cmd = app.add_subcommand("check", "check that a module keeps the host contract (exit status 1 if not)");
    cmd->add_option("module", *module, "the .gau module file")->required()->check(CLI::ExistingFile);
    cmd->callback([module] { run_check(*module); });
}

}  // namespace qel::host::cli
