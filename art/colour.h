// colour.h - our 8-bit colours as cairo sources and gradient stops.
//
// The one place where a colour's channels become cairo's 0-to-1 intensities; drawing code
// names its colours (in its gauge's geometry or artwork header) and hands them over here.
#ifndef QEL_ART_COLOUR_H
#define QEL_ART_COLOUR_H

#include "art/picture.h"

#include <cairo.h>

namespace qel::art {

inline double intensity(uint8_t channel) { return channel / 255.0; }

inline void set_colour(cairo_t* cr, Rgb c) {
    cairo_set_source_rgb(cr, intensity(c.r), intensity(c.g), intensity(c.b));
}

}  // namespace qel::art

#endif
