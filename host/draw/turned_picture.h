// turned_picture.h - a needle's picture turned about its anchor and laid over a canvas,
// one box at a time.
//
// Each canvas pixel is the mean of four samples at the centres of its quarters, each
// mapped back into the picture and read bilinearly over the premultiplied picture
// (clear outside it, 7-bit weights, rounded down as cairo's bilinear filter reads). Four
// samples come close to the pixel's area: a needle's thin edges and its tip keep their
// weight where one sample at the centre would catch them or miss them whole.
// The mapping is in fixed point, exact in integers from the pixel's own row and column,
// so a pixel's value depends on nothing but the item and the pixel: painting in any boxes
// gives the same bytes as one paint of the whole, which lets a frame redraw only what
// changed. Within a row only the columns whose samples can touch the picture are
// visited; where the picture is the same all around a sample (clear outside the blade,
// one colour inside it) the pixel is that colour without sampling.
// Does not: clip to anything but the box it is given, or scale.
#ifndef QEL_HOST_TURNED_PICTURE_H
#define QEL_HOST_TURNED_PICTURE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/draw/pixel_region.h"
#include "host/panel/draw_list.h"

namespace qel::host {

// A premultiplied ARGB32 picture (alpha in the top byte) with a clear border wide enough
// that every pixel a sample of a visited column reads is in the array, and, for each
// pixel, whether it and the eight around it are one colour.
struct BorderedPicture {
    static constexpr int kBorder = 2;
    int width = 0, height = 0;     // the picture's own size
    size_t pitch = 0;              // width + 2 * kBorder
    std::vector<uint32_t> pixels;  // pitch x (height + 2 * kBorder), top row first
    std::vector<uint8_t> uniform;  // by the same index: the 3 x 3 pixels around are equal

    // `rows` is the picture's own premultiplied pixels, `stride` bytes apart.
    BorderedPicture(int width, int height, const unsigned char* rows, int stride);
    // The index of the picture's pixel (x, y), which may lie in the border.
    size_t index(int64_t x, int64_t y) const { return size_t(y + kBorder) * pitch + size_t(x + kBorder); }
};

// Premultiplied ARGB32 pixels to draw into, `stride` bytes apart, top row first.
struct CanvasPixels {
    unsigned char* data = nullptr;
    int stride = 0;
    uint32_t* row(int y) const { return reinterpret_cast<uint32_t*>(data + size_t(y) * stride); }
};

class TurnedPicture {
public:
    // The picture turned by item.direction (degrees clockwise from up; its blade points
    // right unturned) about item.anchor, placed with the anchor's centre on the centre of
    // the canvas pixel item.position.
    TurnedPicture(const BorderedPicture& picture, const DrawItem& item);

    // Lays the turned picture over the canvas pixels within `box` (source over).
    void paint_over(const CanvasPixels& canvas, const PixelBox& box) const;

private:
    // The columns of row y whose samples may read a pixel of the picture.
    void columns_of_row(int y, const PixelBox& box, int& first, int& end) const;

    const BorderedPicture& picture_;
    // Picture position (x, y) in fixed point of the centre of canvas pixel (cx, cy), with
    // pixel centres at whole numbers:
    //   x = x0 + cx * dx_dcx + cy * dx_dcy,  y = y0 + cx * dy_dcx + cy * dy_dcy,
    // and of its four samples, the same plus each of quarter_x, quarter_y.
    int64_t x0_ = 0, dx_dcx_ = 0, dx_dcy_ = 0;
    int64_t y0_ = 0, dy_dcx_ = 0, dy_dcy_ = 0;
    int64_t quarter_x_[4] = {}, quarter_y_[4] = {};
};

}  // namespace qel::host

#endif
