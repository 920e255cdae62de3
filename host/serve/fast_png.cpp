/*
 * Encodes an RGBA raster to PNG bytes in memory through libpng, trading file size for speed. The
 * compression and filter settings go in before the header is written, then rows follow from top to
 * bottom.
 */
#include "host/serve/fast_png.h"

#include <png.h>

#include "host/format/host_error.h"

namespace qel::host::serve {

std::vector<uint8_t> encode_png_fast(const Raster& raster) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) throw HostError("PNG encoding failed: libpng could not start");
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> bytes;
    // libpng reports an error by jumping back to here, so bytes is declared above this point and
    // both failures share one cleanup.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw HostError("PNG encoding failed in libpng");
    }
    png_set_write_fn(
        png, &bytes,
        [](png_structp p, png_bytep data, png_size_t length) {
            auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            out->insert(out->end(), data, data + length);
        },
        nullptr);
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_IHDR(png, info, png_uint_32(raster.width), png_uint_32(raster.height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    // Rows are packed, four bytes a pixel; widening y first keeps the offset out of int
    // arithmetic.
    for (int y = 0; y < raster.height; ++y) png_write_row(png, raster.rgba.data() + size_t(y) * raster.width * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

}  // namespace qel::host::serve
