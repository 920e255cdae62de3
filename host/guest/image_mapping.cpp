/*
 * Builds the module in a flat host buffer first and only then hands it to the guest, so that
 * relocations are patched before any page protection applies. map_image checks the base, has
 * lay_out_image produce the bytes, gives each page the union of the rights of whatever touches it,
 * and maps neighbouring pages with equal rights in one call.
 */
#include "host/guest/image_mapping.h"

#include <algorithm>
#include <cstring>

#include "host/format/pe_directories.h"

namespace qel::host {
namespace {

constexpr uint32_t kPage = 0x1000;

uint32_t section_protection(uint32_t characteristics) {
    uint32_t p = 0;
    if (characteristics & IMAGE_SCN_MEM_READ) p |= PROT_READ;
    if (characteristics & IMAGE_SCN_MEM_WRITE) p |= PROT_WRITE;
    if (characteristics & IMAGE_SCN_MEM_EXECUTE) p |= PROT_EXEC | PROT_READ;
    return p;
}

}  // namespace

std::vector<uint8_t> lay_out_image(const PeImage& image, uint32_t base, uint32_t* relocations_applied) {
    std::vector<uint8_t> memory(image.size_of_image, 0);
    auto headers = image.file().slice(0, image.size_of_headers, "headers");
    std::copy(headers.begin(), headers.end(), memory.begin());
    for (const Section& s : image.sections) {
        // Raw data beyond the mapped size is dropped: 0x200 stored bytes with a mapped size of
        // 0x180 copy 0x180. In the opposite case the tail keeps the zeros the buffer began with.
        uint32_t stored = std::min(s.raw_size, s.mapped_size());
        if (stored == 0) continue;
        auto raw = image.file().slice(s.raw_offset, stored, "section '" + s.name + "' data");
        std::copy(raw.begin(), raw.end(), memory.begin() + s.virtual_address);
    }
    uint32_t applied = 0;
    if (base != image.image_base) {
        std::vector<uint32_t> fixups = read_relocations(image);
        if (fixups.empty())
            throw ModuleError("module has no base relocations, so it cannot be loaded at " + hex32(base) +
                              " instead of its ImageBase " + hex32(image.image_base));
        // Unsigned wraparound makes this work downwards too: from 0x10000000 to 0x00400000 delta
        // is 0xF0400000, and a word 0x10001234 becomes 0x00401234.
        uint32_t delta = base - image.image_base;
        for (uint32_t rva : fixups) {
            uint32_t word;
            // A fixup may sit at an unaligned address, so the word is copied out and back.
            std::memcpy(&word, &memory[rva], 4);
            word += delta;
            std::memcpy(&memory[rva], &word, 4);
            ++applied;
        }
    }
    if (relocations_applied) *relocations_applied = applied;
    return memory;
}

MappedImage map_image(Guest& guest, const PeImage& image, uint32_t base) {
    if (base % 0x10000 != 0)
        throw ModuleError("load base " + hex32(base) + " is not a multiple of 64 KiB");
    if (base < kLowestImageBase)
        throw ModuleError("load base " + hex32(base) + " lies in the host's pages or the stack: the lowest base is " +
                          hex32(kLowestImageBase));
    if (uint64_t(base) + image.size_of_image > kGuestAddressSpaceEnd)
        throw ModuleError("load base " + hex32(base) + " leaves no room for the image's " + std::to_string(image.size_of_image) +
                          " bytes below 4 GiB: the highest base for it is " +
                          hex32((kGuestAddressSpaceEnd - image.size_of_image) & ~uint64_t(0xffff)));
    MappedImage mapped{base, image.size_of_image, 0};
    std::vector<uint8_t> memory = lay_out_image(image, base, &mapped.relocations_applied);

    uint32_t pages = uint32_t((uint64_t(image.size_of_image) + kPage - 1) / kPage);
    std::vector<uint32_t> protection(pages, 0);
    for (uint32_t p = 0; p * kPage < image.size_of_headers; ++p) protection[p] = PROT_READ;
    for (const Section& s : image.sections) {
        // An empty section must be skipped: at 0x1800 the end formula below would still give it
        // page 1.
        if (s.mapped_size() == 0) continue;
        uint32_t first = s.virtual_address / kPage;
        uint32_t last = uint32_t((uint64_t(s.virtual_address) + s.mapped_size() - 1) / kPage);
        for (uint32_t p = first; p <= last && p < pages; ++p) protection[p] |= section_protection(s.characteristics);
    }
    // The last run is passed to the guest as whole pages, so the buffer is padded to match: an
    // image of 0x2001 bytes needs 0x3000.
    memory.resize(size_t(pages) * kPage, 0);
    for (uint32_t p = 0; p < pages;) {
        uint32_t run = p;
        while (run < pages && protection[run] == protection[p]) ++run;
        // Unicorn cannot map a page with no access at all; leave such gaps unmapped.
        if (protection[p] != 0)
            guest.map_region(base + p * kPage, (run - p) * kPage, protection[p],
                             {memory.data() + size_t(p) * kPage, size_t(run - p) * kPage});
        p = run;
    }
    return mapped;
}

}  // namespace qel::host
