// cli_commands.h - the gauge-host subcommands. Each lives in its own cli_<name>.cpp:
// add_<name>_command registers the subcommand and its options on the app, and the
// callback runs the command. A command reports failure by throwing HostError, which
// main() prints as "gauge-host: <message>" with exit status 1.
#ifndef QEL_HOST_CLI_COMMANDS_H
#define QEL_HOST_CLI_COMMANDS_H

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>
#include <utility>

namespace qel::host::cli {

void add_render_command(CLI::App& app);
void add_inspect_command(CLI::App& app);
void add_check_command(CLI::App& app);
void add_sweep_command(CLI::App& app);
void add_panel_command(CLI::App& app);

// "TOKEN=VALUE" -> (token, value); throws CLI::ValidationError on bad text.
std::pair<uint32_t, double> parse_token_setting(const std::string& text);

}  // namespace qel::host::cli

#endif
