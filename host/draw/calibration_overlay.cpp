/*
 * Blends calibration lines and dots into a straight-alpha RGBA raster in place. The pixels are
 * copied into a premultiplied cairo surface, drawn on in root picture coordinates under one
 * uniform scale, then divided by alpha again and written back over the same raster. Found marks go
 * down first, then each needle's rows, so later strokes cover earlier ones.
 */
#include "host/draw/calibration_overlay.h"

#include <cairo.h>

#include <memory>

#include "host/base/host_error.h"

namespace qel::host {
namespace {

struct OverlayColour {
    double r, g, b, a;
};
constexpr OverlayColour kMarkLine{1.0, 0.55, 0.0, 0.9};  // orange: neither a row's magenta nor a face's white

}  // namespace

void draw_calibration_overlay(Raster& raster, int root_width, const ElementTree& elements,
                              const std::vector<OverlayMark>& marks) {
    // root_width divides below, so zero must stop here; the raster is then left untouched.
    if (raster.width <= 0 || raster.height <= 0 || root_width <= 0) return;
    std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, raster.width, raster.height), cairo_surface_destroy);
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        throw HostError(std::string("cannot create the overlay surface: ") + cairo_status_to_string(cairo_surface_status(surface.get())));
    const int stride = cairo_image_surface_get_stride(surface.get());
    unsigned char* data = cairo_image_surface_get_data(surface.get());
    cairo_surface_flush(surface.get());
    for (int y = 0; y < raster.height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * stride);
        for (int x = 0; x < raster.width; ++x) {
            const uint8_t* p = raster.at(x, y);
            const uint32_t a = p[3];
            // Rounds to nearest: 200 at alpha 128 becomes 100. At alpha 255 the value is
            // unchanged, so opaque pixels survive the round trip exactly.
            auto pre = [a](uint32_t c) { return (c * a + 127) / 255; };
            row[x] = a << 24 | pre(p[0]) << 16 | pre(p[1]) << 8 | pre(p[2]);
        }
    }
    cairo_surface_mark_dirty(surface.get());

    cairo_t* cr = cairo_create(surface.get());
    const double scale = double(raster.width) / root_width;
    cairo_scale(cr, scale, scale);
    // Both are divided by the scale cairo will apply: lines stay one raster pixel wide, and dots
    // never shrink below a 2.5 pixel radius. At scale 0.5 the radius is 5 units, at scale 2 it is
    // 2.5 units, drawn as 5 pixels.
    const double line = 1.0 / scale, radius = 2.5 / std::min(scale, 1.0);
    // Mark ends are already continuous coordinates, so they get no half-pixel shift.
    for (const OverlayMark& m : marks) {
        cairo_move_to(cr, m.inner_x, m.inner_y);
        cairo_line_to(cr, m.outer_x, m.outer_y);
        cairo_set_source_rgba(cr, kMarkLine.r, kMarkLine.g, kMarkLine.b, kMarkLine.a);
        cairo_set_line_width(cr, line);
        cairo_stroke(cr);
    }
    for (const ElementNode& e : elements) {
        if (e.header.kind != ELEMENT_KIND_NEEDLE) continue;
        // Pixel centres: a point (x, y) is the middle of that pixel.
        const double px = e.header.position.x + 0.5, py = e.header.position.y + 0.5;
        for (const NONLINEARITY& row : e.curve) {
            cairo_move_to(cr, px, py);
            cairo_line_to(cr, row.point.x + 0.5, row.point.y + 0.5);
            cairo_set_source_rgba(cr, 1, 0, 1, 0.85);
            cairo_set_line_width(cr, line);
            cairo_stroke(cr);
        }
        // A second pass, so that no line of this needle crosses its dots.
        for (const NONLINEARITY& row : e.curve) {
            cairo_arc(cr, row.point.x + 0.5, row.point.y + 0.5, radius, 0, 6.283185307179586);
            cairo_set_source_rgb(cr, 0, 1, 1);
            // Keeps the circle's path for the rim stroke below.
            cairo_fill_preserve(cr);
            cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
            cairo_set_line_width(cr, line);
            cairo_stroke(cr);
        }
    }
    cairo_destroy(cr);
    // Pending drawing must reach the pixel memory before it is read through data.
    cairo_surface_flush(surface.get());

    for (int y = 0; y < raster.height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
        for (int x = 0; x < raster.width; ++x) {
            const uint32_t v = row[x], a = v >> 24;
            uint8_t* p = &raster.rgba[(size_t(y) * raster.width + x) * 4];
            // Undoes the premultiplying; alpha 0 has no colour to recover and gives black.
            // Rounding can cost a step: 100 at alpha 128 returns as 199, not 200.
            auto un = [a](uint32_t c) { return uint8_t(a == 0 ? 0 : (c * 255 + a / 2) / a); };
            p[0] = un(v >> 16 & 0xff);
            p[1] = un(v >> 8 & 0xff);
            p[2] = un(v & 0xff);
            p[3] = uint8_t(a);
        }
    }
}

}  // namespace qel::host
