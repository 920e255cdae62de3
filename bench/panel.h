// panel.h - the four-gauge panel: gauges drawn one by one, then laid side by side into
// one surface, top-aligned, left to right in the given order. Where a gauge is shorter
// than the panel the surface is transparent.
#ifndef QEL_BENCH_PANEL_H
#define QEL_BENCH_PANEL_H

#include <span>

#include "renderer.h"

namespace qel::bench {

// Draws into `panel`, reusing its storage as a panel host keeps its surface from frame
// to frame; whatever it held before is overwritten or cleared.
void compose_side_by_side(std::span<const qel::host::Raster> gauges, qel::host::Raster& panel);

}  // namespace qel::bench

#endif
