// lens_geometry.h - where a light's unlit lens and its lit lamp lie, so that the lamp icon,
// when drawn, covers every pixel of the painted lens: rim, glass and highlight.
//
// The lamp icon stands at (7, 10) with anchor (0, 0), so its 48 x 48 picture lies over the
// background square (7, 10) to (54, 57). The lit lamp is an ellipse filling its listed
// pixel span; the unlit lens is a circle about the same centre, a little inside that
// ellipse, so that no pixel the lens touches is left showing round the lit lamp. Both
// are painted from the one LampSpan. Coordinates here are cairo user units in the lamp
// picture's frame, pixel (x, y) covering [x, x + 1) x [y, y + 1).
#ifndef QEL_LIGHTS_LENS_GEOMETRY_H
#define QEL_LIGHTS_LENS_GEOMETRY_H

namespace qel::lights {

inline constexpr int lamp_picture_size = 48;
inline constexpr int lens_origin_x = 7;  // the lamp icon's position on the background
inline constexpr int lens_origin_y = 10;

// The lit part of a lamp picture: an upright ellipse filling the inclusive pixel span
// x0..x1, y0..y1 of the 48 x 48 picture.
struct LampSpan {
    int x0, y0, x1, y1;
};

constexpr double lamp_centre_x(LampSpan s) { return (s.x0 + s.x1 + 1) / 2.0; }
constexpr double lamp_centre_y(LampSpan s) { return (s.y0 + s.y1 + 1) / 2.0; }
constexpr double lamp_radius_x(LampSpan s) { return (s.x1 + 1 - s.x0) / 2.0; }
constexpr double lamp_radius_y(LampSpan s) { return (s.y1 + 1 - s.y0) / 2.0; }

// The lens's edge stays this far inside the lamp's, so that the pixels along it, which
// the lens only partly covers, are ones the lamp covers enough not to leave transparent.
inline constexpr double lens_inset = 0.5;
// Inside the dark rim lies the glass.
inline constexpr double lens_rim_width = 3.5;

struct Lens {
    double centre_x, centre_y, radius;
    constexpr double glass_radius() const { return radius - lens_rim_width; }
};

// The unlit lens under a lamp: the largest circle about the lamp's centre that keeps
// lens_inset inside the lamp's ellipse.
constexpr Lens lens_under(LampSpan s) {
    const double rx = lamp_radius_x(s), ry = lamp_radius_y(s);
    return {lamp_centre_x(s), lamp_centre_y(s), (rx < ry ? rx : ry) - lens_inset};
}

// The lamp lies within its picture and the lens, rim and glass, within the lamp: a circle
// about an ellipse's centre lies inside it when its radius is at most the smaller half
// axis. Checked at compile time for the spans the lights use.
constexpr bool lens_within_lamp(LampSpan s) {
    if (s.x0 < 0 || s.y0 < 0 || s.x1 >= lamp_picture_size || s.y1 >= lamp_picture_size) return false;
    const Lens lens = lens_under(s);
    const double rx = lamp_radius_x(s), ry = lamp_radius_y(s);
    return lens.glass_radius() > 0 && lens.radius + lens_inset <= rx && lens.radius + lens_inset <= ry;
}

}  // namespace qel::lights

#endif
