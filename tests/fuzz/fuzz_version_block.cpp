// Fuzz target: the version block decoder. Input: the bytes of one RT_VERSION resource.
#include <cstddef>
#include <cstdint>

#include "host/base/host_error.h"
#include "host/format/version_block.h"

using namespace qel::host;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        VersionInfo info = decode_version_block({data, size});
        info.fixed.file_version();
        info.fixed.product_version();
    } catch (const HostError&) {
    }
    return 0;
}
