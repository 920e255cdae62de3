// gauge_drawing.h - one frame of a loaded gauge: its draw routine called and what it handed
// the host rendered (renderer.h), whole or by a FrameRenderer kept from frame to frame.
#ifndef QEL_HOST_DRAW_GAUGE_DRAWING_H
#define QEL_HOST_DRAW_GAUGE_DRAWING_H

#include "host/draw/renderer.h"
#include "host/panel/gauge_module.h"

namespace qel::host {

// Calls the draw routine and renders what it handed the host.
Raster draw_gauge(GaugeModule& module, const RenderOptions& options);
// The same frame by a renderer kept from frame to frame, which redraws only what changed
// (its pictures must be the module's).
Raster draw_gauge(GaugeModule& module, FrameRenderer& renderer, const RenderOptions& options);

}  // namespace qel::host

#endif
