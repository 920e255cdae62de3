// Fuzz target: the resource tree reader.
// Input: four bytes giving the section's RVA, then the bytes of a resource section; the
// target wraps them into a one-section image (one_section_image.h) so that mutations
// land in the tree. Seeds are the resource sections of the built modules.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "host/base/host_error.h"
#include "one_section_image.h"
#include "host/format/pe_image.h"
#include "host/format/resources.h"

using namespace qel::host;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    uint32_t rva;
    std::memcpy(&rva, data, 4);
    try {
        PeImage image = PeImage::parse(qel::fuzz::one_section_image({data + 4, size - 4}, rva));
        ResourceTable table = read_resources(image);
        for (const ResourceEntry& entry : table.entries) {
            auto bytes = ResourceTable::data(image, entry);
            if (!bytes.empty() && bytes.data() + bytes.size() > image.bytes().data() + image.bytes().size())
                __builtin_trap();  // the reader handed out bytes past the file
        }
        table.find(RT_BITMAP, 4096, LANG_EN_US);
    } catch (const HostError&) {
    }
    return 0;
}
