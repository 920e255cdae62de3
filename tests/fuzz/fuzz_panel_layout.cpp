// Fuzz target: the panel layout reader, as --layout reads a file before it loads the
// modules. Input: a whole layout file; its modules are looked up among the built ones
// (QEL_MODULE_DIR), so that a layout naming them reads through. A layout that is read
// must hold what load_panel relies on: gauge keys gauge00 to gauge99 in the order of their
// numbers, each once, a bare module name whose file exists, numbers within the limits.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "host/base/host_error.h"
#include "host/panel/panel_layout.h"

using namespace qel::host;

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// Stands in for the command line's colour parser: some colours are mistakes.
void check_colour(const std::string& colour) {
    if (colour != "panel" && (colour.size() != 7 || colour[0] != '#')) throw HostError("unknown colour '" + colour + "'");
}

bool is_gauge_key(const std::string& key) {
    return key.size() == 7 && key.compare(0, 5, "gauge") == 0 && std::isdigit(static_cast<unsigned char>(key[5])) &&
           std::isdigit(static_cast<unsigned char>(key[6]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const PanelLayout layout = read_panel_layout_text("fuzz.ini", text, QEL_MODULE_DIR, check_colour);
        check(!layout.gauges.empty() && layout.width.has_value() == layout.height.has_value());
        if (layout.width) check(*layout.width >= 1 && *layout.width <= kMaxPictureSide && *layout.height >= 1 &&
                                *layout.height <= kMaxPictureSide);
        const std::string* previous = nullptr;
        for (const LayoutGauge& g : layout.gauges) {
            check(is_gauge_key(g.key) && (!previous || *previous < g.key) && g.line >= 1);
            previous = &g.key;
            check(!g.module.empty() && g.module.find_first_of("/\\") == std::string::npos && !g.gauge_name.empty());
            check(std::filesystem::is_regular_file(g.module_path));
            check(g.x >= -kMaxPictureSide && g.x <= kMaxPictureSide && g.y >= -kMaxPictureSide && g.y <= kMaxPictureSide);
            if (g.width) check(*g.width >= 1 && *g.width <= kMaxPictureSide);
            if (g.height) check(g.width && *g.height >= 1 && *g.height <= kMaxPictureSide);
        }
    } catch (const HostError&) {
    }
    return 0;
}
