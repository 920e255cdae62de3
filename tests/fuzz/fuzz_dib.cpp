// Fuzz target: the bitmap decoder. Input: the bytes of one RT_BITMAP resource.
#include <cstddef>
#include <cstdint>

#include "host/format/dib.h"
#include "host/base/host_error.h"

using namespace qel::host;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        DecodedBitmap bmp = decode_dib({data, size});
        // What a caller relies on: the pixel arrays match the stated size.
        size_t pixels = size_t(bmp.width) * size_t(bmp.height);
        if (bmp.indices.size() != pixels || bmp.rgba.size() != pixels * 4) __builtin_trap();
        if (pixels) bmp.rgba_at(bmp.width - 1, bmp.height - 1);
    } catch (const HostError&) {
    }
    return 0;
}
