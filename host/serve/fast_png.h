// fast_png.h - PNG encoding for frames served live: the same pixels as encode_png, written
// with libpng at zlib's fastest level and the "up" filter, so a 4x panel encodes within
// one update. Files are larger than encode_png's; the decoded pixels are identical.
#ifndef QEL_HOST_SERVE_FAST_PNG_H
#define QEL_HOST_SERVE_FAST_PNG_H

#include <cstdint>
#include <vector>

#include "host/draw/renderer.h"

namespace qel::host::serve {

std::vector<uint8_t> encode_png_fast(const Raster& raster);

}  // namespace qel::host::serve

#endif
