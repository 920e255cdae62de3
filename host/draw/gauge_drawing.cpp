#include "host/draw/gauge_drawing.h"

namespace qel::host {

Raster draw_gauge(GaugeModule& module, const RenderOptions& options) {
    module.draw();
    return render(
        module.services().last_plot(), [&](uint32_t id) -> const DecodedBitmap& { return module.bitmap(id); }, options);
}

Raster draw_gauge(GaugeModule& module, FrameRenderer& renderer, const RenderOptions& options) {
    module.draw();
    renderer.draw(module.services().last_plot(), options);
    return renderer.to_raster();
}

}  // namespace qel::host
