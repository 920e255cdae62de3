// dial_artwork.cpp - paints the tachometer dial: a dark blue-grey bezel, a near-black
// face, 36 white marks from 0 to 3500 rpm over blue and green bands, the red line, the
// numerals and legends, and three cross-head screws in the corners. The needle is a
// picture of its own and carries its hub, so nothing is painted at the pivot.
#include "tachometer/dial_artwork.h"

#include "art/dial_drawing.h"
#include "tachometer/dial_geometry.h"

#include <algorithm>
#include <cmath>

namespace qel::tachometer {
namespace {

using art::degrees_to_radians;
using art::Rgb;

Rgb mix(Rgb a, Rgb b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    auto channel = [t](uint8_t x, uint8_t y) { return uint8_t(std::lround(x + (y - x) * t)); };
    return {channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b)};
}

constexpr Rgb bezel_dark{17, 17, 25};
constexpr Rgb bezel_light{84, 86, 101};

// How much light the bezel's rounded surface catches at radius r, 0 to 1: a thin groove
// near the inner edge, a crown in the middle and a fall towards the rim.
double bezel_profile(double r) {
    if (r < bezel_inner_radius + 1.0) return 0.45;
    if (r < bezel_inner_radius + 3.5) return 0.0;  // the groove
    double t = (r - (bezel_inner_radius + 3.5)) / (bezel_outer_radius - bezel_inner_radius - 3.5);
    return std::clamp(std::sin(std::min(t, 1.0) * M_PI * 0.92) * 1.05, 0.0, 1.0);
}

void paint_bezel(cairo_t* cr) {
    cairo_new_path(cr);
    cairo_arc(cr, pivot_x, pivot_y, bezel_edge_radius, 0, 2 * M_PI);
    cairo_new_sub_path(cr);
    cairo_arc_negative(cr, pivot_x, pivot_y, bezel_inner_radius, 2 * M_PI, 0);
    art::fill_path_per_pixel(cr, [](double x, double y) {
        double dx = x - pivot_x, dy = y - pivot_y;
        double r = std::hypot(dx, dy);
        // Lit from the sides: brighter at 3 and 9 o'clock, darker at 12 and 6.
        double side_light = std::abs(dx) / std::max(r, 1.0);
        double light = bezel_profile(r) * (0.18 + 0.82 * std::pow(side_light, 1.5));
        if (r > bezel_outer_radius) light *= 0.4;  // the rim darkens into the corners
        return mix(bezel_dark, bezel_light, light);
    });
}

void paint_face(cairo_t* cr) {
    art::set_colour(cr, face_colour);
    art::fill_disc(cr, pivot_x, pivot_y, bezel_inner_radius + 0.5);
}

void paint_bands(cairo_t* cr) {
    art::set_colour(cr, blue_band_colour);
    art::fill_ring_sector(cr, pivot_x, pivot_y, band_inner_radius, band_outer_radius,
                           mark_angle(blue_band_from), mark_angle(blue_band_to));
    art::set_colour(cr, green_band_colour);
    art::fill_ring_sector(cr, pivot_x, pivot_y, band_inner_radius, band_outer_radius,
                           mark_angle(green_band_from), mark_angle(green_band_to));
}

void paint_marks(cairo_t* cr) {
    for (int hundreds = 0; hundreds < mark_count; ++hundreds) {
        bool major = is_major_mark(hundreds);
        double inner = major ? major_mark_inner_radius : minor_mark_inner_radius;
        double angle = mark_angle(hundreds);
        // A faint cool shade at the inner end, as on a printed face under glass.
        art::Point from = art::polar(pivot_x, pivot_y, inner, angle);
        art::Point to = art::polar(pivot_x, pivot_y, mark_outer_radius, angle);
        cairo_pattern_t* shade = cairo_pattern_create_linear(from.x, from.y, to.x, to.y);
        cairo_pattern_add_color_stop_rgb(shade, 0, mark_inner_colour.r / 255.0,
                                         mark_inner_colour.g / 255.0, mark_inner_colour.b / 255.0);
        cairo_pattern_add_color_stop_rgb(shade, 0.3, mark_colour.r / 255.0,
                                         mark_colour.g / 255.0, mark_colour.b / 255.0);
        cairo_set_source(cr, shade);
        art::fill_radial_bar(cr, pivot_x, pivot_y, angle, inner, mark_outer_radius,
                              major ? major_mark_width : minor_mark_width);
        cairo_pattern_destroy(shade);
    }
}

void paint_red_line(cairo_t* cr) {
    art::set_colour(cr, red_line_colour);
    art::fill_ring_sector(cr, pivot_x, pivot_y, red_line_inner_radius, red_line_outer_radius,
                           red_line_from_angle, red_line_to_angle);
}

void paint_lettering(cairo_t* cr) {
    for (const Numeral& n : numerals) art::fill_numeral(cr, art::Typeface::SansBold, n.text, n.box, n.colour);
    for (const Numeral& n : legends) art::fill_numeral(cr, art::Typeface::SansBold, n.text, n.box, n.colour);
}

// A steel cross-head screw lit from the top left. The cross is turned a little
// differently on each head so they do not look stamped.
void paint_screw(cairo_t* cr, Screw screw, double slot_turn_degrees) {
    double cx = screw.x, cy = screw.y, r = screw_radius;
    // Dark rim first so that the head's edge darkens into the transparent surround.
    cairo_set_source_rgb(cr, 40 / 255.0, 42 / 255.0, 48 / 255.0);
    art::fill_disc(cr, cx, cy, r);
    cairo_pattern_t* steel =
        cairo_pattern_create_radial(cx - 0.35 * r, cy - 0.4 * r, 0.5, cx, cy, r - 1.5);
    cairo_pattern_add_color_stop_rgb(steel, 0.0, 222 / 255.0, 224 / 255.0, 230 / 255.0);
    cairo_pattern_add_color_stop_rgb(steel, 0.45, 160 / 255.0, 163 / 255.0, 172 / 255.0);
    cairo_pattern_add_color_stop_rgb(steel, 1.0, 82 / 255.0, 85 / 255.0, 94 / 255.0);
    cairo_set_source(cr, steel);
    art::fill_disc(cr, cx, cy, r - 1.5);
    cairo_pattern_destroy(steel);

    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_rotate(cr, slot_turn_degrees * degrees_to_radians);
    double arm = r - 4.5, half = 1.9;
    // A light lip along the lower edge of each slot, then the slots over them.
    cairo_set_source_rgb(cr, 200 / 255.0, 202 / 255.0, 210 / 255.0);
    cairo_rectangle(cr, -arm, -half + 0.8, 2 * arm, 2 * half);
    cairo_rectangle(cr, -half + 0.8, -arm, 2 * half, 2 * arm);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 34 / 255.0, 35 / 255.0, 40 / 255.0);
    cairo_rectangle(cr, -arm, -half, 2 * arm, 2 * half);
    cairo_rectangle(cr, -half, -arm, 2 * half, 2 * arm);
    cairo_fill(cr);
    cairo_restore(cr);
}

void paint_screws(cairo_t* cr) {
    const double slot_turns[3] = {12, -25, 38};
    for (int i = 0; i < 3; ++i) paint_screw(cr, screws[i], slot_turns[i]);
}

}  // namespace

void paint_dial(cairo_t* cr) {
    cairo_save(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
    paint_face(cr);
    paint_bezel(cr);
    paint_bands(cr);
    paint_marks(cr);
    paint_red_line(cr);
    paint_lettering(cr);
    paint_screws(cr);
    cairo_restore(cr);
}

}  // namespace qel::tachometer
