// render.h - paints one picture and turns it into the bytes of its bitmap file.
#ifndef QEL_ART_RENDER_H
#define QEL_ART_RENDER_H

#include "art/palette.h"

#include <cstdint>
#include <vector>

namespace qel::art {

// A new RGB24 surface of the picture's size, cleared to exact black and painted.
// The caller destroys it.
cairo_surface_t* paint_to_surface(const Picture& picture);

// Paints the picture and reduces it to its palette.
IndexedImage paint_indexed(const Picture& picture);

// What the indexed picture looks like, as an RGB24 surface (for previews and tests).
// The caller destroys it.
cairo_surface_t* indexed_to_surface(const IndexedImage& image);

}  // namespace qel::art

#endif
