/*
 * Fills whole-pixel rectangles under an identity matrix with anti-aliasing off, so edges never
 * blend, then restores the caller's drawing state.
 */
#include "art/pixel_painting.h"

#include "art/colour.h"

namespace qel::art {

void fill_pixels(cairo_t* cr, Box pixels, Rgb colour) {
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_new_path(cr);
    // Inclusive bounds need the 1: columns 0 to 19 are 20 wide.
    cairo_rectangle(cr, pixels.x0, pixels.y0, pixels.x1 + 1 - pixels.x0, pixels.y1 + 1 - pixels.y0);
    set_colour(cr, colour);
    cairo_fill(cr);
    cairo_restore(cr);
}

}  // namespace qel::art
