// gauge-host panel: several gauges side by side on a panel background, all driven from one
// token table (--set) and one set of active failures, each run until its needles settle.
// Gauges keep their own picture size unless --height scales each to that height; they
// stand on one row, centred vertically, with --gap pixels between them and around them.
#include <algorithm>
#include <cmath>
#include <memory>

#include "host/cli/commands.h"
#include "host/cli/gauge_run.h"

namespace qel::host::cli {
namespace {

struct PanelArgs {
    std::vector<std::string> modules;
    std::vector<std::string> settings;
    std::vector<uint32_t> failures;
    int height = 0;
    int gap = 16;
    std::string background = "panel";
    std::string output;
};

// Straight-alpha "over" onto an opaque panel.
void place(Raster& panel, const Raster& gauge, int left, int top) {
    for (int y = 0; y < gauge.height; ++y)
        for (int x = 0; x < gauge.width; ++x) {
            const uint8_t* s = gauge.at(x, y);
            uint8_t* d = &panel.rgba[(size_t(top + y) * panel.width + left + x) * 4];
            const uint32_t a = s[3];
            for (int c = 0; c < 3; ++c) d[c] = uint8_t((s[c] * a + d[c] * (255 - a) + 127) / 255);
        }
}

void run_panel(const PanelArgs& args) {
    if (args.gap < 0) throw HostError("--gap must not be negative, got " + std::to_string(args.gap));
    const uint32_t colour = parse_colour(args.background);
    std::vector<Raster> gauges;
    for (const std::string& path : args.modules) {
        auto module = start_gauge(path, args.settings, args.failures);
        module->update_until_settled();
        RenderOptions options;
        if (args.height > 0) {
            const DecodedBitmap& root = module->bitmap(module->element_tree().front().header.bitmap_id);
            options.width = std::max(1, int(std::lround(double(args.height) * root.width / root.height)));
        }
        gauges.push_back(draw_gauge(*module, options));
    }
    int width = args.gap, height = 0;
    for (const Raster& g : gauges) {
        width += g.width + args.gap;
        height = std::max(height, g.height);
    }
    height += 2 * args.gap;
    Raster panel{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
    for (size_t i = 0; i < panel.rgba.size(); i += 4) {
        panel.rgba[i] = uint8_t(colour >> 16);
        panel.rgba[i + 1] = uint8_t(colour >> 8);
        panel.rgba[i + 2] = uint8_t(colour);
        panel.rgba[i + 3] = 255;
    }
    int left = args.gap;
    for (const Raster& g : gauges) {
        place(panel, g, left, args.gap + (height - 2 * args.gap - g.height) / 2);
        left += g.width + args.gap;
    }
    write_png(panel, args.output);
}

}  // namespace

void add_panel_command(CLI::App& app) {
    auto args = std::make_shared<PanelArgs>();
    CLI::App* cmd = app.add_subcommand("panel", "draw several gauges side by side on a panel background");
    cmd->add_option("modules", args->modules, "the .gau module files, left to right")->required()->check(CLI::ExistingFile);
    cmd->add_option("--set", args->settings, "token value for every gauge, TOKEN=VALUE (repeatable)");
    cmd->add_option("--fail", args->failures, "activate failure KEY in every gauge (repeatable)");
    cmd->add_option("--height", args->height, "scale each gauge to this height in pixels");
    cmd->add_option("--gap", args->gap, "pixels between the gauges and around them")->capture_default_str();
    cmd->add_option("--background", args->background, "panel colour, #rrggbb or a name")->capture_default_str();
    cmd->add_option("-o,--output", args->output, "the PNG file to write")->required();
    cmd->callback([args] { run_panel(*args); });
}

}  // namespace qel::host::cli
