#include "host/serve/picture_message.h"

#include <zlib.h>

#include <cstring>
#include <stdexcept>

namespace qel::host::serve {
namespace {

void put32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(char((value >> (8 * i)) & 0xff));
}

void put_time(std::string& out, int64_t ms) {
    const double value = double(ms);
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 8; ++i) out.push_back(char((bits >> (8 * i)) & 0xff));
}

std::string message(const Raster& picture, const std::vector<PixelBox>& boxes, bool whole, PictureStamp stamp,
                    PictureCoding coding) {
    if (boxes.size() > 0xffff) throw std::invalid_argument("a picture message holds at most 65535 boxes");
    size_t pixel_bytes = 0;
    for (const PixelBox& box : boxes) pixel_bytes += size_t(box.width()) * box.height() * 4;
    std::string out;
    out.reserve(kPictureHeaderBytes + boxes.size() * 16 + pixel_bytes);
    out.push_back(char(whole ? 0 : 1));
    out.push_back(char(coding));
    out.push_back(char(boxes.size() & 0xff));
    out.push_back(char(boxes.size() >> 8));
    put32(out, stamp.number);
    put_time(out, stamp.update_time_ms);
    put32(out, uint32_t(picture.width));
    put32(out, uint32_t(picture.height));
    for (const PixelBox& box : boxes)
        for (int value : {box.left, box.top, box.width(), box.height()}) put32(out, uint32_t(value));
    const size_t pixels_at = out.size();
    out.resize(pixels_at + pixel_bytes);
    char* to = out.data() + pixels_at;
    for (const PixelBox& box : boxes) {
        const size_t row = size_t(box.width()) * 4;
        for (int y = box.top; y < box.bottom; ++y, to += row) std::memcpy(to, picture.at(box.left, y), row);
    }
    if (coding == PictureCoding::Raw) return out;
    uLongf packed_size = compressBound(uLong(pixel_bytes));
    std::string packed(pixels_at + packed_size, '\0');
    std::memcpy(packed.data(), out.data(), pixels_at);
    if (compress2(reinterpret_cast<Bytef*>(packed.data() + pixels_at), &packed_size,
                  reinterpret_cast<const Bytef*>(out.data() + pixels_at), uLong(pixel_bytes), Z_BEST_SPEED) != Z_OK)
        throw std::runtime_error("zlib could not compress a picture");
    packed.resize(pixels_at + packed_size);
    return packed;
}

}  // namespace

std::string whole_picture_message(const Raster& picture, PictureStamp stamp, PictureCoding coding) {
    return message(picture, {PixelBox{0, 0, picture.width, picture.height}}, true, stamp, coding);
}

std::string changed_boxes_message(const Raster& picture, const std::vector<PixelBox>& boxes, PictureStamp stamp,
                                  PictureCoding coding) {
    return message(picture, boxes, false, stamp, coding);
}

}  // namespace qel::host::serve
