// panel_picture.h - several gauges composed onto one opaque panel, frame after frame.
//
// PanelPicture draws each gauge of a Panel (panel_layout.h) with a FrameRenderer of its own
// at the size of its box, and lays the premultiplied canvases over the panel colour in the
// panel's order (later gauges over earlier ones). Each gauge keeps its renderer, and so its
// converted pictures and turned needles, from frame to frame. An optional caption (a play's
// time stamp) is written small in the bottom-right corner. The result is opaque; the same
// gauges and caption give the same bytes.
// Not done here: updating the gauges (the caller calls their draw routines first).
#ifndef QEL_HOST_PANEL_PICTURE_H
#define QEL_HOST_PANEL_PICTURE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/draw/renderer.h"
#include "host/panel/panel_layout.h"

namespace qel::host {

// An opaque panel of one colour (0xRRGGBB).
Raster opaque_raster(int width, int height, uint32_t rgb);
// One premultiplied ARGB32 pixel "over" an opaque 0xffRRGGBB one, channel by channel, rounded
// to nearest: how every panel lays its gauges' canvases over its colour.
uint32_t premultiplied_over(uint32_t source, uint32_t opaque);
// A gauge's canvas laid so over an opaque panel, clipped to it (serve's live frames).
void place_canvas_over(Raster& panel, const CanvasView& canvas, int left, int top);
// A straight-alpha picture "over" an opaque panel, rounded to nearest and clipped to it
// (serve's frames with the calibration overlay, which is drawn on the straight picture).
void place_over(Raster& panel, const Raster& gauge, int left, int top);

class PanelPicture {
public:
    PanelPicture(Panel& panel, uint32_t background_rgb);
    ~PanelPicture();
    PanelPicture(const PanelPicture&) = delete;
    PanelPicture& operator=(const PanelPicture&) = delete;

    // Draws every gauge from the draw list its module handed the host last, and the caption.
    const Raster& draw(const std::string& caption = {});

private:
    struct Surface;
    Panel& panel_;
    uint32_t background_rgb_;
    std::vector<std::unique_ptr<FrameRenderer>> renderers_;
    std::unique_ptr<Surface> surface_;
    Raster raster_;
};

}  // namespace qel::host

#endif
