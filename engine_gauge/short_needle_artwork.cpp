/*
 * Paints the short needle by passing its constant description to the shared needle painter.
 */
#include "engine_gauge/short_needle_artwork.h"

namespace qel::engine_gauge {

void paint_short_needle(cairo_t* cr) { art::paint_needle_picture(cr, short_needle); }

}  // namespace qel::engine_gauge
