// pe_builder.h - small PE32 images built in memory, for the reader, loader and fuzz tests.
//
// PeFixture lays out the headers (0x400 bytes), a section table and the sections' bytes
// (file alignment 0x200, section alignment 0x1000), writing the records of
// host/format/pe_format.h. Every header field a test might want to break is a plain
// member; section raw offsets and sizes can be overridden. The directory builders produce
// the bytes of an export directory and an import directory placed at a given RVA.
// kFileHeaderOffset and friends say where the built headers lie, for tests that poke one.
#ifndef QEL_TESTS_SUPPORT_PE_BUILDER_H
#define QEL_TESTS_SUPPORT_PE_BUILDER_H

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/format/pe_format.h"

namespace qel::host::testing {

struct FixtureSection {
    std::string name;
    uint32_t rva = 0;
    std::vector<uint8_t> data;
    uint32_t characteristics = IMAGE_SCN_MEM_READ | IMAGE_SCN_CNT_INITIALIZED_DATA;
    std::optional<uint32_t> virtual_size;   // default: data.size()
    std::optional<uint32_t> raw_offset;     // default: laid out in order
    std::optional<uint32_t> raw_size;       // default: data.size() rounded to the file alignment
};

struct PeFixture {
    static constexpr uint32_t kHeadersSize = 0x400, kFileAlignment = 0x200, kSectionAlignment = 0x1000;
    static constexpr uint32_t kPeOffset = 0x80;  // e_lfanew
    static constexpr uint32_t kFileHeaderOffset = kPeOffset + sizeof(uint32_t);
    static constexpr uint32_t kOptionalHeaderOffset = kFileHeaderOffset + sizeof(IMAGE_FILE_HEADER);
    static constexpr uint32_t kSectionTableOffset = kOptionalHeaderOffset + sizeof(IMAGE_OPTIONAL_HEADER32) +
                                                    IMAGE_NUMBEROF_DIRECTORY_ENTRIES * sizeof(IMAGE_DATA_DIRECTORY);

    uint16_t machine = IMAGE_FILE_MACHINE_I386;
    uint16_t characteristics = IMAGE_FILE_DLL | IMAGE_FILE_32BIT_MACHINE | IMAGE_FILE_EXECUTABLE_IMAGE;
    uint16_t magic = IMAGE_NT_OPTIONAL_HDR32_MAGIC;
    uint32_t image_base = 0x10000000;
    uint32_t entry_rva = 0;
    uint32_t size_of_image = 0;             // 0: computed
    uint32_t size_of_headers = kHeadersSize;
    uint32_t directory_count = IMAGE_NUMBEROF_DIRECTORY_ENTRIES;
    struct Dir { uint32_t rva = 0, size = 0; } dirs[IMAGE_NUMBEROF_DIRECTORY_ENTRIES];
    std::vector<FixtureSection> sections;

    std::vector<uint8_t> build() const;
};

// Little-endian byte appenders used by the directory builders and tests.
void put16(std::vector<uint8_t>& out, uint16_t v);
void put32(std::vector<uint8_t>& out, uint32_t v);
void poke32(std::vector<uint8_t>& out, size_t at, uint32_t v);
void put_string(std::vector<uint8_t>& out, const std::string& s);  // with its nul
// Copies a record into `out` at `at`, growing `out` as needed.
template <class T>
void poke(std::vector<uint8_t>& out, size_t at, const T& record) {
    if (out.size() < at + sizeof(T)) out.resize(at + sizeof(T));
    std::memcpy(&out[at], &record, sizeof(T));
}

// An export directory for a section starting at section_rva (the directory at its start).
std::vector<uint8_t> export_directory(uint32_t section_rva, const std::string& dll_name,
                                      const std::map<std::string, uint32_t>& exports);
// One import descriptor importing `function` from `dll`, for a section at section_rva.
std::vector<uint8_t> import_directory(uint32_t section_rva, const std::string& dll, const std::string& function);

}  // namespace qel::host::testing

#endif
