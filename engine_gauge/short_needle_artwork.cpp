#include "short_needle_artwork.h"

namespace qel::art {

void paint_short_needle(cairo_t* cr) { paint_needle_picture(cr, short_needle); }

}  // namespace qel::art
