// one_section_image.h - wraps raw bytes into a minimal PE32 DLL image with one section
// (built by tests/support/pe_builder.h).
//
// The resource fuzz target feeds its input to the resource reader as the bytes of a
// resource section, so that mutations land in the tree rather than in the rest of a
// module. The section's RVA comes from the caller (resource data entries hold RVAs, so
// a section lifted out of a real module must keep its original RVA).
#ifndef QEL_FUZZ_ONE_SECTION_IMAGE_H
#define QEL_FUZZ_ONE_SECTION_IMAGE_H

#include <cstdint>
#include <span>
#include <vector>

namespace qel::fuzz {

constexpr uint32_t kSectionAlignment = 0x1000;

// A DLL image whose only section (".rsrc") holds `section` at `section_rva` (which is
// rounded down to the section alignment and at least one alignment unit), and whose
// resource directory entry covers the whole section.
std::vector<uint8_t> one_section_image(std::span<const uint8_t> section, uint32_t section_rva);

}  // namespace qel::fuzz

#endif
