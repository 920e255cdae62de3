/*
 * Loads a panel layout with its colours checked along the way, then settles one background colour
 * beside the panel.
 */
#include "host/cli/layout_run.h"

#include <stdexcept>

#include "host/cli/options.h"

namespace qel::host::cli {

LaidOutPanel load_layout_panel(const std::string& layout_path, const std::string& modules_dir,
                               std::optional<uint32_t> background) {
    // Handed to load_panel as its colour check: parse_colour's invalid_argument is rethrown as
    // HostError, the host's own error type.
    auto check_colour = [](const std::string& colour) {
        try {
            parse_colour(colour);
        } catch (const std::invalid_argument& e) {
            throw HostError(e.what());
        }
    };
    LaidOutPanel out;
    out.panel = load_panel(layout_path, modules_dir, check_colour);
    out.background_rgb = background ? *background : parse_colour(out.panel.layout.background.value_or("panel"));
    return out;
}

}  // namespace qel::host::cli
