// needle_picture.h - the build the needle pictures share, row by row.
//
// A needle lies along row 5 of an 11-row picture, hub at the left: a dark block over rows
// 2 to 8 whose right end steps out by a pixel from rows 2/8 to 3/7 to 4..6, two rounded
// lobes above it (rows 0-1) and two below (rows 9-10), a pivot dot on the block, and a
// near-white blade that starts right after the block and steps in towards its tip.
// Everything else stays black, the transparent colour.
#ifndef QEL_ART_NEEDLE_PICTURE_H
#define QEL_ART_NEEDLE_PICTURE_H

#include "art/picture.h"

namespace qel::art {

inline constexpr int needle_picture_height = 11;
inline constexpr Rgb needle_hub_colour{51, 51, 51};
inline constexpr Rgb needle_blade_colour{246, 246, 246};
inline constexpr Rgb needle_speck_colour{8, 8, 8};

struct NeedlePicture {
    int hub_end[3];      // last hub column of rows 2/8, 3/7 and 4..6; the blade starts one later
    int lobe_x[2][2];    // inclusive columns of the left and right lobe pairs
    Box pivot_dot;       // inclusive pixels
    Rgb pivot_colour;
    bool pivot_rounded;  // corners of the dot left in hub colour
    int blade_end[4];    // last blade column of rows 2/8, 3/7, 4/6 and 5 (the tip)
    int speck_x, speck_y;  // the single near-black pixel
};

void paint_needle_picture(cairo_t* cr, const NeedlePicture& needle);

}  // namespace qel::art

#endif
