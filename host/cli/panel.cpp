// gauge-host panel: several gauges side by side on a panel background, all driven from one
// token table (--set) and one set of active failures, each run until its needles settle.
// Gauges keep their own picture size unless --width scales the whole row to that width (the
// gaps stay as given, the gauges share one scale) or --height scales each gauge to that
// height; they stand on one row, centred vertically, with --gap pixels between and around them.
// With --layout FILE the gauges stand where a panel layout file puts them
// (host/panel/panel_layout.h) instead, on its size and background; --width then scales
// the whole panel.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "host/cli/commands.h"
#include "host/cli/gauge_run.h"
#include "host/cli/layout_run.h"
#include "host/draw/panel_picture.h"
#include "host/output/output_file.h"

namespace qel::host::cli {
namespace {

struct PanelArgs {
    std::vector<std::string> modules;
    GaugeInputs inputs;
    int width = 0;
    int height = 0;
    int gap = 16;
    std::optional<uint32_t> background;
    std::string output;
    bool quiet = false;
    std::string layout;
    std::string modules_dir;
    bool height_given = false, gap_given = false;
};

constexpr uint32_t kPanelColour = 0x3a3f44;

struct PlannedGauge {
    std::unique_ptr<GaugeModule> module;
    int width = 0, height = 0;  // as it will be drawn
};

void run_layout_panel(const PanelArgs& args) {
    if (!args.modules.empty()) throw UsageError("give either --layout or module files, not both");
    if (args.height_given || args.gap_given) throw UsageError("--height and --gap are for gauges side by side, not for --layout");
    if (args.output != "-" && !is_device_or_pipe(args.output) && lower_case_extension(args.output) != ".png")
        throw UsageError(args.output + ": panel writes PNG pictures: name a .png file, or - for standard output");
    LaidOutPanel laid_out = load_layout_panel(args.layout, args.modules_dir, args.background);
    scale_panel(laid_out.panel, args.width);
    for (PanelGauge& g : laid_out.panel.gauges)
        in_file(g.entry.module_path, [&] {
            start_module(*g.module, args.inputs);
            g.module->update_until_settled();
            g.module->draw();
        });
    PanelPicture picture(laid_out.panel, laid_out.background_rgb);
    write_png(picture.draw(), args.output);
}

void run_panel(const PanelArgs& args) {
    refuse_binary_on_terminal(args.output);
    if (!args.layout.empty()) return run_layout_panel(args);
    if (args.modules.empty()) throw UsageError("modules: give the .gau module files, or --layout FILE");
    if (args.width > 0 && args.height > 0) throw UsageError("give --width (the whole panel) or --height (each gauge), not both");
    if (args.output != "-" && !is_device_or_pipe(args.output) && lower_case_extension(args.output) != ".png")
        throw UsageError(args.output + ": panel writes PNG pictures: name a .png file, or - for standard output");
    const int64_t gaps = int64_t(args.gap) * int64_t(args.modules.size() + 1);
    if (args.width > 0 && args.width < gaps + int64_t(args.modules.size()))
        throw UsageError("--width " + std::to_string(args.width) + " leaves no room for the gauges between " +
                         std::to_string(args.modules.size() + 1) + " gaps of " + std::to_string(args.gap) + " pixels");

    // Every module is loaded and its size known before anything is drawn.
    std::vector<PlannedGauge> gauges;
    for (const std::string& path : args.modules) {
        PlannedGauge g;
        g.module = start_gauge(path, args.inputs);
        in_file(path, [&] {
            const DecodedBitmap& root = g.module->bitmap(g.module->element_tree().front().header.bitmap_id);
            g.width = root.width;
            g.height = root.height;
            if (args.height > 0) {
                g.width = std::max(1, int(std::lround(double(args.height) * root.width / root.height)));
                g.height = args.height;
            }
        });
        gauges.push_back(std::move(g));
    }
    if (args.width > 0) {
        // One scale for all; the widths rounded on the running total, so that they add up exactly.
        int64_t natural = 0;
        for (const PlannedGauge& g : gauges) natural += g.width;
        const double scale = double(args.width - gaps) / double(natural);
        int64_t before = 0, placed = 0;
        for (PlannedGauge& g : gauges) {
            const int64_t end = std::llround(double(before + g.width) * scale);
            before += g.width;
            const int width = std::max<int64_t>(1, end - placed);
            g.height = std::max(1, int(std::lround(double(g.height) * width / g.width)));
            g.width = width;
            placed = end;
        }
    }
    int64_t width = gaps, height = 0;
    for (const PlannedGauge& g : gauges) {
        width += g.width;
        height = std::max<int64_t>(height, g.height);
    }
    height += 2 * int64_t(args.gap);
    if (width > kMaxPictureSide || height > kMaxPictureSide)
        throw UsageError("the panel would be " + std::to_string(width) + " x " + std::to_string(height) +
                         " pixels; the largest picture is " + std::to_string(kMaxPictureSide) + " x " +
                         std::to_string(kMaxPictureSide));

    const uint32_t colour = args.background.value_or(kPanelColour);
    Raster panel = opaque_raster(int(width), int(height), colour);
    std::set<uint32_t> read;
    int left = args.gap;
    for (size_t i = 0; i < gauges.size(); ++i) {
        PlannedGauge& g = gauges[i];
        const Raster picture = in_file(args.modules[i], [&] {
            g.module->update_until_settled();
            for (uint32_t t : tokens_read(*g.module)) read.insert(t);
            const bool scaled = args.width > 0 || args.height > 0;
            return draw_gauge(*g.module, RenderOptions{scaled ? g.width : 0, std::nullopt});
        });
        place_over(panel, picture, left, args.gap + (int(height) - 2 * args.gap - picture.height) / 2);
        left += picture.width + args.gap;
    }
    std::string list;
    for (uint32_t t : read) list += (list.empty() ? "" : ", ") + std::to_string(t);
    for (const TokenSetting& s : args.inputs.settings)
        if (!read.count(s.token))
            std::fprintf(stderr, "gauge-host: warning: no gauge of the panel reads token %u; they read %s\n", s.token,
                         list.c_str());
    write_png(panel, args.output);
}

}  // namespace

void add_panel_command(CLI::App& app) {
    auto args = std::make_shared<PanelArgs>();
    CLI::App* cmd = app.add_subcommand("panel", "draw several gauges side by side on a panel background");
    add_modules_argument(cmd, args->modules, "the .gau module files, left to right (or --layout)");
    cmd->get_option("modules")->required(false);
    add_layout_options(cmd, args->layout, args->modules_dir);
    add_gauge_inputs(cmd, args->inputs);
    add_width_option(cmd, args->width);
    add_whole_number_option(cmd, "--height", args->height, 1, kMaxPictureSide, "scale each gauge to this height in pixels")
        ->each([args](const std::string&) { args->height_given = true; });
    add_whole_number_option(cmd, "--gap", args->gap, 0, kMaxPictureSide, "pixels between the gauges and around them")
        ->capture_default_str()
        ->each([args](const std::string&) { args->gap_given = true; });
    add_background_option(cmd, args->background);
    add_output_option(cmd, args->output, "a PNG picture (.png)");
    add_quiet_flag(cmd, args->quiet);
    cmd->footer("The panel's default colour is 'panel' (#3a3f44). A panel is at most " +
                std::to_string(kMaxPictureSide) + " x " + std::to_string(kMaxPictureSide) + " pixels.");
    on_run(cmd, [args] { run_panel(*args); });
}

}  // namespace qel::host::cli
