// dib.h - decoding of an RT_BITMAP resource: an 8-bit bottom-up DIB without file header.
//
// Accepts exactly the format gauge artwork uses: a 40-byte BITMAPINFOHEADER, positive
// width and height (at most 4096), 1 plane, 8 bits per pixel, no compression, an image
// size equal to the padded row length times the height (0 is refused too), colours used
// and important 0 or 256, then a full 256-entry palette and the pixels. Anything else is
// a FormatError naming the header field and its value.
// The result keeps the palette and indices as stored and gives RGBA rows top-down in
// which every pixel whose palette colour is exact black (0, 0, 0) is transparent.
#ifndef QEL_HOST_DIB_H
#define QEL_HOST_DIB_H

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace qel::host {

struct PaletteEntry {
    uint8_t blue, green, red, reserved;
};

struct DecodedBitmap {
    int32_t width = 0;
    int32_t height = 0;
    uint32_t row_bytes = 0;                  // stored row length, a multiple of 4
    int32_t x_pixels_per_metre = 0, y_pixels_per_metre = 0;
    uint32_t colours_used = 0, colours_important = 0;
    std::array<PaletteEntry, 256> palette{};
    std::vector<uint8_t> indices;            // width * height, top row first
    std::vector<uint8_t> row_padding;        // the filler bytes of every row, top row first
    std::vector<uint8_t> rgba;               // width * height * 4, straight (not premultiplied)

    uint8_t index_at(int x, int y) const { return indices[size_t(y) * width + x]; }
    const uint8_t* rgba_at(int x, int y) const { return &rgba[(size_t(y) * width + x) * 4]; }
};

DecodedBitmap decode_dib(std::span<const uint8_t> resource);

}  // namespace qel::host

#endif
