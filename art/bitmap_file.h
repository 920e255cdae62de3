// bitmap_file.h - writes an indexed picture as an 8-bit Windows bitmap file.
//
// The file is a 14-byte file header followed by the device-independent bitmap that the
// resource compiler stores as the bitmap resource: a 40-byte BITMAPINFOHEADER (positive
// height, bottom row first, 8 bits per pixel, uncompressed, resolution 0, 256 colours used
// and important), a full 256-entry palette of blue, green, red, 0, and the rows, each
// zero-padded to a multiple of 4 bytes.
#ifndef QEL_ART_BITMAP_FILE_H
#define QEL_ART_BITMAP_FILE_H

#include "art/palette.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qel::art {

inline constexpr size_t bitmap_file_header_size = 14;
inline constexpr size_t bitmap_info_header_size = 40;
inline constexpr size_t bitmap_palette_size = 256 * 4;
inline constexpr size_t bitmap_pixels_offset =
    bitmap_file_header_size + bitmap_info_header_size + bitmap_palette_size;

inline constexpr size_t padded_row_bytes(int width) { return (size_t(width) + 3) & ~size_t(3); }

std::vector<uint8_t> encode_bitmap_file(const IndexedImage& image);

// Writes `bytes` to `path`; throws with the path and the reason on failure.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace qel::art

#endif
