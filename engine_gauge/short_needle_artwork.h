// short_needle_artwork.h - the short needle picture (69 x 11) of the two pressure needles.
#ifndef QEL_ENGINE_GAUGE_SHORT_NEEDLE_ARTWORK_H
#define QEL_ENGINE_GAUGE_SHORT_NEEDLE_ARTWORK_H

#include "art/needle_picture.h"

namespace qel::engine_gauge {

inline constexpr int short_needle_width = 69;

inline constexpr art::NeedlePicture short_needle{
    .hub_end = {14, 15, 16},
    .lobe_x = {{1, 6}, {8, 13}},
    .pivot_dot = {9, 4, 11, 6},
    .pivot_colour = {32, 32, 32},
    .pivot_rounded = false,
    .blade_end = {54, 59, 64, 68},
    .speck_x = 63,
    .speck_y = 8,
};

void paint_short_needle(cairo_t* cr);

}  // namespace qel::engine_gauge

#endif
