// version_block.h - decoding of an RT_VERSION resource (VS_VERSIONINFO).
//
// Gives the fixed part (VS_FIXEDFILEINFO) field by field, every StringFileInfo table
// with its strings in stored order, and the VarFileInfo "Translation" words. Nodes are
// walked with their stored lengths, each checked against its parent; malformed data is a
// FormatError naming the node, its offset in the block and the bad value.
#ifndef QEL_HOST_VERSION_BLOCK_H
#define QEL_HOST_VERSION_BLOCK_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qel::host {

struct FixedFileInfo {
    uint32_t signature = 0;          // 0xFEEF04BD
    uint32_t struct_version = 0;
    uint32_t file_version_ms = 0, file_version_ls = 0;
    uint32_t product_version_ms = 0, product_version_ls = 0;
    uint32_t file_flags_mask = 0;
    uint32_t file_flags = 0;
    uint32_t file_os = 0;
    uint32_t file_type = 0;
    uint32_t file_subtype = 0;
    uint32_t file_date_ms = 0, file_date_ls = 0;
    std::string file_version() const;     // "1.0.0.0"
    std::string product_version() const;
};

struct VersionString {
    std::string key;
    std::string value;             // without its terminating nul
    bool nul_terminated = false;   // the stored value ended with a nul character
};

struct StringTable {
    std::string key;               // e.g. "040904b0"
    std::vector<VersionString> strings;
};

struct VersionInfo {
    std::string key;               // "VS_VERSION_INFO"
    FixedFileInfo fixed;
    std::vector<StringTable> string_tables;
    std::vector<uint16_t> translation;   // VarFileInfo/Translation words, in order
};

VersionInfo decode_version_block(std::span<const uint8_t> block);

}  // namespace qel::host

#endif
