// panel_picture.h - several gauges composed onto one opaque panel, frame after frame.
//
// PanelPicture draws each gauge of a Panel (panel_layout.h) with a FrameRenderer of its own
// at the size of its box, and lays the premultiplied canvases over the panel colour in the
// panel's order (later gauges over earlier ones). Each gauge keeps its renderer, and so its
// converted pictures and turned needles, from frame to frame. An optional caption (a play's
// time stamp) is written small in the bottom-right corner. The result is opaque; the same
// gauges and caption give the same bytes. `panel`, `play` and `serve` all draw with it, so a
// frame served is the picture `panel` draws.
// A frame may be drawn at a whole-number scale (every box that many times larger, each scale
// with renderers of its own), and with an overlay pass: each gauge's straight picture is
// handed to it before it is laid "over" the panel (serve's calibration overlay).
// Not done here: updating the gauges (the caller calls their draw routines first).
#ifndef QEL_HOST_PANEL_PICTURE_H
#define QEL_HOST_PANEL_PICTURE_H

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/draw/renderer.h"
#include "host/panel/panel_layout.h"

namespace qel::host {

// One premultiplied ARGB32 pixel "over" an opaque 0xffRRGGBB one, channel by channel, rounded
// to nearest: how every panel lays its gauges' canvases over its colour.
uint32_t premultiplied_over(uint32_t source, uint32_t opaque);

// Draws into a gauge's straight picture (drawn at `scale`) before it is laid over the panel.
using GaugeOverlay = std::function<void(Raster& picture, size_t gauge, int scale)>;

// Told of a gauge whose picture could not be drawn; the frame goes on without it.
using GaugeFailure = std::function<void(size_t gauge, const std::exception& why)>;

struct PanelFrame {
    int scale = 1;                  // every box this many times larger
    const GaugeOverlay* overlay = nullptr;
    std::string caption;
};

class PanelPicture {
public:
    PanelPicture(Panel& panel, uint32_t background_rgb);
    ~PanelPicture();
    PanelPicture(const PanelPicture&) = delete;
    PanelPicture& operator=(const PanelPicture&) = delete;

    // Draws every gauge from the draw list its module handed the host last, and the caption.
    const Raster& draw(const std::string& caption = {});
    const Raster& draw(const PanelFrame& frame);
    // The same picture without a caption, in a raster of its own that no later call changes
    // while the caller holds it; the bytes are draw()'s. Without an overlay only the boxes
    // that the gauges' renderers changed are laid again, into a buffer kept at each scale
    // (serve's 4x frames while needles move: no panel-sized copy or allocation a frame).
    // With `failed`, a gauge that throws is left out from then on and `failed` is told.
    std::shared_ptr<const Raster> compose(int scale, const GaugeOverlay* overlay = nullptr,
                                          const GaugeFailure* failed = nullptr);
    // The boxes of the last compose() at `scale` that may differ from the one before it there
    // (never fewer than did); the whole picture when it was composed afresh.
    const std::vector<PixelBox>& composed_changes(int scale);
    // Leaves a gauge out of every frame (one that cannot be drawn), or takes it back.
    void leave_out(size_t gauge, bool out);

    // The gauge's module was replaced (serve --watch): its pictures are converted afresh.
    void module_replaced(size_t gauge);

private:
    struct Scaled;
    Scaled& at_scale(int scale);
    FrameRenderer& renderer(Scaled& at, size_t gauge);
    bool left_out(size_t gauge) const;
    PixelBox box_of(size_t gauge, int scale) const;
    // Draws every gauge into its renderer's canvas; false when one failed (and was left out).
    bool draw_gauges(Scaled& at, int scale, const GaugeFailure* failed);
    // Lays each gauge's canvas, within `within`, over the opaque pixels that `pixels` holds
    // (0xffRRGGBB words or RGBA bytes).
    template <typename Pixels>
    void lay_gauges(Scaled& at, int scale, const GaugeOverlay* overlay, Pixels pixels, PixelBox within);
    std::vector<bool> left_out_;
    Panel& panel_;
    uint32_t background_rgb_;
    std::map<int, std::unique_ptr<Scaled>> scaled_;
};

}  // namespace qel::host

#endif
