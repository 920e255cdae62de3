// lens_geometry.h - the one circle that both the unlit lens of a light's background and its
// lit lamp picture are painted from, so that the lamp icon always covers the lens exactly.
//
// The lamp icon stands at (7, 10) with anchor (0, 0), so its 48 x 48 picture lies over the
// background square (7, 10) to (54, 57). Coordinates here are cairo user units, pixel (x, y)
// covering [x, x + 1) x [y, y + 1).
#ifndef QEL_LIGHTS_LENS_GEOMETRY_H
#define QEL_LIGHTS_LENS_GEOMETRY_H

namespace qel::lights {

inline constexpr int lamp_picture_size = 48;
inline constexpr int lens_origin_x = 7;  // the lamp icon's position on the background
inline constexpr int lens_origin_y = 10;

// The lens circle in lamp-picture coordinates: it fills the whole 48 x 48 square.
inline constexpr double lens_centre_x = lamp_picture_size / 2.0;
inline constexpr double lens_centre_y = lamp_picture_size / 2.0;
inline constexpr double lens_radius = lamp_picture_size / 2.0;
// Inside the dark rim lies the glass.
inline constexpr double glass_radius = lens_radius - 3.5;

// The lit part of a lamp picture: an upright ellipse filling the inclusive pixel span
// x0..x1, y0..y1. It must lie inside the lens circle.
struct LampSpan {
    int x0, y0, x1, y1;
};

constexpr double lamp_centre_x(LampSpan s) { return (s.x0 + s.x1 + 1) / 2.0; }
constexpr double lamp_centre_y(LampSpan s) { return (s.y0 + s.y1 + 1) / 2.0; }
constexpr double lamp_radius_x(LampSpan s) { return (s.x1 + 1 - s.x0) / 2.0; }
constexpr double lamp_radius_y(LampSpan s) { return (s.y1 + 1 - s.y0) / 2.0; }

// Whether the point lies within `margin` of the inside of the lens circle.
constexpr bool inside_lens(double x, double y, double margin = 0.0) {
    const double dx = x - lens_centre_x, dy = y - lens_centre_y;
    return dx * dx + dy * dy <= (lens_radius - margin) * (lens_radius - margin);
}

// The lit ellipse touches the lens circle nowhere: its extreme points on the axes and the
// diagonals all lie inside. Checked at compile time for the spans the lights use.
constexpr bool lamp_within_lens(LampSpan s) {
    const double cx = lamp_centre_x(s), cy = lamp_centre_y(s);
    const double rx = lamp_radius_x(s), ry = lamp_radius_y(s);
    constexpr double d = 0.70710678118654752;
    const double px[8] = {1, -1, 0, 0, d, d, -d, -d};
    const double py[8] = {0, 0, 1, -1, d, -d, d, -d};
    for (int i = 0; i < 8; ++i)
        if (!inside_lens(cx + rx * px[i], cy + ry * py[i], 0.5)) return false;
    return true;
}

}  // namespace qel::lights

#endif
