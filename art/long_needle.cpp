/*
 * Paints the long needle by passing its fixed layout to paint_needle_picture.
 */
#include "art/long_needle.h"

namespace qel::art {

void paint_long_needle(cairo_t* cr) { paint_needle_picture(cr, long_needle); }

}  // namespace qel::art
