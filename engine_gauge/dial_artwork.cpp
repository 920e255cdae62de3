// dial_artwork.cpp - paints the engine dial: a banded yellow bezel, a blue-grey ring with
// a dotted amber hairline, a mottled near-black face, the three scales (oil temperature
// above, oil pressure lower left, fuel pressure lower right) with their numerals and
// legends, and four yellow screws. The needle pictures carry their own hubs, so nothing
// is painted at the three pivots.
#include "engine_gauge/dial_artwork.h"

#include "art/colour.h"
#include "art/dial_drawing.h"
#include "engine_gauge/dial_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>

namespace qel::engine_gauge {
namespace {

using art::Rgb;

double bezel_level(double r) {
    if (r <= bezel_shades[0].radius) return bezel_shades[0].level;
    for (size_t i = 1; i < std::size(bezel_shades); ++i) {
        if (r <= bezel_shades[i].radius) {
            const ShadeStop& a = bezel_shades[i - 1];
            const ShadeStop& b = bezel_shades[i];
            return a.level + (b.level - a.level) * (r - a.radius) / (b.radius - a.radius);
        }
    }
    return bezel_shades[std::size(bezel_shades) - 1].level;
}

void paint_bezel(cairo_t* cr) {
    cairo_new_path(cr);
    cairo_arc(cr, dial_centre_x, dial_centre_y, bezel_edge_radius, 0, 2 * M_PI);
    cairo_new_sub_path(cr);
    cairo_arc_negative(cr, dial_centre_x, dial_centre_y, blue_grey_ring_outer_radius - 0.5,
                       2 * M_PI, 0);
    art::fill_path_per_pixel(cr, [](double x, double y) {
        double dx = x - dial_centre_x, dy = y - dial_centre_y;
        double r = std::hypot(dx, dy);
        // A little brighter towards the top left, where the light comes from.
        double toward_light = (-dx - dy) / (std::sqrt(2.0) * std::max(r, 1.0));
        double level = std::clamp(bezel_level(r) * (0.92 + 0.08 * toward_light), 0.0, bezel_brightest_level);
        auto v = uint8_t(std::lround(level));
        return Rgb{v, v, 0};
    });
}

void paint_blue_grey_ring(cairo_t* cr) {
    art::set_colour(cr, ring_blue_grey);
    art::fill_ring(cr, dial_centre_x, dial_centre_y, face_radius, blue_grey_ring_outer_radius);
}

void paint_hairline(cairo_t* cr) {
    for (int i = 0; i < hairline_dots; ++i) {
        art::Point p = art::polar(dial_centre_x, dial_centre_y, hairline_radius, i * 360.0 / hairline_dots);
        for (const DotLayer& layer : hairline_dot_layers) {
            art::set_colour(cr, layer.colour);
            art::fill_disc(cr, p.x, p.y, layer.radius);
        }
    }
}

// A small xorshift generator with a fixed seed: the mottling is the same on every run.
struct Xorshift32 {
    uint32_t state;
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    double unit() { return (next() >> 8) / double(1u << 24); }
};

// Smooth value noise over a coarse lattice, 0 to 1: soft blotches rather than grain.
class ValueNoise {
  public:
    ValueNoise(uint32_t seed, double cell) : cell_(cell) {
        Xorshift32 random{seed};
        for (double& v : lattice_) v = random.unit();
    }
    double at(double x, double y) const {
        double gx = x / cell_, gy = y / cell_;
        int ix = int(gx), iy = int(gy);
        double fx = smooth(gx - ix), fy = smooth(gy - iy);
        double top = lerp(node(ix, iy), node(ix + 1, iy), fx);
        double bottom = lerp(node(ix, iy + 1), node(ix + 1, iy + 1), fx);
        return lerp(top, bottom, fy);
    }

  private:
    static constexpr int side = 128;
    static double smooth(double t) { return t * t * (3 - 2 * t); }
    static double lerp(double a, double b, double t) { return a + (b - a) * t; }
    double node(int x, int y) const { return lattice_[(y % side) * side + (x % side)]; }
    double cell_;
    double lattice_[side * side];
};

void paint_face(cairo_t* cr) {
    static const ValueNoise coarse(0x51A7E5u, 7.0);
    static const ValueNoise fine(0x0BADF00Du, 2.5);
    cairo_new_path(cr);
    cairo_arc(cr, dial_centre_x, dial_centre_y, face_radius + 0.5, 0, 2 * M_PI);
    art::fill_path_per_pixel(cr, [](double x, double y) {
        double n = 0.7 * coarse.at(x, y) + 0.3 * fine.at(x, y);
        return art::colour_in<double>(face_mottling, n);
    });
}

void paint_arc(cairo_t* cr, const Scale& s, double from_value, double to_value, Rgb colour) {
    double a0 = s.angle_of(from_value), a1 = s.angle_of(to_value);
    if (a1 < a0) std::swap(a0, a1);
    art::set_colour(cr, colour);
    art::fill_ring_sector(cr, s.centre_x, s.centre_y, s.arc_inner_radius, s.arc_outer_radius, a0, a1);
}

void paint_scale(cairo_t* cr, ScaleId id, const Scale& s) {
    for (const art::ColourRange<double>& range : s.colours)
        paint_arc(cr, s, range.from, range.to, range.colour);
    for (int i = 0; i < s.mark_count(); ++i) {
        double value = s.mark_value(i);
        double angle = s.angle_of(value);
        bool red_bar = id == ScaleId::fuel_pressure &&
                       (value == fuel_red_bar_values[0] || value == fuel_red_bar_values[1]);
        if (red_bar) {
            art::set_colour(cr, red);
            art::fill_radial_bar(cr, s.centre_x, s.centre_y, angle, s.arc_inner_radius,
                                 fuel_red_bar_outer_radius, fuel_red_bar_width);
            continue;
        }
        bool long_mark = is_long_mark(id, value);
        art::set_colour(cr, s.colour_at(value));
        // The marks start inside the arc so that they join it without a seam.
        art::fill_radial_bar(cr, s.centre_x, s.centre_y, angle, s.arc_outer_radius - 1,
                             long_mark ? s.long_mark_radius : s.short_mark_radius,
                             long_mark ? s.long_mark_width : s.short_mark_width);
    }
}

void paint_lettering(cairo_t* cr) {
    for (const Lettering& n : numerals) art::fill_numeral(cr, art::Typeface::SansBold, n.text, n.box, white);
    for (const Lettering& l : legends)
        art::fill_text_box(cr, art::Typeface::NarrowSmallCaps, l.text, l.box, legend_grey);
}

}  // namespace

void paint_dial(cairo_t* cr) {
    cairo_save(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
    paint_face(cr);
    paint_blue_grey_ring(cr);
    paint_bezel(cr);
    paint_hairline(cr);
    paint_scale(cr, ScaleId::oil_temperature, oil_temperature_scale);
    paint_scale(cr, ScaleId::oil_pressure, oil_pressure_scale);
    paint_scale(cr, ScaleId::fuel_pressure, fuel_pressure_scale);
    paint_lettering(cr);
    for (const Screw& s : screws) art::paint_screw_head(cr, s.x, s.y, screw_head, screw_slot_turn);
    cairo_restore(cr);
}

}  // namespace qel::engine_gauge
