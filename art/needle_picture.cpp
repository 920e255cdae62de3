#include "art/needle_picture.h"

#include "art/pixel_painting.h"

#include <initializer_list>

namespace qel::art {

void paint_needle_picture(cairo_t* cr, const NeedlePicture& n) {
    // Row pairs mirrored about row 5: step 0 is rows 2/8, 1 is 3/7, 2 is 4/6, 3 is row 5.
    for (int step = 0; step < 4; ++step) {
        const int hub_end = n.hub_end[step < 2 ? step : 2];
        for (int y : {2 + step, 8 - step}) {
            fill_pixels(cr, {0, y, hub_end, y}, needle_hub_colour);
            fill_pixels(cr, {hub_end + 1, y, n.blade_end[step], y}, needle_blade_colour);
        }
    }
    // Lobes: full width next to the block, a pixel in at each end on the outer row.
    for (const auto& lobe : n.lobe_x) {
        fill_pixels(cr, {lobe[0], 1, lobe[1], 1}, needle_hub_colour);
        fill_pixels(cr, {lobe[0], 9, lobe[1], 9}, needle_hub_colour);
        fill_pixels(cr, {lobe[0] + 1, 0, lobe[1] - 1, 0}, needle_hub_colour);
        fill_pixels(cr, {lobe[0] + 1, 10, lobe[1] - 1, 10}, needle_hub_colour);
    }
    const Box dot = n.pivot_dot;
    if (n.pivot_rounded) {
        fill_pixels(cr, {dot.x0 + 1, dot.y0, dot.x1 - 1, dot.y1}, n.pivot_colour);
        fill_pixels(cr, {dot.x0, dot.y0 + 1, dot.x1, dot.y1 - 1}, n.pivot_colour);
    } else {
        fill_pixels(cr, dot, n.pivot_colour);
    }
    fill_pixels(cr, {n.speck_x, n.speck_y, n.speck_x, n.speck_y}, needle_speck_colour);
}

}  // namespace qel::art
