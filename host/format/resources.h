// resources.h - the resource tree of a PeImage (type / name / language -> data).
//
// read_resources walks the three levels of the resource directory, checking every
// offset against the resource section and refusing loops (a directory reached twice)
// and trees deeper or shallower than three levels. The result is a flat list in
// directory order; find() picks one entry by numeric type, id and language.
#ifndef QEL_HOST_RESOURCES_H
#define QEL_HOST_RESOURCES_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/format/pe_image.h"

namespace qel::host {

enum : uint32_t { RT_BITMAP = 2, RT_VERSION = 16, LANG_EN_US = 1033 };

// A resource directory entry key: a number, or a name (ASCII-folded from UTF-16).
struct ResourceKey {
    bool is_name = false;
    uint32_t id = 0;
    std::string name;
    std::string to_string() const { return is_name ? "\"" + name + "\"" : std::to_string(id); }
};

struct ResourceEntry {
    ResourceKey type;
    ResourceKey name;
    ResourceKey language;
    uint32_t data_rva = 0;
    uint32_t size = 0;
    uint32_t code_page = 0;
};

class ResourceTable {
public:
    std::vector<ResourceEntry> entries;

    const ResourceEntry* find(uint32_t type, uint32_t id, uint32_t language) const;
    // The entry's bytes inside the image (bounds-checked).
    static std::span<const uint8_t> data(const PeImage& image, const ResourceEntry& entry);
};

ResourceTable read_resources(const PeImage& image);

}  // namespace qel::host

#endif
