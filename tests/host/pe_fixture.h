// pe_fixture.h - small PE32 images built in memory for the reader and loader tests.
//
// PeFixture lays out headers (0x400 bytes), a section table and the sections' bytes
// (file alignment 0x200, section alignment 0x1000). Every header field a test might
// want to break is a plain member; section raw offsets and sizes can be overridden.
// The directory builders produce the bytes of an export directory, an import
// directory and a relocation block placed at a given RVA.
#ifndef QEL_TESTS_HOST_PE_FIXTURE_H
#define QEL_TESTS_HOST_PE_FIXTURE_H

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qel::host::testing {

struct FixtureSection {
    std::string name;
    uint32_t rva = 0;
    std::vector<uint8_t> data;
    uint32_t characteristics = 0x40000040;  // readable initialised data
    std::optional<uint32_t> virtual_size;   // default: data.size()
    std::optional<uint32_t> raw_offset;     // default: laid out in order
    std::optional<uint32_t> raw_size;       // default: data.size() rounded to 0x200
};

struct PeFixture {
    uint16_t machine = 0x014c;
    uint16_t characteristics = 0x2102;      // DLL, 32-bit, executable
    uint16_t magic = 0x010b;
    uint32_t image_base = 0x10000000;
    uint32_t entry_rva = 0;
    uint32_t size_of_image = 0;             // 0: computed
    uint32_t directory_count = 16;
    struct Dir { uint32_t rva = 0, size = 0; } dirs[16];
    std::vector<FixtureSection> sections;

    std::vector<uint8_t> build() const;
};

// Little-endian byte appenders used by the directory builders and tests.
void put16(std::vector<uint8_t>& out, uint16_t v);
void put32(std::vector<uint8_t>& out, uint32_t v);
void poke32(std::vector<uint8_t>& out, size_t at, uint32_t v);
void put_string(std::vector<uint8_t>& out, const std::string& s);  // with its nul

// An export directory for a section starting at section_rva (the directory at its start).
std::vector<uint8_t> export_directory(uint32_t section_rva, const std::string& dll_name,
                                      const std::map<std::string, uint32_t>& exports);
// One import descriptor importing `function` from `dll`, for a section at section_rva.
std::vector<uint8_t> import_directory(uint32_t section_rva, const std::string& dll, const std::string& function);

}  // namespace qel::host::testing

#endif
