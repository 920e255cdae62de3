// pe_image.h - a reader for 32-bit Windows DLL images (PE32), as gauge modules are.
//
// PeImage::parse checks the DOS header, the PE signature, the COFF header (i386, DLL),
// the PE32 optional header, the data directories and the section table, and keeps the
// file bytes. Afterwards every lookup goes through rva_to_offset / read_at_rva, which
// throw FormatError (what, where, value) for anything outside the image or the file.
// The export, import and relocation directories are decoded by pe_directories.h;
// resources by resources.h. This file does not map or run anything.
#ifndef QEL_HOST_PE_IMAGE_H
#define QEL_HOST_PE_IMAGE_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/format/byte_view.h"
#include "host/format/pe_format.h"

namespace qel::host {

struct DataDirectory {
    uint32_t rva = 0;
    uint32_t size = 0;
    bool present() const { return rva != 0 || size != 0; }
};

struct Section {
    std::string name;
    uint32_t virtual_address = 0;
    uint32_t virtual_size = 0;      // as stored (0 means: use raw_size)
    uint32_t raw_offset = 0;
    uint32_t raw_size = 0;
    uint32_t characteristics = 0;
    uint32_t mapped_size() const { return virtual_size != 0 ? virtual_size : raw_size; }
};

class PeImage {
public:
    // Parses and validates; the image keeps its own copy of the bytes.
    static PeImage parse(std::vector<uint8_t> file_bytes);
    static PeImage read_file(const std::string& path);
    // How many files read_file has opened in this process, so that a caller can tell it
    // read a module once.
    static uint64_t files_read();

    std::span<const uint8_t> bytes() const { return bytes_; }
    ByteView file() const { return ByteView(bytes_); }

    uint16_t machine = 0;
    uint16_t file_characteristics = 0;
    uint32_t entry_point_rva = 0;
    uint32_t image_base = 0;
    uint32_t section_alignment = 0;
    uint32_t file_alignment = 0;
    uint32_t size_of_image = 0;
    uint32_t size_of_headers = 0;
    uint16_t dll_characteristics = 0;
    std::vector<DataDirectory> directories;  // always IMAGE_NUMBEROF_DIRECTORY_ENTRIES long
    std::vector<Section> sections;

    const DataDirectory& directory(DataDirectoryIndex index) const { return directories[index]; }

    // File offset of [rva, rva + length), which must lie in the stored bytes of one
    // section (or in the headers). `what` names the thing being read in the error.
    uint64_t rva_to_offset(uint32_t rva, uint64_t length, const std::string& what) const;
    std::span<const uint8_t> bytes_at_rva(uint32_t rva, uint64_t length, const std::string& what) const;
    template <class T>
    T read_at_rva(uint32_t rva, const std::string& what) const {
        return file().read<T>(rva_to_offset(rva, sizeof(T), what), what);
    }
    // A nul-terminated 8-bit string; the nul must lie inside the same section.
    std::string string_at_rva(uint32_t rva, const std::string& what) const;
    // The section holding rva, or null.
    const Section* section_at_rva(uint32_t rva) const;

private:
    void parse_headers();
    void parse_sections(uint64_t table_offset, uint16_t count);

    std::vector<uint8_t> bytes_;
};

}  // namespace qel::host

#endif
