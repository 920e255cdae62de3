#include "one_section_image.h"

#include <algorithm>
#include <cstring>

namespace qel::fuzz {
namespace {

void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }

}  // namespace

std::vector<uint8_t> one_section_image(std::span<const uint8_t> section, uint32_t section_rva) {
    // Keep the image well inside the reader's 64 MiB limit whatever RVA the input asks for.
    uint32_t rva = std::clamp<uint32_t>(section_rva & ~(kSectionAlignment - 1), kSectionAlignment, 0x00100000);
    uint32_t size = uint32_t(section.size());
    uint32_t size_of_image = rva + ((size + kSectionAlignment - 1) & ~(kSectionAlignment - 1));
    if (size_of_image == rva) size_of_image += kSectionAlignment;

    std::vector<uint8_t> b(kHeadersSize + section.size(), 0);
    put16(b, 0, 0x5a4d);                       // "MZ"
    put32(b, 0x3c, 0x40);                      // e_lfanew
    put32(b, 0x40, 0x00004550);                // "PE\0\0"
    const size_t coff = 0x44;
    put16(b, coff + 0, 0x014c);                // i386
    put16(b, coff + 2, 1);                     // one section
    put16(b, coff + 16, 224);                  // PE32 optional header with 16 directories
    put16(b, coff + 18, 0x2102);               // executable, 32-bit, DLL
    const size_t opt = coff + 20;
    put16(b, opt + 0, 0x010b);                 // PE32
    put32(b, opt + 28, 0x10000000);            // ImageBase
    put32(b, opt + 32, kSectionAlignment);
    put32(b, opt + 36, 0x200);                 // FileAlignment
    put32(b, opt + 56, size_of_image);
    put32(b, opt + 60, kHeadersSize);
    put32(b, opt + 92, 16);                    // NumberOfRvaAndSizes
    put32(b, opt + 96 + 2 * 8, rva);           // resource directory
    put32(b, opt + 96 + 2 * 8 + 4, size);
    const size_t header = opt + 224;
    std::memcpy(&b[header], ".rsrc", 5);
    put32(b, header + 8, size);                // VirtualSize
    put32(b, header + 12, rva);                // VirtualAddress
    put32(b, header + 16, size);               // SizeOfRawData
    put32(b, header + 20, kHeadersSize);       // PointerToRawData
    put32(b, header + 36, 0x40000040);         // initialised data, readable
    std::copy(section.begin(), section.end(), b.begin() + kHeadersSize);
    return b;
}

}  // namespace qel::fuzz
