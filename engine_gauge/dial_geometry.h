// dial_geometry.h - where things stand on the engine dial (302 x 302).
//
// Angles are degrees clockwise from 12 o'clock about the named centre, negative to the
// left; radii are in pixels. A centre named as pixel (x, y) is measured from the middle
// of that pixel, (x + 0.5, y + 0.5) in cairo's continuous coordinates. The scales are
// linear, so each is a start angle and a number of degrees per unit; tests use the same
// numbers to look for the marks where the needle tables aim.
#ifndef QEL_ENGINE_GAUGE_DIAL_GEOMETRY_H
#define QEL_ENGINE_GAUGE_DIAL_GEOMETRY_H

#include "art/picture.h"

namespace qel::engine_gauge {

inline constexpr art::Rgb white{247, 247, 247};
inline constexpr art::Rgb green{8, 115, 8};
inline constexpr art::Rgb red{198, 0, 0};
inline constexpr art::Rgb legend_grey{231, 231, 231};
inline constexpr art::Rgb ring_blue_grey{41, 41, 57};

enum class ScaleId { oil_temperature, oil_pressure, fuel_pressure };

struct Scale {
    double centre_x, centre_y;
    double angle_at_zero;      // where the value 0 stands
    double degrees_per_unit;   // negative: the scale runs counter-clockwise
    double full_scale;         // the last value marked
    double mark_step;          // one mark every mark_step units
    double arc_inner_radius, arc_outer_radius;
    double long_mark_radius, short_mark_radius;  // outer ends of the marks
    double long_mark_width, short_mark_width;
    // The arc and marks are green from green_from to red_from and red from red_from to
    // full scale; below green_from they are white. A mark on a boundary takes the colour
    // of the range it opens.
    double green_from, red_from;

    constexpr double angle_of(double value) const { return angle_at_zero + degrees_per_unit * value; }
    constexpr int mark_count() const { return int(full_scale / mark_step + 0.5) + 1; }
    constexpr double mark_value(int index) const { return index * mark_step; }
};

inline constexpr Scale oil_temperature_scale{
    151.5, 151.5, -89.0, 1.78, 100, 5, 104, 108, 122, 117, 3.0, 2.5, 40, 85};

inline constexpr Scale oil_pressure_scale{
    128.5, 204.5, 180.0, 1.8, 100, 5, 54, 57, 69, 64, 2.5, 2.0, 50, 90};

// The fuel scale's colours do not follow the white-green-red pattern: white to 3, green
// between the red bars at 3 and 7, white again from 7 to 10 (see fuel_colour_at).
inline constexpr Scale fuel_pressure_scale{
    174.5, 204.5, 180.0, -18.0, 10, 1, 54, 57, 69, 64, 2.5, 2.0, 3, 7};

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

constexpr art::Rgb colour_at(ScaleId scale, const Scale& s, double value) {
    if (scale == ScaleId::fuel_pressure) {
        bool between_red_bars = value > fuel_red_bar_values[0] && value < fuel_red_bar_values[1];
        return between_red_bars ? green : white;
    }
    if (value >= s.red_from) return red;
    if (value >= s.green_from) return green;
    return white;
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
inline constexpr double screw_radius = 12.5;

}  // namespace qel::engine_gauge

#endif
