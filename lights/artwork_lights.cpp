// artwork_lights.cpp - the four light pictures, as the picture list calls them.
#include "lights/artwork.h"

namespace qel::lights {

void paint_volts_warn_background(cairo_t* cr) { paint_light_background(cr, volts_warn_artwork); }
void paint_volts_warn_lamp(cairo_t* cr) { paint_light_lamp(cr, volts_warn_artwork); }
void paint_oil_warn_background(cairo_t* cr) { paint_light_background(cr, oil_warn_artwork); }
void paint_oil_warn_lamp(cairo_t* cr) { paint_light_lamp(cr, oil_warn_artwork); }

}  // namespace qel::lights
