// render.cpp - the picture's life: a black surface, its paint routine, the palette.
#include "art/render.h"

#include <stdexcept>
#include <string>

namespace qel::art {

// The caller owns the returned surface and must destroy it; on a throw nothing is left to release.
cairo_surface_t* paint_to_surface(const Picture& picture) {
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, picture.width, picture.height);
    // Cairo reports a failed creation through the status of the surface it returns, not with a
    // null pointer.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error(std::string("cannot make a ") + std::to_string(picture.width) +
                                 "x" + std::to_string(picture.height) + " surface for " +
                                 picture.file_name + ": " +
                                 cairo_status_to_string(cairo_surface_status(surface)));
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    picture.paint(cr);
    // A cairo context keeps its first error and ignores later drawing, so one check covers the
    // whole paint routine. It has to be read before the context is destroyed.
    const cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    if (status != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        throw std::runtime_error(std::string("painting ") + picture.file_name +
                                 " failed: " + cairo_status_to_string(status));
    }
    cairo_surface_flush(surface);
    return surface;
}

// The pixels are copied out, so the surface can go before the palette is worked out.
IndexedImage paint_indexed(const Picture& picture) {
    cairo_surface_t* surface = paint_to_surface(picture);
    std::vector<Rgb> pixels = surface_pixels(surface);
    cairo_surface_destroy(surface);
    return reduce_to_palette(pixels, picture.width, picture.height);
}

// The way back from indices to colours, with index 0 showing as black. The caller owns the
// surface.
cairo_surface_t* indexed_to_surface(const IndexedImage& image) {
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, image.width, image.height);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < image.height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * stride);
        for (int x = 0; x < image.width; ++x) {
            const Rgb c = image.colour_at(x, y);
            row[x] = uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
        }
    }
    // Tells cairo that the pixels were changed behind its back, so it does not rely on stale
    // copies.
    cairo_surface_mark_dirty(surface);
    return surface;
}

}  // namespace qel::art
