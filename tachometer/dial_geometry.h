// dial_geometry.h - where things stand on the tachometer dial (302 x 302), and in which
// colours they are painted.
//
// Angles are degrees clockwise from 12 o'clock about the pivot, negative to the left;
// radii are in pixels from the pivot. The pivot is pixel (150, 150), and we measure from
// the centre of that pixel, (150.5, 150.5) in cairo's continuous coordinates, so that a
// pixel at a whole-number distance from the pivot pixel sits at that radius. Tests use
// these values to look for the marks where the needle table aims.
#ifndef QEL_TACHOMETER_DIAL_GEOMETRY_H
#define QEL_TACHOMETER_DIAL_GEOMETRY_H

#include "art/colour.h"
#include "art/dial_drawing.h"
#include "art/picture.h"

namespace qel::tachometer {

inline constexpr double pivot_x = 150.5;
inline constexpr double pivot_y = 150.5;

// One mark every 100 rpm from 0 to 3500; every fifth is a major mark.
inline constexpr int mark_count = 36;
inline constexpr int marks_per_major = 5;
inline constexpr double major_mark_angles[8] = {-124.5, -97.2, -60.3, -20.8,
                                                18.0,   57.5,  93.6,  129.3};

constexpr bool is_major_mark(int hundreds) { return hundreds % marks_per_major == 0; }

// The minor marks split each interval between majors into equal angles, which is why the
// low end (0 to 500) is compressed: its majors are closer together.
constexpr double mark_angle(int hundreds) {
    int major = hundreds / marks_per_major;
    int step = hundreds % marks_per_major;
    if (step == 0) return major_mark_angles[major];
    double from = major_mark_angles[major];
    double to = major_mark_angles[major + 1];
    return from + (to - from) * step / marks_per_major;
}

inline constexpr double major_mark_inner_radius = 84;
inline constexpr double minor_mark_inner_radius = 93;
inline constexpr double mark_outer_radius = 118;
inline constexpr double major_mark_width = 3;
inline constexpr double minor_mark_width = 2;

// Coloured bands sit behind the marks, in the minor marks' radial band.
inline constexpr double band_inner_radius = 93;
inline constexpr double band_outer_radius = 118;

// The red line: a bar against the clockwise side of the 2300 mark.
inline constexpr double red_line_from_angle = 42.4;
inline constexpr double red_line_to_angle = 45.0;
inline constexpr double red_line_inner_radius = 80;
inline constexpr double red_line_outer_radius = 118;

inline constexpr double bezel_inner_radius = 127;
inline constexpr double bezel_outer_radius = 149;
// The bezel darkens over its last pixel, inside the ring, into the transparent corners: a
// rim painted out to 150 about (150.5, 150.5) reached the bitmap's top row and left column,
// and showed there as flat runs of 23 pixels where the bottom and right stay round.
inline constexpr double bezel_edge_radius = bezel_outer_radius;

inline constexpr art::Rgb face_colour{8, 8, 8};
inline constexpr art::Rgb mark_colour{247, 247, 251};
inline constexpr art::Rgb mark_inner_colour{232, 236, 243};
inline constexpr art::Rgb blue_band_colour{38, 80, 144};
inline constexpr art::Rgb green_band_colour{8, 114, 8};
inline constexpr art::Rgb red_line_colour{192, 0, 0};

// The bands, in hundreds of rpm, from mark to mark.
inline constexpr art::ColourRange<int> bands[] = {
    {.from = 16, .to = 20, .colour = blue_band_colour},
    {.from = 20, .to = 22, .colour = green_band_colour},
};

// Along each mark from its inner end: a faint cool shade, as on a printed face under glass.
inline constexpr art::ColourStop mark_shade[] = {{0, mark_inner_colour}, {0.3, mark_colour}};

// The bezel's surface from its darkest (in shadow) to its brightest (catching the light).
inline constexpr art::Rgb bezel_dark{17, 17, 25};
inline constexpr art::Rgb bezel_light{84, 86, 101};

struct Numeral {
    const char* text;
    art::Box box;
    art::Rgb colour;
};

// White at the top of the dial, light grey towards the bottom.
inline constexpr Numeral numerals[8] = {
    {"0", {88, 187, 100, 205}, {199, 201, 205}},
    {"5", {73, 147, 86, 165}, {231, 231, 234}},
    {"10", {85, 107, 105, 126}, {247, 247, 251}},
    {"15", {122, 81, 142, 99}, {247, 247, 251}},
    {"20", {164, 81, 193, 99}, {247, 247, 251}},
    {"25", {190, 108, 220, 127}, {247, 247, 251}},
    {"30", {201, 148, 231, 167}, {231, 231, 234}},
    {"35", {185, 189, 212, 207}, {199, 201, 205}},
};

inline constexpr Numeral legends[2] = {
    {"RPM", {121, 212, 176, 230}, {181, 181, 184}},
    {"X 100", {119, 243, 178, 259}, {147, 147, 150}},
};

struct Screw {
    double x, y;
};
// Centres of the three screw heads; the top-left corner has none. The cross is turned a
// little differently on each head so they do not look stamped.
inline constexpr Screw screws[3] = {{275.5, 25.5}, {28.5, 275.5}, {276.5, 275.5}};
inline constexpr double screw_slot_turns[3] = {12, -25, 38};

// Steel cross-head screws.
inline constexpr art::ScrewHead screw_head{
    .radius = 15.5,
    .rim = {40, 42, 48},
    .face_inset = 1.5,
    .face = {{0.0, {222, 224, 230}}, {0.45, {160, 163, 172}}, {1.0, {82, 85, 94}}},
    .slot_inset = 4.5,
    .slot_half_width = 1.9,
    .lip = art::Rgb{200, 202, 210},
    .slot = {34, 35, 40},
};

}  // namespace qel::tachometer

#endif
