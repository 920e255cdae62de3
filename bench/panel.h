// panel.h - the four-gauge panel: gauges drawn one by one, then laid side by side into
// one surface, top-aligned, left to right in the given order. Where a gauge is shorter
// than the panel the surface is transparent. The gauges come as straight RGBA rasters or
// as the premultiplied canvases a frame renderer keeps; the panel is then premultiplied
// too, as a host that hands it on to the screen would keep it.
#ifndef QEL_BENCH_PANEL_H
#define QEL_BENCH_PANEL_H

#include <cstdint>
#include <span>
#include <vector>

#include "host/draw/renderer.h"

namespace qel::bench {

// Draws into `panel`, reusing its storage as a panel host keeps its surface from frame
// to frame; whatever it held before is overwritten or cleared.
void compose_side_by_side(std::span<const qel::host::Raster> gauges, qel::host::Raster& panel);

// Premultiplied ARGB32 words (cairo's form), `width` to a row, top row first.
struct PanelSurface {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> argb;
    uint32_t at(int x, int y) const { return argb[size_t(y) * width + x]; }
};

void compose_side_by_side(std::span<const qel::host::CanvasView> gauges, PanelSurface& panel);

// A gauge's kept canvas and the boxes of it that its last frame changed.
struct ChangedCanvas {
    qel::host::CanvasView canvas;
    const std::vector<qel::host::PixelBox>* changed = nullptr;
};

// As a panel host keeps its surface: when the gauges' sizes are those `panel` was last
// composed from, copies only each gauge's changed boxes; otherwise composes all anew.
void update_side_by_side(std::span<const ChangedCanvas> gauges, PanelSurface& panel);

}  // namespace qel::bench

#endif
