/*
 * Assembles PE32 images in memory, along with the export and import tables that can serve as
 * section data. The image builder writes fixed-offset headers first, then gives each section its
 * header and file position, and copies the section bytes last, once the buffer has its full
 * length. The table builders work apart from it: their internal pointers are RVAs based on the
 * section address passed in, so that address must equal the RVA of the section that holds the
 * bytes.
 */
#include "tests/support/pe_builder.h"

#include <algorithm>

namespace qel::host::testing {
namespace {

// Alignment must be a power of two for the mask to work: with 0x200, 0x201 becomes 0x400, while 0
// and 0x200 stay as they are.
uint32_t round_up(uint32_t value, uint32_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

}  // namespace

void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, uint16_t(v));
    put16(out, uint16_t(v >> 16));
}
// Unlike the appenders, which shift out the low byte first, this copies the value in the host's
// own byte order.
void poke32(std::vector<uint8_t>& out, size_t at, uint32_t v) { poke(out, at, v); }
void put_string(std::vector<uint8_t>& out, const std::string& s) {
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
}

std::vector<uint8_t> PeFixture::build() const {
    std::vector<uint8_t> f(kHeadersSize, 0);
    IMAGE_DOS_HEADER dos{};
    dos.e_magic = IMAGE_DOS_SIGNATURE;
    dos.e_lfanew = kPeOffset;
    poke(f, 0, dos);
    poke32(f, kPeOffset, IMAGE_NT_SIGNATURE);

    IMAGE_FILE_HEADER file{};
    file.Machine = machine;
    file.NumberOfSections = uint16_t(sections.size());
    file.SizeOfOptionalHeader = uint16_t(kSectionTableOffset - kOptionalHeaderOffset);
    file.Characteristics = characteristics;
    poke(f, kFileHeaderOffset, file);

    uint32_t image_size = kSectionAlignment;
    // The image ends at the furthest section end, whatever the section order: RVA 0x1000 with
    // 0x234 bytes gives 0x2000. Without sections, the one alignment unit set aside for the headers
    // remains.
    for (const FixtureSection& s : sections)
        image_size = std::max(image_size, round_up(s.rva + s.virtual_size.value_or(uint32_t(s.data.size())), kSectionAlignment));
    IMAGE_OPTIONAL_HEADER32 optional{};
    optional.Magic = magic;
    optional.AddressOfEntryPoint = entry_rva;
    optional.ImageBase = image_base;
    optional.SectionAlignment = kSectionAlignment;
    optional.FileAlignment = kFileAlignment;
    optional.SizeOfImage = size_of_image ? size_of_image : image_size;
    optional.SizeOfHeaders = size_of_headers;
    optional.NumberOfRvaAndSizes = directory_count;
    poke(f, kOptionalHeaderOffset, optional);
    // Every slot is written even when directory_count is lower, because the section table's offset
    // counts them all.
    for (uint32_t i = 0; i < IMAGE_NUMBEROF_DIRECTORY_ENTRIES; ++i)
        poke(f, kOptionalHeaderOffset + sizeof(IMAGE_OPTIONAL_HEADER32) + i * sizeof(IMAGE_DATA_DIRECTORY),
             IMAGE_DATA_DIRECTORY{dirs[i].rva, dirs[i].size});

    // Only sections without a raw_offset override get their bytes placed and move this cursor. It
    // advances by the real data size, so a raw_size override changes the header alone: 0x234 bytes
    // at 0x400 put the next section at 0x800.
    uint32_t next_raw = kHeadersSize;
    std::vector<std::pair<uint32_t, const FixtureSection*>> bodies;
    for (size_t i = 0; i < sections.size(); ++i) {
        const FixtureSection& s = sections[i];
        IMAGE_SECTION_HEADER header{};
        // A name of eight or more characters fills the field with no nul after it.
        std::memcpy(header.Name, s.name.data(), std::min<size_t>(IMAGE_SIZEOF_SHORT_NAME, s.name.size()));
        header.VirtualSize = s.virtual_size.value_or(uint32_t(s.data.size()));
        header.VirtualAddress = s.rva;
        header.SizeOfRawData = s.raw_size.value_or(round_up(uint32_t(s.data.size()), kFileAlignment));
        header.PointerToRawData = s.raw_offset.value_or(next_raw);
        header.Characteristics = s.characteristics;
        poke(f, kSectionTableOffset + i * sizeof(IMAGE_SECTION_HEADER), header);
        if (!s.raw_offset) {
            bodies.push_back({header.PointerToRawData, &s});
            next_raw += round_up(uint32_t(s.data.size()), kFileAlignment);
        }
    }
    // The copies below don't grow the buffer, so it must reach its final size first; the gaps up
    // to each file alignment stay zero.
    f.resize(std::max<size_t>(f.size(), next_raw), 0);
    for (auto [offset, s] : bodies) std::copy(s->data.begin(), s->data.end(), f.begin() + offset);
    return f;
}

std::vector<uint8_t> export_directory(uint32_t section_rva, const std::string& dll_name,
                                      const std::map<std::string, uint32_t>& exports) {
    // Directory | functions | names | ordinals | strings
    const uint32_t n = uint32_t(exports.size());
    // With two exports and the 40-byte directory, functions start at 40, names at 48, ordinals at
    // 56 and strings at 60.
    const uint32_t functions = sizeof(IMAGE_EXPORT_DIRECTORY), names = functions + 4 * n, ordinals = names + 4 * n,
                   strings = ordinals + 2 * n;
    std::vector<uint8_t> out(strings, 0);
    std::vector<uint8_t> text;
    put_string(text, dll_name);
    uint32_t i = 0;
    // The map yields names in sorted order, which lookups by binary search in a PE name table rely
    // on. Slot i of all three tables then describes the same export.
    for (const auto& [name, rva] : exports) {
        poke32(out, functions + 4 * i, rva);
        // The text size is read before the name is appended, so it is that name's own offset; the
        // DLL name sits at 0.
        poke32(out, names + 4 * i, section_rva + strings + uint32_t(text.size()));
        poke(out, ordinals + 2 * i, uint16_t(i));
        put_string(text, name);
        ++i;
    }
    out.insert(out.end(), text.begin(), text.end());
    IMAGE_EXPORT_DIRECTORY directory{};
    directory.Name = section_rva + strings;
    // The ordinal table holds unbiased indexes, so index 0 is exported as ordinal 1.
    directory.Base = 1;
    directory.NumberOfFunctions = n;
    directory.NumberOfNames = n;
    directory.AddressOfFunctions = section_rva + functions;
    directory.AddressOfNames = section_rva + names;
    directory.AddressOfNameOrdinals = section_rva + ordinals;
    poke(out, 0, directory);
    return out;
}

std::vector<uint8_t> import_directory(uint32_t section_rva, const std::string& dll, const std::string& function) {
    // Two descriptors (one + the end) | lookup table (2 words) | hint/name | dll name
    const uint32_t lookup = 2 * sizeof(IMAGE_IMPORT_DESCRIPTOR), hint_name = lookup + 8;
    // The second descriptor stays zero and ends the list.
    std::vector<uint8_t> out(lookup, 0);
    poke32(out, lookup, section_rva + hint_name);
    // A zero word ends the lookup table after its single entry.
    poke32(out, lookup + 4, 0);
    out.resize(hint_name);
    put16(out, 0);  // Hint
    put_string(out, function);
    const uint32_t dll_at = uint32_t(out.size());
    put_string(out, dll);
    IMAGE_IMPORT_DESCRIPTOR descriptor{};
    descriptor.OriginalFirstThunk = section_rva + lookup;
    descriptor.Name = section_rva + dll_at;
    // One table serves as both lookup and address table, so binding the import overwrites the
    // lookup entry too.
    descriptor.FirstThunk = section_rva + lookup;
    poke(out, 0, descriptor);
    return out;
}

}  // namespace qel::host::testing
