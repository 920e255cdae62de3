// panel_arrangement.h - where the gauges of `panel`, `play` and `serve` stand: the module
// files of the command line side by side (host/panel/side_by_side.h), or --layout FILE with
// its modules from --modules DIR (host/panel/panel_layout.h); and the panel's colour (the
// command line's --background, over the layout's background=, over "panel").
//
// The three commands register these options here and resolve them here, so that a mistake
// gets one message whichever command it was made in (usage errors, exit status 2), and a
// side-by-side panel is arranged by one function whichever command draws it.
// Not done here: starting the gauges (the modules come back loaded, not installed).
#ifndef QEL_HOST_CLI_PANEL_ARRANGEMENT_H
#define QEL_HOST_CLI_PANEL_ARRANGEMENT_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/cli/options.h"
#include "host/panel/panel_layout.h"
#include "host/panel/side_by_side.h"

namespace qel::host::cli {

struct PanelArgs {
    std::vector<std::string> modules;  // left to right
    std::string layout, modules_dir;
    std::optional<uint32_t> background;
    int width = 0;                     // --width: the whole panel (0: as arranged)
    SideBySide row;                    // --gap and --height (row.width is --width)
    bool height_given = false, gap_given = false;
};

// Which of the panel's size options a command offers besides the module files, --layout,
// --modules and --background.
enum class PanelSizing {
    none,            // serve: the page scales the frame
    width,           // play: --width
    width_and_row,   // panel: --width, --height, --gap
};

void add_panel_arguments(CLI::App* command, PanelArgs& args, PanelSizing sizing);

// The command line alone, before any file is read: a UsageError for options that do not fit.
void check_panel_arguments(const PanelArgs& args);

struct ArrangedPanel {
    Panel panel;
    uint32_t background_rgb = 0;
    std::string layout;  // the layout file; empty when the gauges stand side by side
    std::string source;  // what the gauges come from, for messages: the layout file, or "the modules"
};

// Checks the arguments, reads the layout or loads the modules (by `options`), and places the
// gauges; a panel larger than kMaxPictureSide is a UsageError.
ArrangedPanel arrange_panel(const PanelArgs& args, const LoadOptions& options = {});

// The files the command line names (the layout or the module files), to check the outputs
// against before anything is read; and the files the panel was read from (the layout, every
// module, the layout's too), to check them against once it is arranged.
std::vector<NamedPath> panel_inputs(const PanelArgs& args);
std::vector<NamedPath> panel_inputs(const ArrangedPanel& arranged);

}  // namespace qel::host::cli

#endif
