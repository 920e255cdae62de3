#include "one_section_image.h"

#include <algorithm>

#include "tests/support/pe_builder.h"

namespace qel::fuzz {

std::vector<uint8_t> one_section_image(std::span<const uint8_t> section, uint32_t section_rva) {
    using host::testing::PeFixture;
    // Keep the image well inside the reader's 64 MiB limit whatever RVA the input asks for.
    const uint32_t rva = std::clamp<uint32_t>(section_rva & ~(kSectionAlignment - 1), kSectionAlignment, 0x00100000);
    const uint32_t size = uint32_t(section.size());
    uint32_t size_of_image = rva + ((size + kSectionAlignment - 1) & ~(kSectionAlignment - 1));
    if (size_of_image == rva) size_of_image += kSectionAlignment;

    PeFixture pe;
    pe.size_of_image = size_of_image;
    pe.dirs[host::IMAGE_DIRECTORY_ENTRY_RESOURCE] = {rva, size};
    // The stored bytes are exactly the input, so a read one byte past them is refused.
    pe.sections.push_back({.name = ".rsrc", .rva = rva, .data = {section.begin(), section.end()}, .raw_size = size});
    return pe.build();
}

}  // namespace qel::fuzz
