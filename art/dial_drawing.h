// dial_drawing.h - small drawing steps that both round dials share: points by clock angle,
// radial bars, ring sectors, rings and discs, per-pixel shading of a path, screw heads and
// numerals.
//
// Clock angles throughout: degrees clockwise from 12 o'clock, so a point at radius r and
// angle a about (cx, cy) is (cx + r sin a, cy - r cos a) with y pointing down. Everything
// is filled with cairo's anti-aliasing; nothing here paints exact black. What stands
// where on a dial, and in which colour, is the dial's own (its geometry header).
#ifndef QEL_ART_DIAL_DRAWING_H
#define QEL_ART_DIAL_DRAWING_H

#include "art/colour.h"
#include "art/picture.h"
#include "art/text.h"

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <optional>

namespace qel::art {

inline constexpr double degrees_to_radians = M_PI / 180.0;

struct Point {
    double x, y;
};

inline Point polar(double cx, double cy, double radius, double clock_degrees) {
    double a = clock_degrees * degrees_to_radians;
    return {cx + radius * std::sin(a), cy - radius * std::cos(a)};
}

// A straight bar of constant width along the ray at `clock_degrees`, from r0 to r1.
void fill_radial_bar(cairo_t* cr, double cx, double cy, double clock_degrees, double r0, double r1,
                     double width);

// The part of the ring r0..r1 between two clock angles, going clockwise from `from`.
void fill_ring_sector(cairo_t* cr, double cx, double cy, double r0, double r1, double from_degrees,
                      double to_degrees);

void fill_ring(cairo_t* cr, double cx, double cy, double r0, double r1);

void fill_disc(cairo_t* cr, double cx, double cy, double radius);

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
            Rgb c = colour_at(x + 0.5, y + 0.5);
            row[x] = (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b;
        }
    }
    cairo_surface_mark_dirty(shade);
    cairo_set_source_surface(cr, shade, 0, 0);
    cairo_fill(cr);
    cairo_surface_destroy(shade);
}

// A screw head lit from the top left: a dark rim that the head's edge darkens through into
// the surround, a face shaded out from a highlight up and to the left of the centre, and a
// cross of two slots, each with a light lip along its lower edge if the look has one.
struct ScrewHead {
    double radius;
    Rgb rim;
    double face_inset;        // the face lies this far inside the rim
    ColourStop face[3];       // from the highlight out to the face's edge
    double slot_inset;        // the slots end this far inside the rim
    double slot_half_width;
    std::optional<Rgb> lip;
    Rgb slot;
};

// The head about (cx, cy), its cross turned `slot_turn_degrees` clockwise from upright.
void paint_screw_head(cairo_t* cr, double cx, double cy, const ScrewHead& head,
                      double slot_turn_degrees);

// Numerals with the digit one drawn as a plain vertical bar: the bundled bold sans draws
// its one with a flag and a foot. Other glyphs go through fill_text_box one by one, in
// sub-boxes whose widths follow the face's proportions, stretched together to fill `box`.
void fill_numeral(cairo_t* cr, Typeface face, const char* text, Box box, Rgb colour);

}  // namespace qel::art

#endif
