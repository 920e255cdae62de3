// gauge-host: the stand-in panel host on the command line.
//
// Exit status: 0 done; 1 a module failed (check, inspect) or a module or file could not
// be read or written; 2 a usage error (unknown command or option, a bad or missing value).
// Every message is "gauge-host: FILE: what, where" on standard error; usage errors end
// with the command's --help.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "host/cli/command_docs.h"
#include "host/cli/commands.h"
#include "host/cli/message.h"
#include "host/cli/options.h"
#include "host/cli/version.h"
#include "host/cli/parse_errors.h"
#include "host/base/host_error.h"
#include "host/panel/panel_layout.h"
#include "host/base/join.h"
#include "host/base/edit_distance.h"

namespace {

using qel::host::edit_distance;
using qel::host::cli::tell;
using qel::host::cli::UsageError;

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;


// "; did you mean 'render'?" for the closest name within a few edits, or "".
std::string did_you_mean(const std::string& given, const std::vector<std::string>& names) {
    std::string best;
    size_t best_distance = std::max<size_t>(2, given.size() / 3) + 1;
    for (const std::string& name : names) {
        const size_t d = edit_distance(given, name);
        if (d < best_distance) best_distance = d, best = name;
    }
    return best.empty() ? "" : "; did you mean '" + best + "'?";
}

std::vector<std::string> command_names(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) names.push_back(sub->get_name());
    return names;
}

std::vector<std::string> option_names(const CLI::App& command) {
    std::vector<std::string> names;
    for (const CLI::Option* opt : command.get_options()) {
        for (const std::string& l : opt->get_lnames()) names.push_back("--" + l);
        for (const std::string& s : opt->get_snames()) names.push_back("-" + s);
    }
    return names;
}

int usage_error(const std::string& message, const std::string& command) {
    tell("gauge-host: " + message);
    std::fprintf(stderr, "(see 'gauge-host %s--help')\n", command.empty() ? "" : (command + " ").c_str());
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"gauge-host: load gauge modules (.gau), drive them and draw them.\n"
                 "Exit status: 0 done, 1 a module failed or a file could not be read or written, 2 a usage error."};
    app.require_subcommand(1);
    app.set_version_flag("--version", qel::host::cli::version_text);
    qel::host::cli::add_render_command(app);
    qel::host::cli::add_inspect_command(app);
    qel::host::cli::add_check_command(app);
    qel::host::cli::add_sweep_command(app);
    qel::host::cli::add_panel_command(app);
    qel::host::cli::add_marks_command(app);
    qel::host::cli::add_play_command(app);
    qel::host::cli::add_serve_command(app);

    // The build writes the man pages and completions from these same commands (hidden from --help).
    if (argc == 3 && std::string(argv[1]) == "--generate-docs") try {
        qel::host::cli::write_command_docs(app, argv[2]);
        return 0;
    } catch (const qel::host::HostError& e) {
        tell(std::string("gauge-host: ") + e.what());
        return kExitFailed;
    }
    if (argc < 2) {
        return usage_error("no command given; the commands are " + qel::host::join(command_names(app), ", "), "");
    }
    // "gauge-host help render" is "gauge-host render --help"; "gauge-host help" the overview.
    std::vector<char*> help_argv;
    if (std::string(argv[1]) == "help" && argc <= 3) {
        help_argv = {argv[0], argc == 3 ? argv[2] : const_cast<char*>("--help")};
        if (argc == 3) help_argv.push_back(const_cast<char*>("--help"));
        argc = int(help_argv.size());
        argv = help_argv.data();
    }
    // An unknown command would otherwise read as "a subcommand is required".
    if (argv[1][0] != '-') {
        const std::vector<std::string> names = command_names(app);
        if (std::find(names.begin(), names.end(), argv[1]) == names.end())
            return usage_error(std::string("unknown command '") + argv[1] + "'" + did_you_mean(argv[1], names), "");
    }

    CLI::App* command = nullptr;
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ExtrasError&) {
        std::vector<CLI::App*> given = app.get_subcommands();
        CLI::App* where = given.empty() ? &app : given.front();
        std::vector<std::string> extras = where->remaining();
        if (extras.empty()) extras = app.remaining();
        const std::string first = extras.empty() ? "?" : extras.front();
        const std::string name = given.empty() ? "" : where->get_name();
        if (!first.empty() && first[0] == '-')
            return usage_error("unknown option '" + first + "'" + did_you_mean(first, option_names(*where)), name);
        return usage_error("unexpected argument '" + first + "'", name);
    } catch (const CLI::ParseError& e) {
        std::vector<CLI::App*> given = app.get_subcommands();
        return usage_error(qel::host::cli::parse_error_text(e, given.empty() ? nullptr : given.front()),
                           given.empty() ? "" : given.front()->get_name());
    }
    for (CLI::App* sub : app.get_subcommands()) command = sub;

    try {
        if (const auto* run = command ? qel::host::cli::run_of(command) : nullptr) (*run)();
    } catch (const CLI::RuntimeError& e) {  // a command's own exit status (check: a rule failed)
        return e.get_exit_code();
    } catch (const UsageError& e) {
        return usage_error(e.what(), command->get_name());
    } catch (const qel::host::LayoutError& e) {  // every mistake of a panel layout, one a line
        for (const std::string& problem : e.problems()) tell("gauge-host: " + problem);
        return kExitFailed;
    } catch (const qel::host::HostError& e) {
        tell(std::string("gauge-host: ") + e.what());
        return kExitFailed;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "gauge-host: out of memory\n");
        return kExitFailed;
    } catch (const std::exception& e) {
        tell(std::string("gauge-host: ") + e.what());
        return kExitFailed;
    }
    // Standard output is an output too: a full disk under a redirection is an error, not a silent loss.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "gauge-host: standard output: cannot write: %s\n", std::strerror(errno));
        return kExitFailed;
    }
    return 0;
}
