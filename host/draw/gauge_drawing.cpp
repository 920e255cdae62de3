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

Raster draw_gauge(GaugeModule& module, const RenderOptions& options, const std::optional<std::vector<OverlayMark>>& overlay) {
    Raster picture = draw_gauge(module, options);
    if (!overlay) return picture;
    const ElementTree tree = module.element_tree();
    draw_calibration_overlay(picture, module.bitmap(tree.front().header.bitmap_id).width, tree, *overlay);
    return picture;
}

}  // namespace qel::host
