// long_needle.h - the long needle picture (130 x 11) that the tachometer and the engine
// gauge both carry, pixel for pixel the same. Being both gauges' own, it lives here.
#ifndef QEL_ART_LONG_NEEDLE_H
#define QEL_ART_LONG_NEEDLE_H

#include "art/needle_picture.h"

namespace qel::art {

inline constexpr int long_needle_width = 130;

inline constexpr NeedlePicture long_needle{
    .hub_end = {19, 20, 21},
    .lobe_x = {{1, 6}, {13, 18}},
    .pivot_dot = {14, 3, 17, 6},
    .pivot_colour = {14, 14, 14},
    .pivot_rounded = true,
    .blade_end = {116, 121, 126, 129},
    .speck_x = 125,
    .speck_y = 8,
};

void paint_long_needle(cairo_t* cr);

}  // namespace qel::art

#endif
