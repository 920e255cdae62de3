// gauge-host inspect: what a module holds, read from the file without running its code.
// Text for people by default, JSON with --json; the same report either way. Parts that
// cannot be read are shown as errors in place, and then the exit status is 1. With --json
// numbers are JSON numbers (addresses too), a flag word is {"value", "names"}, and a file
// that cannot be read at all gives {"file": ..., "error": {"message": ...}}.
#include <cstdio>
#include <iostream>
#include <memory>

#include "host/base/printable_text.h"
#include "host/cli/commands.h"
#include "host/report/inspect_report.h"

namespace qel::host::cli {
namespace {

struct InspectArgs {
    std::string module;
    bool json = false;
};

void run_inspect(const InspectArgs& args) {
    ReportNode report;
    try {
        report = inspect_module(args.module);
    } catch (const HostError& e) {
        // Not even the file could be read: scripts still get an object to look at.
        if (args.json) {
            ReportNode failed = ReportNode::object();
            failed.set("file", args.module);
            ReportNode& error = failed.set("error", ReportNode::object());
            error.set("message", e.what());
            failed.write_json(std::cout);
            std::cout << '\n';
            std::cout.flush();
        }
        throw;
    }
    if (args.json) {
        report.write_json(std::cout);
        std::cout << '\n';
    } else {
        report.write_text(std::cout);
    }
    std::cout.flush();
    const std::vector<std::string> errors = report_errors(report);
    if (!errors.empty()) {
        std::fprintf(stderr, "gauge-host: %s: %zu part(s) of the module could not be read; first: %s\n",
                     printable_text(args.module).c_str(), errors.size(), printable_text(errors.front()).c_str());
        throw CLI::RuntimeError(1);
    }
}

}  // namespace

void add_inspect_command(CLI::App& app) {
    auto args = std::make_shared<InspectArgs>();
    CLI::App* cmd = app.add_subcommand("inspect", "show what a gauge module holds: exports, records, tables, resources");
    add_module_argument(cmd, args->module);
    cmd->add_flag("--json", args->json, "print the report as JSON");
    on_run(cmd, [args] { run_inspect(*args); });
}

}  // namespace qel::host::cli
