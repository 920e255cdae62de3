// image_mapping.h - laying a PeImage out in guest memory as the Windows loader would.
//
// The headers and each section are copied to base + RVA (the rest of each section is
// zero), base relocations are applied when base differs from the preferred ImageBase,
// and pages get the protections of their sections (headers read-only; a page shared by
// two sections gets both sets). A module without relocations can only be mapped at its
// preferred base; asking for another base is a ModuleError.
#ifndef QEL_HOST_IMAGE_MAPPING_H
#define QEL_HOST_IMAGE_MAPPING_H

#include <cstdint>
#include <vector>

#include "host/guest/guest.h"
#include "host/format/pe_image.h"

namespace qel::host {

// Where a module may be loaded: above the host's pages and the stack, and wholly below 4 GiB.
constexpr uint32_t kLowestImageBase = kStackBase + kStackSize;
constexpr uint64_t kGuestAddressSpaceEnd = uint64_t(1) << 32;

struct MappedImage {
    uint32_t base = 0;
    uint32_t size = 0;               // SizeOfImage
    uint32_t relocations_applied = 0;
    bool contains(uint32_t address, uint32_t length = 1) const {
        return address >= base && uint64_t(address) + length <= uint64_t(base) + size;
    }
};

// The image's bytes in its loaded (virtual) layout, relocated to `base`.
std::vector<uint8_t> lay_out_image(const PeImage& image, uint32_t base, uint32_t* relocations_applied = nullptr);

MappedImage map_image(Guest& guest, const PeImage& image, uint32_t base);

}  // namespace qel::host

#endif
