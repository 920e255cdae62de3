// dial_artwork.cpp - paints the tachometer dial: a dark blue-grey bezel, a near-black
// face, 36 white marks from 0 to 3500 rpm over blue and green bands, the red line, the
// numerals and legends, and three cross-head screws in the corners. The needle is a
// picture of its own and carries its hub, so nothing is painted at the pivot.
#include "tachometer/dial_artwork.h"

#include "art/colour.h"
#include "art/dial_drawing.h"
#include "tachometer/dial_geometry.h"

#include <algorithm>
#include <cmath>

namespace qel::tachometer {
namespace {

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
        if (r > bezel_outer_radius - 1) light *= 0.4;  // the rim darkens into the corners
        return art::mix(bezel_dark, bezel_light, light);
    });
}

void paint_face(cairo_t* cr) {
    art::set_colour(cr, face_colour);
    art::fill_disc(cr, pivot_x, pivot_y, bezel_inner_radius + 0.5);
}

void paint_bands(cairo_t* cr) {
    for (const art::ColourRange<int>& band : bands) {
        art::set_colour(cr, band.colour);
        art::fill_ring_sector(cr, pivot_x, pivot_y, band_inner_radius, band_outer_radius,
                              mark_angle(band.from), mark_angle(band.to));
    }
}

void paint_marks(cairo_t* cr) {
    for (int hundreds = 0; hundreds < mark_count; ++hundreds) {
        bool major = is_major_mark(hundreds);
        double inner = major ? major_mark_inner_radius : minor_mark_inner_radius;
        double angle = mark_angle(hundreds);
        art::Point from = art::polar(pivot_x, pivot_y, inner, angle);
        art::Point to = art::polar(pivot_x, pivot_y, mark_outer_radius, angle);
        cairo_pattern_t* shade = cairo_pattern_create_linear(from.x, from.y, to.x, to.y);
        art::add_colour_stops(shade, mark_shade);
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

void paint_screws(cairo_t* cr) {
    for (int i = 0; i < 3; ++i)
        art::paint_screw_head(cr, screws[i].x, screws[i].y, screw_head, screw_slot_turns[i]);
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
