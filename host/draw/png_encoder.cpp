// png_encoder.cpp - single PNG files through libpng, with the row filter and deflate level
// chosen for this art.
//
// The gauges are flat colours with anti-aliased edges and large transparent surrounds:
// long runs of equal bytes, which deflate finds best unfiltered. Measured on the two
// dials (the figures' "Encoders" section): no filter at zlib level 3 is 6 to 13 % smaller
// than level 1 and costs about what a bare zlib level-1 encode of the rows does; every
// row filter tried (sub, up, paeth, or libpng choosing among all five per row) makes the
// file larger, and higher levels cost two to thirty times as long for a few per cent.
// cairo's writer (all filters, level 6) took five times as long for a larger file.
// The pixels written are the raster's own straight RGBA, byte for byte (cairo's writer
// needed premultiplied pixels and turned them back, which could move a half-transparent
// pixel's colour by one).
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include "host/draw/renderer.h"
#include "host/base/host_error.h"

namespace qel::host {

const PngEncoding kPngEncoding{PNG_FILTER_NONE, 3, 0 /* Z_DEFAULT_STRATEGY */};
const PngEncoding kFastPngEncoding{PNG_FILTER_NONE, 1, 0 /* Z_DEFAULT_STRATEGY */};

namespace {

struct Writer {
    std::vector<uint8_t> bytes;
    char error[256] = {};
};

void append(png_structp png, png_bytep data, png_size_t length) {
    auto* w = static_cast<Writer*>(png_get_io_ptr(png));
    w->bytes.insert(w->bytes.end(), data, data + length);
}
void flush_nothing(png_structp) {}
[[noreturn]] void fail(png_structp png, png_const_charp message) {
    auto* w = static_cast<Writer*>(png_get_error_ptr(png));
    std::strncpy(w->error, message, sizeof w->error - 1);
    png_longjmp(png, 1);
}
void ignore_warning(png_structp, png_const_charp) {}

// Everything libpng touches between setjmp and a longjmp out of it is plain data, so
// nothing is left half-destroyed; `rows` is made before and freed after.
bool write_rows(Writer& w, const Raster& raster, const PngEncoding& encoding, png_bytep* rows) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w, fail, ignore_warning);
    if (!png) {
        std::strcpy(w.error, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        if (!info) std::strcpy(w.error, "out of memory");
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_set_write_fn(png, &w, append, flush_nothing);
    png_set_IHDR(png, info, png_uint_32(raster.width), png_uint_32(raster.height), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, encoding.filters);
    png_set_compression_level(png, encoding.level);
    png_set_compression_strategy(png, encoding.strategy);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::vector<uint8_t> encode_png(const Raster& raster) { return encode_png(raster, kPngEncoding); }

std::vector<uint8_t> encode_png(const Raster& raster, const PngEncoding& encoding) {
    if (raster.width <= 0 || raster.height <= 0 || raster.rgba.size() != size_t(raster.width) * raster.height * 4)
        throw HostError("PNG encoding failed: a " + std::to_string(raster.width) + " x " + std::to_string(raster.height) +
                        " raster holds " + std::to_string(raster.rgba.size()) + " bytes");
    std::vector<png_bytep> rows(size_t(raster.height));
    for (int y = 0; y < raster.height; ++y)
        rows[size_t(y)] = const_cast<png_bytep>(raster.rgba.data() + size_t(y) * raster.width * 4);
    Writer w;
    w.bytes.reserve(raster.rgba.size() / 4);
    if (!write_rows(w, raster, encoding, rows.data())) throw HostError(std::string("PNG encoding failed: ") + w.error);
    return std::move(w.bytes);
}

}  // namespace qel::host
