// gauge-host render: install, initialize, update until the needles settle (or after N
// updates), draw, and write the picture as PNG.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "host/draw/calibration_overlay.h"
#include "host/cli/commands.h"
#include "host/cli/gauge_run.h"
#include "host/panel/gauge_module.h"
#include "host/draw/renderer.h"

namespace qel::host::cli {

std::pair<uint32_t, double> parse_token_setting(const std::string& text) {
    size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == text.size())
        throw CLI::ValidationError("--set", "expected TOKEN=VALUE, got '" + text + "'");
    char* end = nullptr;
    unsigned long token = std::strtoul(text.c_str(), &end, 0);
    if (end != text.c_str() + eq) throw CLI::ValidationError("--set", "bad token id in '" + text + "'");
    double value = std::strtod(text.c_str() + eq + 1, &end);
    if (*end != '\0') throw CLI::ValidationError("--set", "bad value in '" + text + "'");
    return {uint32_t(token), value};
}

namespace {

struct RenderArgs {
    std::string module;
    std::vector<std::string> settings;
    std::vector<uint32_t> failures;
    int updates = 0;
    int width = 0;
    std::string output;
    std::string base;
    std::string background;
    bool overlay = false;
};

void run_render(const RenderArgs& args) {
    LoadOptions options;
    if (!args.base.empty()) options.base = uint32_t(std::strtoul(args.base.c_str(), nullptr, 0));
    auto module = start_gauge(args.module, args.settings, args.failures, options);
    PanelServices& services = module->services();
    if (args.updates > 0) {
        // Stop early once the needles stand still; a small N shows them on their way.
        for (int i = 0; i < args.updates; ++i) {
            services.clear_moved();
            module->update();
            if (!services.last_update_moved()) break;
        }
    } else {
        module->update_until_settled();
    }
    RenderOptions render_options{args.width, std::nullopt};
    if (!args.background.empty()) render_options.background_rgb = parse_colour(args.background);
    Raster raster = draw_gauge(*module, render_options);
    if (args.overlay) {
        const std::vector<ElementNode> tree = module->element_tree();
        draw_calibration_overlay(raster, module->bitmap(tree.front().header.bitmap_id).width, tree);
    }
    write_png(raster, args.output);
}

}  // namespace

void add_render_command(CLI::App& app) {
    auto args = std::make_shared<RenderArgs>();
    CLI::App* cmd = app.add_subcommand("render", "draw a gauge at given token values to a PNG file");
    cmd->add_option("module", args->module, "the .gau module file")->required()->check(CLI::ExistingFile);
    cmd->add_option("--set", args->settings, "token value, TOKEN=VALUE (repeatable)");
    cmd->add_option("--fail", args->failures, "activate failure KEY (repeatable)");
    cmd->add_option("--updates", args->updates, "at most N updates (default: until the needles settle, at most 1000)");
    cmd->add_option("--width", args->width, "scale the picture to this width in pixels");
    cmd->add_option("--base", args->base, "load the module at this base address (relocating it)");
    cmd->add_option("--background", args->background, "colour behind transparent parts, #rrggbb or a name");
    cmd->add_flag("--overlay", args->overlay, "draw each calibration row: a line from the needle's pivot, a dot on its point");
    cmd->add_option("-o,--output", args->output, "the PNG file to write")->required();
    cmd->callback([args] { run_render(*args); });
}

}  // namespace qel::host::cli
