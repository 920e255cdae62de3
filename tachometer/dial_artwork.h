// dial_artwork.h - the painter of the tachometer's background (bitmap 4096, 302 x 302).
#ifndef QEL_TACHOMETER_DIAL_ARTWORK_H
#define QEL_TACHOMETER_DIAL_ARTWORK_H

#include <cairo.h>

namespace qel::tachometer {

inline constexpr int dial_size = 302;

// Paints onto a dial_size x dial_size RGB24 surface that starts exact black (transparent).
void paint_dial(cairo_t* cr);

}  // namespace qel::tachometer

#endif
