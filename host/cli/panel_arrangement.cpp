#include "host/cli/panel_arrangement.h"

#include <stdexcept>

namespace qel::host::cli {

void add_panel_arguments(CLI::App* command, PanelArgs& args, PanelSizing sizing) {
    command->add_option("modules", args.modules, "the .gau module files, left to right (or --layout)");
    command->add_option("--layout", args.layout, "a panel layout file (INI) in place of the module files");
    command->add_option("--modules", args.modules_dir, "folder of the layout's modules (default: the layout's folder)")
        ->type_name("DIR");
    add_background_option(command, args.background);
    if (sizing == PanelSizing::none) return;
    add_whole_number_option(command, "--width", args.width, 1, kMaxPictureSide,
                            "scale the panel to this width in pixels (side by side: the gaps stay, the gauges share "
                            "one scale)");
    if (sizing != PanelSizing::width_and_row) return;
    PanelArgs* a = &args;
    add_whole_number_option(command, "--height", args.row.height, 1, kMaxPictureSide,
                            "scale each gauge to this height in pixels")
        ->each([a](const std::string&) { a->height_given = true; });
    add_whole_number_option(command, "--gap", args.row.gap, 0, kMaxPictureSide, "pixels between the gauges and around them")
        ->capture_default_str()
        ->each([a](const std::string&) { a->gap_given = true; });
}

void check_panel_arguments(const PanelArgs& args) {
    if (args.layout.empty() && args.modules.empty()) throw UsageError("give the .gau module files, or --layout FILE");
    if (!args.layout.empty() && !args.modules.empty()) throw UsageError("give either --layout or module files, not both");
    if (args.layout.empty() && !args.modules_dir.empty()) throw UsageError("--modules is the folder of --layout's modules");
    // With a layout the remaining checks do not apply, as they concern a row. --width is still
    // allowed.
    if (!args.layout.empty()) {
        if (args.height_given || args.gap_given)
            throw UsageError("--height and --gap are for gauges side by side, not for --layout");
        return;
    }
    if (args.width > 0 && args.row.height > 0)
        throw UsageError("give --width (the whole panel) or --height (each gauge), not both");
    // --width is kept outside `row`, so a copy is completed with it before the room is worked out.
    SideBySide row = args.row;
    row.width = args.width;
    // The room has to be at least the number of gauges: for three modules, 3 passes and 2 is
    // refused. The message then counts four gaps, because one stands at each end as well. The
    // count is made signed so that a negative room would not compare as a huge number.
    if (row.width > 0 && room_for_gauges(row, args.modules.size()) < int64_t(args.modules.size()))
        throw UsageError("--width " + std::to_string(row.width) + " leaves no room for the gauges between " +
                         std::to_string(args.modules.size() + 1) + " gaps of " + std::to_string(row.gap) + " pixels");
}

ArrangedPanel arrange_panel(const PanelArgs& args, const LoadOptions& options) {
    check_panel_arguments(args);
    ArrangedPanel out;
    if (!args.layout.empty()) {
        auto check_colour = [](const std::string& colour) {
            try {
                parse_colour(colour);
            } catch (const std::invalid_argument& e) {
                throw HostError(e.what());
            }
        };
        if (!args.modules_dir.empty()) require_readable_folder(args.modules_dir);
        out.panel = load_panel(args.layout, args.modules_dir, check_colour, options);
        scale_panel(out.panel, args.width);
        out.background_rgb = args.background.value_or(parse_colour(out.panel.layout.background.value_or("panel")));
        out.layout = args.layout;
        out.source = args.layout;
        return out;
    }
    SideBySide row = args.row;
    row.width = args.width;
    try {
        out.panel = side_by_side_panel(args.modules, row, options);
    } catch (const OversizedPanel& e) {
        throw UsageError(e.what());
    }
    out.background_rgb = args.background.value_or(parse_colour("panel"));
    out.source = "the modules";
    return out;
}

std::vector<NamedPath> panel_inputs(const PanelArgs& args) {
    std::vector<NamedPath> inputs;
    if (!args.layout.empty()) inputs.push_back({args.layout, "the layout"});
    for (const std::string& m : args.modules) inputs.push_back({m, "the module"});
    return inputs;
}

// For a layout the module paths are known only once it has been loaded, so run_panel compares
// outputs with inputs a second time using this list, before it writes the picture.
std::vector<NamedPath> panel_inputs(const ArrangedPanel& arranged) {
    std::vector<NamedPath> inputs;
    if (!arranged.layout.empty()) inputs.push_back({arranged.layout, "the layout"});
    for (const PanelGauge& g : arranged.panel.gauges) inputs.push_back({g.entry.module_path, "the module"});
    return inputs;
}

}  // namespace qel::host::cli
