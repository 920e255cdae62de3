// picture_message.h - a picture, or the boxes of it that changed, as one binary message of
// the picture stream (GET /pictures, a WebSocket), which the page lays on its canvas as it
// comes, with no request of its own.
//
// Little-endian, the header 24 bytes: kind (u8: 0 the whole picture, 1 changed boxes),
// coding (u8: 0 RGBA as it is, 1 zlib), box count (u16), picture number (u32), the update's
// wall-clock time in ms (f64), the whole picture's width and height (u32 each); then per box
// x, y, width, height (u32 each); then the boxes' pixels, each box's rows in turn (width × 4
// bytes a row, unpremultiplied RGBA), the whole of them zlib-compressed under coding 1.
#ifndef QEL_HOST_SERVE_PICTURE_MESSAGE_H
#define QEL_HOST_SERVE_PICTURE_MESSAGE_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/draw/pixel_region.h"
#include "host/draw/renderer.h"

namespace qel::host::serve {

// On loopback, the pixels as they are reach the screen sooner than at zlib's fastest level
// (script/bench, its "page" section, measures both); compressed is for a slow link.
enum class PictureCoding : uint8_t { Raw = 0, Zlib = 1 };

constexpr size_t kPictureHeaderBytes = 24;

struct PictureStamp {
    uint32_t number = 0;
    int64_t update_time_ms = 0;
};

// The whole picture.
std::string whole_picture_message(const Raster& picture, PictureStamp stamp, PictureCoding coding);
// The boxes of `picture` (inside it, none empty) that changed since the picture before.
std::string changed_boxes_message(const Raster& picture, const std::vector<PixelBox>& boxes, PictureStamp stamp,
                                  PictureCoding coding);

}  // namespace qel::host::serve

#endif
