// renderer.h - drawing a DrawList to pixels with cairo, and PNG output.
//
// The canvas is the root picture's size. Items are drawn in list order (root first,
// children over it). Exact black in a picture is transparent. Static images and icons
// are placed with `anchor` on `position` unrotated; a needle picture is turned about
// `anchor` (pixel centres) with `anchor` on `position` so that its rightward blade points
// along the needle's direction, each pixel the mean of four bilinear samples over
// premultiplied alpha (smooth edges close to the pixel's true cover, no black fringe;
// turned_picture.h). The background stays transparent unless a colour is given.
// With RenderOptions::width the finished picture is scaled to that width (height in
// proportion, or RenderOptions::height when given) with cairo's GOOD filter, which
// averages when shrinking.
// The same inputs give the same bytes.
//
// FrameRenderer draws frame after frame for one set of pictures and redraws only what
// changed. It converts each picture to cairo's premultiplied form once, and keeps, for
// the size it draws at, the still base (background colour and a covering root picture,
// drawn once) and the canvas. A frame compares its list with the last one: for each item
// that moved, changed, came or went it restores its old and its new area from the base
// and draws every item over them, within them; nothing changed, nothing is drawn. Every
// pixel an item draws depends only on the item and the pixel, so drawing within any
// boxes gives the bytes of a whole redraw. A needle's area is the bands of rows its
// turned picture crosses, not its bounding box.
// At another width it keeps the scaled canvas too and rescales only the changed area
// (widened by the filter's reach) from the 1x canvas, so a kept frame has the very bytes
// a full redraw gives: one resampling of the 1x picture, as render() has always drawn
// it. (Drawing each picture straight at the output size would turn the needle from its
// 1x picture once instead of twice, but the background, most of every frame, is a 1x
// picture enlarged either way; the rescale of a changed box costs about as much as the
// direct draw would and leaves every picture's bytes as they were.)
// render() is one frame of a fresh FrameRenderer, so both give the same bytes.
#ifndef QEL_HOST_RENDERER_H
#define QEL_HOST_RENDERER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/draw/pixel_region.h"
#include "host/format/dib.h"
#include "host/panel/draw_list.h"

namespace qel::host {

struct RenderOptions {
    int width = 0;                              // 0: the root picture's own size
    std::optional<uint32_t> background_rgb;     // 0xRRGGBB; default transparent
    int height = 0;                             // 0: in proportion to the width
};

// Straight (not premultiplied) RGBA, top row first.
struct Raster {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
    const uint8_t* at(int x, int y) const { return &rgba[(size_t(y) * width + x) * 4]; }
};

using PictureLookup = std::function<const DecodedBitmap&(uint32_t bitmap_id)>;

// Premultiplied ARGB32 pixels as cairo keeps them: one native-endian word per pixel,
// alpha in the top byte, rows `stride` bytes apart, top row first. Valid until the
// next draw of the renderer it came from.
struct CanvasView {
    int width = 0;
    int height = 0;
    int stride = 0;
    const unsigned char* data = nullptr;
    const uint32_t* row(int y) const { return reinterpret_cast<const uint32_t*>(data + size_t(y) * stride); }
};

class FrameRenderer {
public:
    // `pictures` must give the same picture for an id for the renderer's lifetime: each
    // is converted on first use and kept.
    explicit FrameRenderer(PictureLookup pictures);
    ~FrameRenderer();
    FrameRenderer(const FrameRenderer&) = delete;
    FrameRenderer& operator=(const FrameRenderer&) = delete;

    // Draws `list` into the kept canvas (scaled as `options` asks) and returns it.
    CanvasView draw(const DrawList& list, const RenderOptions& options = {});
    // The last drawn frame, premultiplied, and as straight RGBA.
    CanvasView canvas() const;
    // The boxes of canvas() that the last draw changed, disjoint; the whole canvas after
    // a change of size, root or background, none when nothing changed.
    const std::vector<PixelBox>& changed() const;
    Raster to_raster() const;

private:
    struct Cairo;
    PictureLookup pictures_;
    std::unique_ptr<Cairo> cairo_;
};

Raster render(const DrawList& list, const PictureLookup& pictures, const RenderOptions& options = {});
// PNG encoding (png_encoder.cpp, libpng): 8-bit RGBA, the raster's straight pixels as
// they are. `filters` is a set of libpng's PNG_FILTER_* flags (libpng picks one per row
// among them), `level` and `strategy` are zlib's.
struct PngEncoding {
    int filters;
    int level;
    int strategy;
};
// What encode_png(raster) uses, chosen by measuring this art (bench/encoders.cpp).
extern const PngEncoding kPngEncoding;
// zlib's fastest level, unfiltered: for frames made while someone waits (the live page),
// where a 4x panel must encode within an update; same pixels, somewhat larger files.
extern const PngEncoding kFastPngEncoding;
std::vector<uint8_t> encode_png(const Raster& raster);
std::vector<uint8_t> encode_png(const Raster& raster, const PngEncoding& encoding);
// Through OutputFile: "-" is standard output; the file appears only when complete.
void write_png(const Raster& raster, const std::string& path);

}  // namespace qel::host

#endif
