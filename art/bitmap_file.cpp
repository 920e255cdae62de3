// bitmap_file.cpp - little-endian field by field, so the bytes never depend on the host.
#include "art/bitmap_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace qel::art {
namespace {

// The shifts put the low byte first whatever the host's order: 0x1234 goes out as 0x34, 0x12.
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(uint8_t(v >> shift));
}

}  // namespace

std::vector<uint8_t> encode_bitmap_file(const IndexedImage& image) {
    // Width and height are tested before the casts to size_t, where a negative value would turn
    // huge. The exact count matters because the row loop below reads width bytes at each row's
    // offset without checking again.
    if (image.width <= 0 || image.height <= 0 ||
        image.indices.size() != size_t(image.width) * size_t(image.height))
        throw std::invalid_argument("encode_bitmap_file: " + std::to_string(image.indices.size()) +
                                    " indices for a " + std::to_string(image.width) + "x" +
                                    std::to_string(image.height) + " picture");
    const size_t row_bytes = padded_row_bytes(image.width);
    // Counts padding too: a 130 x 11 picture has rows of 132 bytes, so 1452 bytes of pixels, and
    // with the 1078 bytes ahead of them a file of 2530.
    const uint32_t image_size = uint32_t(row_bytes * size_t(image.height));
    std::vector<uint8_t> out;
    out.reserve(bitmap_pixels_offset + image_size);

    // BITMAPFILEHEADER
    out.push_back('B');
    out.push_back('M');
    put32(out, uint32_t(bitmap_pixels_offset + image_size));  // bfSize
    put16(out, 0);                                            // bfReserved1
    put16(out, 0);                                            // bfReserved2
    put32(out, uint32_t(bitmap_pixels_offset));               // bfOffBits

    // BITMAPINFOHEADER
    put32(out, uint32_t(bitmap_info_header_size));  // biSize
    put32(out, uint32_t(image.width));              // biWidth
    put32(out, uint32_t(image.height));             // biHeight: positive, bottom row first
    put16(out, 1);                                  // biPlanes
    put16(out, 8);                                  // biBitCount
    put32(out, 0);                                  // biCompression: BI_RGB
    put32(out, image_size);                         // biSizeImage
    put32(out, 0);                                  // biXPelsPerMeter
    put32(out, 0);                                  // biYPelsPerMeter
    put32(out, 256);                                // biClrUsed
    put32(out, 256);                                // biClrImportant

    // The array always holds 256 colours, so this writes the 1024 bytes that bitmap_pixels_offset
    // counts on, even when the picture uses fewer.
    for (const Rgb& c : image.palette) {
        out.push_back(c.b);
        out.push_back(c.g);
        out.push_back(c.r);
        out.push_back(0);
    }

    // The image is stored top row first, so walking y downwards gives the bottom-up order that a
    // positive biHeight announces.
    for (int y = image.height - 1; y >= 0; --y) {
        const uint8_t* row = image.indices.data() + size_t(y) * image.width;
        out.insert(out.end(), row, row + image.width);
        // Adds nothing when the width is already a multiple of 4.
        out.insert(out.end(), row_bytes - size_t(image.width), uint8_t(0));
    }
    return out;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file);
    // Closes before either result is tested, so a short write still releases the file. fclose also
    // flushes buffered bytes, so a full disk may show up only here.
    const bool closed = std::fclose(file) == 0;
    if (written != bytes.size() || !closed)
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}

}  // namespace qel::art
