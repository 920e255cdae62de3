// artwork_background.cpp - a light's plate: arched outline, dark face, bottom band, the
// unlit lens and the legend.
//
// The plate is opaque everywhere below its arch; only the two corners beside the arch stay
// exact black. The arch edge is anti-aliased, so it darkens into the black corners.
#include "lights/artwork.h"

#include "art/text.h"

#include <cmath>

namespace qel::lights {
namespace {

using art::Rgb;
using art::set_colour;

// The plate outline inset by `inset` on the arch and sides, down to row `bottom` (exclusive).
void plate_path(cairo_t* cr, double inset, double bottom) {
    const double rx = plate_width / 2.0 - inset;
    const double ry = plate_sides_top - inset;
    cairo_new_path(cr);
    cairo_move_to(cr, inset, bottom);
    cairo_line_to(cr, inset, plate_sides_top);
    cairo_save(cr);
    cairo_translate(cr, plate_width / 2.0, plate_sides_top);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, M_PI, 2 * M_PI);
    cairo_restore(cr);
    cairo_line_to(cr, plate_width - inset, bottom);
    cairo_close_path(cr);
}

void paint_plate(cairo_t* cr, const LightArtwork& light) {
    constexpr int band_rows = 3;
    constexpr double outline_width = 3.0;
    const double band_top = plate_height - band_rows;

    plate_path(cr, 0, plate_height);
    set_colour(cr, light.outline);
    cairo_fill(cr);

    plate_path(cr, outline_width, band_top);
    set_colour(cr, plate_face_colour);
    cairo_fill(cr);

    const Rgb band[band_rows] = {light.band_top, light.outline, light.band_bottom};
    for (int row = 0; row < band_rows; ++row) {
        cairo_rectangle(cr, 0, band_top + row, plate_width, 1);
        set_colour(cr, band[row]);
        cairo_fill(cr);
    }
}

void paint_unlit_lens(cairo_t* cr, const LightArtwork& light) {
    cairo_save(cr);
    cairo_translate(cr, lens_origin_x, lens_origin_y);
    // Under the lit lamp, so that the lamp hides all of it when lit.
    const Lens lens = lens_under(light.lamp_span);
    const double cx = lens.centre_x, cy = lens.centre_y, lens_radius = lens.radius, glass_radius = lens.glass_radius();

    // Dark rim, a little lighter at its outer edge.
    cairo_pattern_t* rim = cairo_pattern_create_radial(cx, cy, glass_radius, cx, cy, lens_radius);
    art::add_colour_stops(rim, lens_rim_shade);
    cairo_arc(cr, cx, cy, lens_radius, 0, 2 * M_PI);
    cairo_set_source(cr, rim);
    cairo_fill(cr);
    cairo_pattern_destroy(rim);

    // Glass: brightest a little above the middle, where the bulb behind it sits.
    cairo_pattern_t* glass =
        cairo_pattern_create_radial(cx, cy - 3, 2, cx, cy, glass_radius);
    const art::ColourStop glass_shade[] = {{0, light.glass_bright}, {1, light.glass_dark}};
    art::add_colour_stops(glass, glass_shade);
    cairo_arc(cr, cx, cy, glass_radius, 0, 2 * M_PI);
    cairo_set_source(cr, glass);
    cairo_fill(cr);
    cairo_pattern_destroy(glass);

    // Crescent highlight on the left edge: the glass minus a circle shifted right.
    cairo_save(cr);
    cairo_arc(cr, cx, cy, glass_radius, 0, 2 * M_PI);
    cairo_clip(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_arc(cr, cx, cy, glass_radius, 0, 2 * M_PI);
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx + 3.5, cy + 0.5, glass_radius - 0.5, 0, 2 * M_PI);
    cairo_pattern_t* crescent = cairo_pattern_create_linear(0, cy - glass_radius, 0, cy + glass_radius);
    art::add_colour_stops(crescent, lens_crescent_shade);
    cairo_set_source(cr, crescent);
    cairo_fill(cr);
    cairo_pattern_destroy(crescent);
    cairo_restore(cr);

    // Faint grey arc across the top of the glass.
    cairo_new_path(cr);
    cairo_arc(cr, cx, cy, glass_radius - 3, M_PI * 1.2, M_PI * 1.8);
    cairo_set_line_width(cr, 1.5);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    set_colour(cr, lens_glint_colour, lens_glint_alpha);
    cairo_stroke(cr);
    cairo_restore(cr);
}

}  // namespace

void paint_light_background(cairo_t* cr, const LightArtwork& light) {
    paint_plate(cr, light);
    paint_unlit_lens(cr, light);
    for (const Legend& line : light.legend)
        art::fill_text_box(cr, art::Typeface::CondensedBold, line.text, line.box, light.legend_colour);
}

}  // namespace qel::lights
