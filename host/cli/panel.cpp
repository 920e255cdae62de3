// gauge-host panel: several gauges on a panel background, all driven from one token table
// (--set) and one set of active failures, each run until its needles settle, and drawn as
// `play` and `serve` draw them (host/draw/panel_picture.h). Where they stand, side by side
// (--width, --height, --gap) or from --layout FILE: host/cli/panel_arrangement.h.
#include <cstdio>
#include <memory>
#include <set>

#include "host/cli/commands.h"
#include "host/cli/gauge_run.h"
#include "host/cli/panel_arrangement.h"
#include "host/draw/panel_picture.h"
#include "host/output/output_file.h"

namespace qel::host::cli {
namespace {

struct PanelCommandArgs {
    PanelArgs panel;
    GaugeInputs inputs;
    std::string output;
    bool quiet = false;
};

void run_panel(const PanelCommandArgs& args) {
    check_panel_arguments(args.panel);
    refuse_output({args.output, "-o"}, {".png", "panel writes PNG pictures"}, panel_inputs(args.panel));

    // Every module is loaded and placed before any is started or drawn.
    ArrangedPanel arranged = arrange_panel(args.panel);
    refuse_clashing_outputs(panel_inputs(arranged), {{args.output, "-o"}});
    std::set<uint32_t> read, listed;
    for (PanelGauge& g : arranged.panel.gauges)
        in_file(g.entry.module_path, [&] {
            start_module(*g.module, args.inputs);
            g.module->update_until_settled();
            read.merge(tokens_read(*g.module));
            listed.merge(failure_keys(*g.module));
            g.module->draw();
        });
    warn_unused_inputs(given_inputs(args.inputs), read, listed);
    for (PanelGauge& g : arranged.panel.gauges)
        in_file(g.entry.module_path, [&] { warn_far_outside_dials(*g.module, args.inputs, g.entry.module_path); });
    PanelPicture picture(arranged.panel, arranged.background_rgb);
    write_png(picture.draw(), args.output);
}

}  // namespace

void add_panel_command(CLI::App& app) {
    auto args = std::make_shared<PanelCommandArgs>();
    CLI::App* cmd = app.add_subcommand("panel", "draw several gauges side by side on a panel background");
    add_panel_arguments(cmd, args->panel, PanelSizing::width_and_row);
    add_gauge_inputs(cmd, args->inputs);
    add_output_option(cmd, args->output, "a PNG picture (.png)");
    add_quiet_flag(cmd, args->quiet);
    char colour[8];
    std::snprintf(colour, sizeof colour, "#%06x", unsigned(kPanelColour));
    cmd->footer("The panel's default colour is 'panel' (" + std::string(colour) + "). A panel is at most " +
                std::to_string(kMaxPictureSide) + " x " + std::to_string(kMaxPictureSide) + " pixels.");
    on_run(cmd, [args] { run_panel(*args); });
}

}  // namespace qel::host::cli
