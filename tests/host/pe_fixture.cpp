/*
 * Builds small PE images in memory so that a test can choose header values, even ones that
 * contradict the data. build() writes the headers, the section table and then the section bodies,
 * computing sizes and offsets where no override is set. export_directory and import_directory make
 * section contents whose addresses count from the section_rva they are given, so the result must
 * sit at the start of a section with that same rva.
 */
#include "pe_fixture.h"

#include <algorithm>

namespace qel::host::testing {

void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, uint16_t(v));
    put16(out, uint16_t(v >> 16));
}
// Grows the buffer with zeros when the field lies past its end. The bytes are copied in host
// order, which matches the format's low-byte-first order on a little-endian host.
void poke32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    if (out.size() < at + 4) out.resize(at + 4);
    std::memcpy(&out[at], &v, 4);
}
void put_string(std::vector<uint8_t>& out, const std::string& s) {
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
}

std::vector<uint8_t> PeFixture::build() const {
    // The section table starts at 0x80 + 4 + 20 + 224 = 0x178, so 0x400 bytes of headers have room
    // for 16 rows of 40 bytes.
    constexpr uint32_t kHeaders = 0x400, kFileAlign = 0x200, kSectionAlign = 0x1000;
    std::vector<uint8_t> f(kHeaders, 0);
    f[0] = 'M';
    f[1] = 'Z';
    poke32(f, 0x3c, 0x80);
    poke32(f, 0x80, 0x00004550);
    size_t coff = 0x84;
    std::memcpy(&f[coff], &machine, 2);
    uint16_t count = uint16_t(sections.size());
    std::memcpy(&f[coff + 2], &count, 2);
    uint16_t optional_size = uint16_t(96 + 8 * 16);
    std::memcpy(&f[coff + 16], &optional_size, 2);
    std::memcpy(&f[coff + 18], &characteristics, 2);
    size_t opt = coff + 20;
    std::memcpy(&f[opt], &magic, 2);
    poke32(f, opt + 16, entry_rva);
    poke32(f, opt + 28, image_base);
    poke32(f, opt + 32, kSectionAlign);
    poke32(f, opt + 36, kFileAlign);
    uint32_t image_size = kSectionAlign;
    // Each end is rounded up to 0x1000: rva 0x1000 with 0x234 bytes ends at 0x1234 and gives
    // 0x2000. The largest wins, so the sections' order does not matter.
    for (const FixtureSection& s : sections)
        image_size = std::max<uint32_t>(
            image_size, (s.rva + s.virtual_size.value_or(uint32_t(s.data.size())) + kSectionAlign - 1) & ~(kSectionAlign - 1));
    poke32(f, opt + 56, size_of_image ? size_of_image : image_size);
    poke32(f, opt + 60, kHeaders);
    poke32(f, opt + 92, directory_count);
    for (int i = 0; i < 16; ++i) {
        poke32(f, opt + 96 + 8 * i, dirs[i].rva);
        poke32(f, opt + 100 + 8 * i, dirs[i].size);
    }
    size_t table = opt + optional_size;
    uint32_t next_raw = kHeaders;
    std::vector<std::pair<uint32_t, const FixtureSection*>> bodies;
    for (size_t i = 0; i < sections.size(); ++i) {
        const FixtureSection& s = sections[i];
        size_t at = table + 40 * i;
        std::memcpy(&f[at], s.name.data(), std::min<size_t>(8, s.name.size()));
        uint32_t raw_size = s.raw_size.value_or((uint32_t(s.data.size()) + kFileAlign - 1) & ~(kFileAlign - 1));
        uint32_t raw_offset = s.raw_offset.value_or(next_raw);
        poke32(f, at + 8, s.virtual_size.value_or(uint32_t(s.data.size())));
        poke32(f, at + 12, s.rva);
        poke32(f, at + 16, raw_size);
        poke32(f, at + 20, raw_offset);
        poke32(f, at + 36, s.characteristics);
        // A section with its own raw_offset gets only a table row: its data is not copied and
        // takes up no room in the file.
        if (!s.raw_offset) {
            bodies.push_back({raw_offset, &s});
            next_raw += (uint32_t(s.data.size()) + kFileAlign - 1) & ~(kFileAlign - 1);
        }
    }
    f.resize(next_raw, 0);
    for (auto [offset, s] : bodies) std::copy(s->data.begin(), s->data.end(), f.begin() + offset);
    return f;
}

std::vector<uint8_t> export_directory(uint32_t section_rva, const std::string& dll_name,
                                      const std::map<std::string, uint32_t>& exports) {
    // Directory (40) | functions | names | ordinals | strings
    uint32_t n = uint32_t(exports.size());
    // With two exports, functions start at 40, names at 48, ordinals at 56 and strings at 60.
    uint32_t functions = 40, names = functions + 4 * n, ordinals = names + 4 * n, strings = ordinals + 2 * n;
    std::vector<uint8_t> out(strings, 0);
    std::vector<uint8_t> text;
    uint32_t dll_name_at = strings;
    put_string(text, dll_name);
    uint32_t i = 0;
    // The map yields names in sorted order, which the format requires of the name table so that it
    // can be searched by halves. Entry i therefore pairs name i with function i.
    for (const auto& [name, rva] : exports) {
        poke32(out, functions + 4 * i, rva);
        poke32(out, names + 4 * i, section_rva + strings + uint32_t(text.size()));
        uint16_t ordinal = uint16_t(i);
        std::memcpy(&out[ordinals + 2 * i], &ordinal, 2);
        put_string(text, name);
        ++i;
    }
    out.insert(out.end(), text.begin(), text.end());
    poke32(out, 12, section_rva + dll_name_at);
    poke32(out, 16, 1);
    poke32(out, 20, n);
    poke32(out, 24, n);
    poke32(out, 28, section_rva + functions);
    poke32(out, 32, section_rva + names);
    poke32(out, 36, section_rva + ordinals);
    return out;
}

std::vector<uint8_t> import_directory(uint32_t section_rva, const std::string& dll, const std::string& function) {
    // Two descriptors (one + end) | lookup table (2 words) | hint/name | dll name
    std::vector<uint8_t> out(40, 0);
    uint32_t lookup = 40, hint_name = 48;
    poke32(out, lookup, section_rva + hint_name);
    poke32(out, lookup + 4, 0);
    out.resize(hint_name);
    put16(out, 0);
    put_string(out, function);
    uint32_t dll_at = uint32_t(out.size());
    put_string(out, dll);
    // Both address fields of the descriptor point at the same table, so a loader that fills in
    // function addresses overwrites the lookup entry.
    poke32(out, 0, section_rva + lookup);
    poke32(out, 12, section_rva + dll_at);
    poke32(out, 16, section_rva + lookup);
    return out;
}

}  // namespace qel::host::testing
