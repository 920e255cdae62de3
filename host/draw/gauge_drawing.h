// gauge_drawing.h - one frame of a loaded gauge: its draw routine called and what it handed
// the host rendered (renderer.h), whole or by a FrameRenderer kept from frame to frame, or
// with its calibration overlay over it (calibration_overlay.h).
#ifndef QEL_HOST_DRAW_GAUGE_DRAWING_H
#define QEL_HOST_DRAW_GAUGE_DRAWING_H

#include <optional>
#include <vector>

#include "host/draw/calibration_overlay.h"
#include "host/draw/renderer.h"
#include "host/panel/gauge_module.h"

namespace qel::host {

// Calls the draw routine and renders what it handed the host.
Raster draw_gauge(GaugeModule& module, const RenderOptions& options);
// The same frame by a renderer kept from frame to frame, which redraws only what changed
// (its pictures must be the module's).
Raster draw_gauge(GaugeModule& module, FrameRenderer& renderer, const RenderOptions& options);
// With `overlay`, each calibration row drawn over the whole frame and those printed marks
// found beneath the rows.
Raster draw_gauge(GaugeModule& module, const RenderOptions& options, const std::optional<std::vector<OverlayMark>>& overlay);

}  // namespace qel::host

#endif
