// renderer.h - drawing a DrawList to pixels with cairo, and PNG output.
//
// The canvas is the root picture's size. Items are drawn in list order (root first,
// children over it). Exact black in a picture is transparent. Static images and icons
// are placed with `anchor` on `position` unrotated; a needle picture is turned about
// `anchor` (pixel centres) with `anchor` on `position` so that its rightward blade points
// along the needle's direction, with bilinear filtering over premultiplied alpha (smooth
// edges, no black fringe). The background stays transparent unless a colour is given.
// With RenderOptions::width the finished picture is scaled to that width (height in
// proportion) with cairo's GOOD filter, which averages when shrinking.
// The same inputs give the same bytes.
#ifndef QEL_HOST_RENDERER_H
#define QEL_HOST_RENDERER_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dib.h"
#include "draw_list.h"

namespace qel::host {

struct RenderOptions {
    int width = 0;                              // 0: the root picture's own size
    std::optional<uint32_t> background_rgb;     // 0xRRGGBB; default transparent
};

// Straight (not premultiplied) RGBA, top row first.
struct Raster {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
    const uint8_t* at(int x, int y) const { return &rgba[(size_t(y) * width + x) * 4]; }
};

using PictureLookup = std::function<const DecodedBitmap&(uint32_t bitmap_id)>;

Raster render(const DrawList& list, const PictureLookup& pictures, const RenderOptions& options = {});
std::vector<uint8_t> encode_png(const Raster& raster);
void write_png(const Raster& raster, const std::string& path);

}  // namespace qel::host

#endif
