// dial_geometry.h - where things stand on the engine dial (302 x 302), and in which
// colours they are painted.
//
// Angles are degrees clockwise from 12 o'clock about the named centre, negative to the
// left; radii are in pixels. A centre named as pixel (x, y) is measured from the middle
// of that pixel, (x + 0.5, y + 0.5) in cairo's continuous coordinates. The scales are
// linear, so each is a start angle and a number of degrees per unit; tests use the same
// numbers to look for the marks where the needle tables aim.
#ifndef QEL_ENGINE_GAUGE_DIAL_GEOMETRY_H
#define QEL_ENGINE_GAUGE_DIAL_GEOMETRY_H

#include "art/colour.h"
#include "art/dial_drawing.h"
#include "art/picture.h"

#include <cstddef>

namespace qel::engine_gauge {

inline constexpr art::Rgb white{247, 247, 247};
inline constexpr art::Rgb green{8, 115, 8};
inline constexpr art::Rgb red{198, 0, 0};
inline constexpr art::Rgb legend_grey{231, 231, 231};
inline constexpr art::Rgb ring_blue_grey{41, 41, 57};

enum class ScaleId { oil_temperature, oil_pressure, fuel_pressure };

inline constexpr size_t scale_colour_ranges = 3;

struct Scale {
    double centre_x, centre_y;
    double angle_at_zero;      // where the value 0 stands
    double degrees_per_unit;   // negative: the scale runs counter-clockwise
    double full_scale;         // the last value marked
    double mark_step;          // one mark every mark_step units
    double arc_inner_radius, arc_outer_radius;
    double long_mark_radius, short_mark_radius;  // outer ends of the marks
    double long_mark_width, short_mark_width;
    // The arc's colours from 0 to full scale, and the colours of the marks standing on it.
    art::ColourRange<double> colours[scale_colour_ranges];

    constexpr double angle_of(double value) const { return angle_at_zero + degrees_per_unit * value; }
    constexpr int mark_count() const { return int(full_scale / mark_step + 0.5) + 1; }
    constexpr double mark_value(int index) const { return index * mark_step; }
    constexpr art::Rgb colour_at(double value) const { return art::colour_in<double>(colours, value); }
    constexpr bool colours_cover_scale() const { return art::ranges_cover<double>(colours, 0, full_scale); }
};

inline constexpr Scale oil_temperature_scale{
    .centre_x = 151.5,
    .centre_y = 151.5,
    .angle_at_zero = -89.0,
    .degrees_per_unit = 1.78,
    .full_scale = 100,
    .mark_step = 5,
    .arc_inner_radius = 104,
    .arc_outer_radius = 108,
    .long_mark_radius = 122,
    .short_mark_radius = 117,
    .long_mark_width = 3.0,
    .short_mark_width = 2.5,
    .colours = {{0, 40, white}, {40, 85, green}, {85, 100, red}},
};

inline constexpr Scale oil_pressure_scale{
    .centre_x = 128.5,
    .centre_y = 204.5,
    .angle_at_zero = 180.0,
    .degrees_per_unit = 1.8,
    .full_scale = 100,
    .mark_step = 5,
    .arc_inner_radius = 54,
    .arc_outer_radius = 57,
    .long_mark_radius = 69,
    .short_mark_radius = 64,
    .long_mark_width = 2.5,
    .short_mark_width = 2.0,
    .colours = {{0, 50, white}, {50, 90, green}, {90, 100, red}},
};

// The fuel scale is green only between its red bars at 3 and 7.
inline constexpr Scale fuel_pressure_scale{
    .centre_x = 174.5,
    .centre_y = 204.5,
    .angle_at_zero = 180.0,
    .degrees_per_unit = -18.0,
    .full_scale = 10,
    .mark_step = 1,
    .arc_inner_radius = 54,
    .arc_outer_radius = 57,
    .long_mark_radius = 69,
    .short_mark_radius = 64,
    .long_mark_width = 2.5,
    .short_mark_width = 2.0,
    .colours = {{0, 3, white}, {3, 7, green}, {7, 10, white}},
};

static_assert(oil_temperature_scale.colours_cover_scale());
static_assert(oil_pressure_scale.colours_cover_scale());
static_assert(fuel_pressure_scale.colours_cover_scale());

// Red bars stand in place of the fuel scale's marks at these values.
inline constexpr double fuel_red_bar_values[2] = {3, 7};
inline constexpr double fuel_red_bar_width = 4;
inline constexpr double fuel_red_bar_outer_radius = 64;

constexpr bool is_long_mark(ScaleId scale, double value) {
    int v = int(value + 0.5);
    switch (scale) {
        case ScaleId::oil_temperature: return v % 10 == 0;
        case ScaleId::oil_pressure: return v % 25 == 0;
        case ScaleId::fuel_pressure: return v == 0 || v == 2 || v == 5 || v == 8 || v == 10;
    }
    return false;
}

// Bezel and rings about the main centre.
inline constexpr double dial_centre_x = 151.5;
inline constexpr double dial_centre_y = 151.5;
inline constexpr double face_radius = 123;
inline constexpr double blue_grey_ring_outer_radius = 131;
inline constexpr double hairline_radius = 130;
inline constexpr double bezel_outer_radius = 148;
// The bezel darkens over its last pixels into the transparent corners; 150.5 reaches the
// right and bottom sides of the square.
inline constexpr double bezel_edge_radius = 150.5;

// Bezel shade by radius: bright bands near 135 and 143, a dark band near 139, dark at
// both edges. Levels are of red and green together; the bezel has no blue.
struct ShadeStop {
    double radius;
    double level;
};
inline constexpr ShadeStop bezel_shades[] = {
    {130.5, 96}, {132.5, 170}, {135.0, 231}, {137.0, 160}, {139.0, 66}, {141.0, 150},
    {143.0, 231}, {145.0, 196}, {147.0, 130}, {148.5, 84}, {150.5, 30},
};
// Where the light from the top left brightens the bands, no level goes beyond this.
inline constexpr double bezel_brightest_level = 235.0;

// The amber hairline is a ring of small dots, each painted as discs from the widest and
// darkest in to a bright core, so that it reads as dotted rather than as a line.
inline constexpr int hairline_dots = 180;
struct DotLayer {
    double radius;
    art::Rgb colour;
};
inline constexpr DotLayer hairline_dot_layers[] = {
    {1.5, {135, 102, 0}}, {1.1, {198, 140, 0}}, {0.6, {231, 173, 0}}};

// The face is mottled by smooth noise from 0 to 1: mostly plain near-black, with faint
// grey-green blotches where the noise is high.
inline constexpr art::ColourRange<double> face_mottling[] = {
    {0.0, 0.50, {8, 8, 8}},
    {0.50, 0.60, {8, 16, 8}},
    {0.60, 0.68, {8, 16, 16}},
    {0.68, 1.0, {16, 16, 16}},
};
static_assert(art::ranges_cover<double>(face_mottling, 0.0, 1.0));

struct Lettering {
    const char* text;
    art::Box box;
};

inline constexpr Lettering numerals[] = {
    // oil temperature, 20 pixels high
    {"0", {49, 137, 61, 156}},
    {"20", {72, 83, 99, 102}},
    {"40", {106, 56, 134, 75}},
    {"60", {165, 56, 192, 75}},
    {"80", {204, 83, 231, 102}},
    {"100", {219, 138, 253, 157}},
    // oil pressure, 15 pixels high
    {"0", {124, 242, 133, 256}},
    {"25", {93, 226, 114, 240}},
    {"50", {78, 197, 98, 211}},
    {"75", {88, 173, 109, 187}},
    {"100", {116, 153, 144, 167}},
    // fuel pressure
    {"0", {169, 242, 178, 256}},
    {"5", {214, 197, 223, 211}},
    {"10", {167, 153, 183, 167}},
};

// "PSI" is stacked letter by letter down the line below the main pivot.
inline constexpr Lettering legends[] = {
    {"OIL", {133, 77, 159, 98}},    {"TEMP °C", {115, 101, 182, 123}},
    {"OIL", {117, 173, 138, 190}},  {"FUEL", {168, 173, 203, 190}},
    {"P", {148, 204, 157, 222}},    {"S", {149, 232, 154, 249}},
    {"I", {151, 259, 153, 276}},
};

struct Screw {
    double x, y;
};
inline constexpr Screw screws[4] = {{31.5, 33.5}, {272.5, 33.5}, {31.5, 272.5}, {271.5, 272.5}};

// Brass-yellow screws with an X-shaped slot.
inline constexpr art::ScrewHead screw_head{
    .radius = 12.5,
    .rim = {70, 70, 0},
    .face_inset = 1.2,
    .face = {{0.0, {250, 250, 120}}, {0.4, {226, 226, 16}}, {1.0, {128, 128, 0}}},
    .slot_inset = 3.5,
    .slot_half_width = 1.6,
    .lip = std::nullopt,
    .slot = {40, 36, 8},
};
inline constexpr double screw_slot_turn = 45;

}  // namespace qel::engine_gauge

#endif
