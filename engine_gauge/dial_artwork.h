// dial_artwork.h - the painter of the engine gauge's background (bitmap 4096, 302 x 302).
#ifndef QEL_ENGINE_GAUGE_DIAL_ARTWORK_H
#define QEL_ENGINE_GAUGE_DIAL_ARTWORK_H

#include <cairo.h>

namespace qel::engine_gauge {

inline constexpr int dial_size = 302;

// Paints onto a dial_size x dial_size RGB24 surface that starts exact black (transparent).
void paint_dial(cairo_t* cr);

}  // namespace qel::engine_gauge

#endif
