/*
 * Decodes an 8-bit bitmap resource in one pass over a ByteView. decode_dib reads the whole header,
 * checks its fields through expect, then slices out the palette and pixels, and only then sizes
 * and fills the output. A failed check throws, so no partly decoded bitmap is returned.
 */
#include "host/format/dib.h"

#include <string>

#include "host/format/byte_view.h"

namespace qel::host {
namespace {

// Bounds the output: 4096 x 4096 pixels take 64 MiB as RGBA.
constexpr int32_t kMaxSide = 4096;

void expect(bool ok, const std::string& field, uint64_t offset, int64_t value, const std::string& wanted) {
    if (!ok)
        throw FormatError("bitmap header " + field + " at offset " + std::to_string(offset) + " is " +
                          std::to_string(value) + ", expected " + wanted);
}

}  // namespace

DecodedBitmap decode_dib(std::span<const uint8_t> resource) {
    ByteView v(resource);
    // Asking for the header as a whole makes a short resource fail as such, not at the first field
    // it lacks.
    v.require(0, 40, "BITMAPINFOHEADER");
    DecodedBitmap bmp;
    uint32_t header_size = v.read<uint32_t>(0, "biSize");
    bmp.width = v.read<int32_t>(4, "biWidth");
    bmp.height = v.read<int32_t>(8, "biHeight");
    uint16_t planes = v.read<uint16_t>(12, "biPlanes");
    uint16_t bpp = v.read<uint16_t>(14, "biBitCount");
    uint32_t compression = v.read<uint32_t>(16, "biCompression");
    uint32_t image_size = v.read<uint32_t>(20, "biSizeImage");
    bmp.x_pixels_per_metre = v.read<int32_t>(24, "biXPelsPerMeter");
    bmp.y_pixels_per_metre = v.read<int32_t>(28, "biYPelsPerMeter");
    bmp.colours_used = v.read<uint32_t>(32, "biClrUsed");
    bmp.colours_important = v.read<uint32_t>(36, "biClrImportant");

    expect(header_size == 40, "biSize", 0, header_size, "40");
    expect(bmp.width > 0 && bmp.width <= kMaxSide, "biWidth", 4, bmp.width, "1 to 4096");
    expect(bmp.height > 0 && bmp.height <= kMaxSide, "biHeight", 8, bmp.height, "1 to 4096 (bottom-up)");
    expect(planes == 1, "biPlanes", 12, planes, "1");
    expect(bpp == 8, "biBitCount", 14, bpp, "8");
    expect(compression == 0, "biCompression", 16, compression, "0 (uncompressed)");
    // Rounds up to a multiple of 4: width 5 gives 8, width 8 stays 8. The width is already known
    // to be positive.
    bmp.row_bytes = (uint32_t(bmp.width) + 3) & ~3u;
    uint64_t pixel_bytes = uint64_t(bmp.row_bytes) * uint32_t(bmp.height);
    expect(image_size == pixel_bytes, "biSizeImage", 20, image_size,
           std::to_string(pixel_bytes) + " (row length " + std::to_string(bmp.row_bytes) + " x height)");
    expect(bmp.colours_used == 0 || bmp.colours_used == 256, "biClrUsed", 32, bmp.colours_used, "0 or 256");
    expect(bmp.colours_important <= 256, "biClrImportant", 36, bmp.colours_important, "0 to 256");

    // Both accepted biClrUsed values mean a full table, so the pixels start at 40 + 1024 = 1064.
    auto palette = v.slice(40, 256 * 4, "bitmap palette (256 entries)");
    for (size_t i = 0; i < 256; ++i)
        bmp.palette[i] = {palette[4 * i], palette[4 * i + 1], palette[4 * i + 2], palette[4 * i + 3]};
    // This one length check covers the unchecked row pointers below. Bytes after the pixels are
    // ignored.
    auto pixels = v.slice(40 + 256 * 4, pixel_bytes, "bitmap pixels");

    size_t w = size_t(bmp.width), h = size_t(bmp.height);
    bmp.indices.resize(w * h);
    bmp.rgba.resize(w * h * 4);
    bmp.row_padding.reserve((bmp.row_bytes - w) * h);
    for (size_t y = 0; y < h; ++y) {
        // With h = 3, output row 0 comes from stored row 2.
        const uint8_t* row = pixels.data() + (h - 1 - y) * bmp.row_bytes;  // stored bottom row first
        for (size_t x = 0; x < w; ++x) {
            uint8_t index = row[x];
            const PaletteEntry& c = bmp.palette[index];
            // The reserved byte plays no part, and several black entries are all transparent;
            // indices still tells them apart.
            bool transparent = c.red == 0 && c.green == 0 && c.blue == 0;
            bmp.indices[y * w + x] = index;
            uint8_t* out = &bmp.rgba[(y * w + x) * 4];
            out[0] = c.red;
            out[1] = c.green;
            out[2] = c.blue;
            out[3] = transparent ? 0 : 255;
        }
        // For width 5 these are bytes 5, 6 and 7; a width divisible by 4 adds none.
        for (size_t x = w; x < bmp.row_bytes; ++x) bmp.row_padding.push_back(row[x]);
    }
    return bmp;
}

}  // namespace qel::host
