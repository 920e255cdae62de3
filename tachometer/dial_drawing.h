// dial_drawing.h - small drawing steps that both round dials share.
//
// Clock angles throughout: degrees clockwise from 12 o'clock, so a point at radius r and
// angle a about (cx, cy) is (cx + r sin a, cy - r cos a) with y pointing down. Everything
// is filled with cairo's anti-aliasing; nothing here paints exact black.
#ifndef QEL_TACHOMETER_DIAL_DRAWING_H
#define QEL_TACHOMETER_DIAL_DRAWING_H

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "../art/picture.h"
#include "../art/text.h"

namespace qel::dial {

inline constexpr double degrees_to_radians = M_PI / 180.0;

struct Point {
    double x, y;
};

inline Point polar(double cx, double cy, double radius, double clock_degrees) {
    double a = clock_degrees * degrees_to_radians;
    return {cx + radius * std::sin(a), cy - radius * std::cos(a)};
}

inline void set_colour(cairo_t* cr, art::Rgb c) {
    cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
}

// A straight bar of constant width along the ray at `clock_degrees`, from r0 to r1.
inline void fill_radial_bar(cairo_t* cr, double cx, double cy, double clock_degrees,
                            double r0, double r1, double width) {
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_rotate(cr, clock_degrees * degrees_to_radians);
    cairo_rectangle(cr, -width / 2, -r1, width, r1 - r0);
    cairo_fill(cr);
    cairo_restore(cr);
}

// The part of the ring r0..r1 between two clock angles, going clockwise from `from`.
inline void fill_ring_sector(cairo_t* cr, double cx, double cy, double r0, double r1,
                             double from_degrees, double to_degrees) {
    double a0 = (from_degrees - 90) * degrees_to_radians;
    double a1 = (to_degrees - 90) * degrees_to_radians;
    cairo_new_path(cr);
    cairo_arc(cr, cx, cy, r1, a0, a1);
    cairo_arc_negative(cr, cx, cy, r0, a1, a0);
    cairo_close_path(cr);
    cairo_fill(cr);
}

inline void fill_ring(cairo_t* cr, double cx, double cy, double r0, double r1) {
    cairo_save(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_new_path(cr);
    cairo_arc(cr, cx, cy, r1, 0, 2 * M_PI);
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, r0, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_restore(cr);
}

inline void fill_disc(cairo_t* cr, double cx, double cy, double radius) {
    cairo_new_path(cr);
    cairo_arc(cr, cx, cy, radius, 0, 2 * M_PI);
    cairo_fill(cr);
}

// Paints `colour_at(x, y)` for every pixel inside the current path (with an anti-aliased
// edge), for shading that cairo's gradients cannot express. The path is consumed.
template <class ColourAt>
void fill_path_per_pixel(cairo_t* cr, ColourAt colour_at) {
    cairo_surface_t* target = cairo_get_target(cr);
    int width = cairo_image_surface_get_width(target);
    int height = cairo_image_surface_get_height(target);
    cairo_surface_t* shade = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    unsigned char* data = cairo_image_surface_get_data(shade);
    int stride = cairo_image_surface_get_stride(shade);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
        for (int x = 0; x < width; ++x) {
            art::Rgb c = colour_at(x + 0.5, y + 0.5);
            row[x] = (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b;
        }
    }
    cairo_surface_mark_dirty(shade);
    cairo_set_source_surface(cr, shade, 0, 0);
    cairo_fill(cr);
    cairo_surface_destroy(shade);
}

// Numerals with the digit one drawn as a plain vertical bar: the bundled bold sans draws
// its one with a flag and a foot. Other glyphs go through fill_text_box one by one, in
// sub-boxes whose widths follow the face's proportions, stretched together to fill `box`.
inline double glyph_width_in_heights(char c) {
    switch (c) {
        case '1': return 0.2;
        case 'X': return 0.85;
        case ' ': return 0.2;
        default: return 0.68;  // the other digits
    }
}

inline void fill_numeral(cairo_t* cr, art::Typeface face, const char* text, art::Box box,
                         art::Rgb colour) {
    if (std::strchr(text, '1') == nullptr) {
        art::fill_text_box(cr, face, text, box, colour);
        return;
    }
    constexpr double gap_in_heights = 0.14;
    size_t count = std::strlen(text);
    double natural = gap_in_heights * double(count - 1);
    for (size_t i = 0; i < count; ++i) natural += glyph_width_in_heights(text[i]);
    double height = box.y1 - box.y0 + 1;
    double unit = (box.x1 - box.x0 + 1) / natural;  // pixels per ink height
    double x = box.x0;
    for (size_t i = 0; i < count; ++i) {
        double w = glyph_width_in_heights(text[i]) * unit;
        if (text[i] == '1') {
            set_colour(cr, colour);
            cairo_rectangle(cr, x, box.y0, w, height);
            cairo_fill(cr);
        } else if (text[i] != ' ') {
            char glyph[2] = {text[i], 0};
            art::Box sub{int(std::lround(x)), box.y0, int(std::lround(x + w)) - 1, box.y1};
            art::fill_text_box(cr, face, glyph, sub, colour);
        }
        x += w + gap_in_heights * unit;
    }
}

}  // namespace qel::dial

#endif
