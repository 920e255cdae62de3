// pixel_painting.h - pixel-exact painting for pictures given as rows and columns.
#ifndef QEL_ART_PIXEL_PAINTING_H
#define QEL_ART_PIXEL_PAINTING_H

#include "art/picture.h"

namespace qel::art {

// Fills the inclusive pixel rectangle x0..x1, y0..y1 with `colour`, no anti-aliasing.
void fill_pixels(cairo_t* cr, Box pixels, Rgb colour);

}  // namespace qel::art

#endif
