// layout_run.h - a panel layout file as the commands that take --layout use it: read,
// its modules loaded, its background colour settled (the command line's --background, if
// given, over the file's background=, over "panel").
#ifndef QEL_HOST_CLI_LAYOUT_RUN_H
#define QEL_HOST_CLI_LAYOUT_RUN_H

#include <cstdint>
#include <optional>
#include <string>

#include "host/panel/panel_layout.h"

namespace qel::host::cli {

struct LaidOutPanel {
    Panel panel;
    uint32_t background_rgb = 0;
};

// `background`: the command line's --background, if given.
LaidOutPanel load_layout_panel(const std::string& layout_path, const std::string& modules_dir,
                               std::optional<uint32_t> background);

}  // namespace qel::host::cli

#endif
