/*
 * Lays gauge pictures side by side into one panel buffer, in byte RGBA or in premultiplied 32-bit
 * words. The composing functions size the panel first, then write each gauge's column over the
 * full height. The updating one copies just the changed boxes into a panel composed earlier, and
 * falls back to composing when the size no longer fits.
 */
#include "bench/panel.h"

#include <algorithm>
#include <cstring>

namespace qel::bench {

using qel::host::Raster;

void compose_side_by_side(std::span<const Raster> gauges, Raster& panel) {
    panel.width = 0;
    panel.height = 0;
    for (const Raster& g : gauges) {
        panel.width += g.width;
        panel.height = std::max(panel.height, g.height);
    }
    // Resizing does not clear kept storage, so the loops below must write every pixel, the rows
    // under a short gauge included.
    panel.rgba.resize(size_t(panel.width) * panel.height * 4);
    size_t left = 0;
    for (const Raster& g : gauges) {
        const size_t row_bytes = size_t(g.width) * 4;
        for (int y = 0; y < panel.height; ++y) {
            // With gauges 100 and 60 wide the panel is 160 wide, and row 2 of the second starts at
            // byte (2 * 160 + 100) * 4 = 1680.
            uint8_t* to = &panel.rgba[(size_t(y) * panel.width + left) * 4];
            if (y < g.height)
                std::memcpy(to, g.at(0, y), row_bytes);
            else
                std::memset(to, 0, row_bytes);
        }
        left += size_t(g.width);
    }
}

void compose_side_by_side(std::span<const qel::host::CanvasView> gauges, PanelSurface& panel) {
    panel.width = 0;
    panel.height = 0;
    for (const host::CanvasView& g : gauges) {
        panel.width += g.width;
        panel.height = std::max(panel.height, g.height);
    }
    panel.argb.resize(size_t(panel.width) * panel.height);
    size_t left = 0;
    for (const host::CanvasView& g : gauges) {
        const size_t row_bytes = size_t(g.width) * 4;
        for (int y = 0; y < panel.height; ++y) {
            uint32_t* to = &panel.argb[size_t(y) * panel.width + left];
            if (y < g.height)
                std::memcpy(to, g.row(y), row_bytes);
            else
                std::memset(to, 0, row_bytes);
        }
        left += size_t(g.width);
    }
}

void update_side_by_side(std::span<const ChangedCanvas> gauges, PanelSurface& panel) {
    int width = 0, height = 0;
    for (const ChangedCanvas& g : gauges) width += g.canvas.width, height = std::max(height, g.canvas.height);
    // Just the total width and greatest height are compared, so callers must keep the gauges'
    // order and own sizes between updates.
    if (width != panel.width || height != panel.height || panel.argb.empty()) {
        std::vector<host::CanvasView> all;
        for (const ChangedCanvas& g : gauges) all.push_back(g.canvas);
        compose_side_by_side(all, panel);
        return;
    }
    size_t left = 0;
    for (const ChangedCanvas& g : gauges) {
        // A box's bottom row is exclusive, and its coordinates are the gauge's own, hence the
        // added left.
        for (const host::PixelBox& box : *g.changed)
            for (int y = box.top; y < box.bottom; ++y)
                std::memcpy(&panel.argb[size_t(y) * panel.width + left + size_t(box.left)], g.canvas.row(y) + box.left,
                            size_t(box.width()) * 4);
        left += size_t(g.canvas.width);
    }
}

}  // namespace qel::bench
