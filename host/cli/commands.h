// commands.h - the gauge-host subcommands. Each lives in its own file (render.cpp, ...):
// add_<name>_command registers the subcommand and its options on the app and hands its
// run function to on_run (options.h), which main() calls once the whole command line has
// been checked. A command reports a failing module or file by throwing HostError (exit
// status 1), a bad combination of options by throwing UsageError (exit status 2).
#ifndef QEL_HOST_CLI_COMMANDS_H
#define QEL_HOST_CLI_COMMANDS_H

#include <CLI/CLI.hpp>

#include "host/cli/options.h"

namespace qel::host::cli {

void add_render_command(CLI::App& app);
void add_inspect_command(CLI::App& app);
void add_check_command(CLI::App& app);
void add_sweep_command(CLI::App& app);
void add_panel_command(CLI::App& app);
void add_marks_command(CLI::App& app);
void add_play_command(CLI::App& app);
void add_serve_command(CLI::App& app);

}  // namespace qel::host::cli

#endif
