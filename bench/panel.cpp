#include "panel.h"

#include <algorithm>
#include <cstring>

namespace qel::bench {

using qel::host::Raster;

Raster compose_side_by_side(std::span<const Raster> gauges) {
    Raster panel;
    for (const Raster& g : gauges) {
        panel.width += g.width;
        panel.height = std::max(panel.height, g.height);
    }
    panel.rgba.assign(size_t(panel.width) * panel.height * 4, 0);
    size_t left = 0;
    for (const Raster& g : gauges) {
        for (int y = 0; y < g.height; ++y)
            std::memcpy(&panel.rgba[(size_t(y) * panel.width + left) * 4], g.at(0, y), size_t(g.width) * 4);
        left += size_t(g.width);
    }
    return panel;
}

}  // namespace qel::bench
