// gauge-host: the stand-in panel host on the command line.
#include <cstdio>

#include "host/cli/commands.h"
#include "host/format/host_error.h"

int main(int argc, char** argv) {
    CLI::App app{"gauge-host: load gauge modules (.gau), drive them and draw them"};
    app.require_subcommand(1);
    qel::host::cli::add_render_command(app);
    qel::host::cli::add_inspect_command(app);
    qel::host::cli::add_check_command(app);
    qel::host::cli::add_sweep_command(app);
    qel::host::cli::add_panel_command(app);
    try {
        app.parse(argc, argv);
    } catch (const CLI::Error& e) {  // parse errors, and a command's exit status (CLI::RuntimeError)
        return app.exit(e);
    } catch (const qel::host::HostError& e) {
        std::fprintf(stderr, "gauge-host: %s\n", e.what());
        return 1;
    }
    return 0;
}
