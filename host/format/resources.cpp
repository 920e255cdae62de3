/*
 * Flattens the resource tree of a PE image into a table with one entry per data item, each
 * carrying its type, name and language keys. read_resources starts a depth-first walk at the root,
 * and each level fills in one key before going down. The table stores RVAs and sizes rather than
 * bytes, so fetching the data needs the image again.
 */
#include "host/format/resources.h"

#include <set>

namespace qel::host {
namespace {

constexpr uint32_t kMaxEntriesPerDirectory = 4096;

// Holds a reference to the image and a view limited to the resource directory, so it must not
// outlive the image. The set of visited offsets is shared by the whole walk, so one walker serves
// one tree.
class TreeWalker {
public:
    TreeWalker(const PeImage& image, const DataDirectory& dir)
        : image_(image), view_(image.bytes_at_rva(dir.rva, dir.size, "resource directory")) {}

    // Offsets are relative to the start of the resource directory. The partial entry is passed by
    // value, so siblings start from the same parent keys and do not see each other's.
    void walk(uint32_t offset, int level, ResourceEntry partial, ResourceTable& out) {
        std::string where = "resource directory at offset " + hex32(offset) + " (level " + std::to_string(level) + ")";
        // Each directory offset may be entered once. This also refuses a directory shared by two
        // parents, not just a true loop.
        if (!visited_.insert(offset).second)
            throw FormatError(where + " is reached twice: the resource tree has a loop");
        const auto directory = view_.read<IMAGE_RESOURCE_DIRECTORY>(offset, where);
        uint32_t count = uint32_t(directory.NumberOfNamedEntries) + directory.NumberOfIdEntries;
        if (count > kMaxEntriesPerDirectory)
            throw FormatError(where + " lists " + std::to_string(count) + " entries, more than " +
                              std::to_string(kMaxEntriesPerDirectory));
        for (uint32_t i = 0; i < count; ++i) {
            uint64_t at = uint64_t(offset) + sizeof(IMAGE_RESOURCE_DIRECTORY) + sizeof(IMAGE_RESOURCE_DIRECTORY_ENTRY) * uint64_t(i);
            const auto entry = view_.read<IMAGE_RESOURCE_DIRECTORY_ENTRY>(at, where + " entry " + std::to_string(i));
            ResourceKey key = read_key(entry.Name, where);
            ResourceEntry next = partial;
            (level == 0 ? next.type : level == 1 ? next.name : next.language) = key;
            bool is_directory = (entry.OffsetToData & IMAGE_RESOURCE_DATA_IS_DIRECTORY) != 0;
            uint32_t target_offset = entry.OffsetToData & ~uint32_t(IMAGE_RESOURCE_DATA_IS_DIRECTORY);
            // Levels 0 and 1 must lead to directories and level 2 to data, which also limits the
            // recursion to three calls deep.
            if (is_directory != (level < 2))
                throw FormatError(where + " entry " + std::to_string(i) + " (" + key.to_string() + ") points at a " +
                                  (is_directory ? "directory" : "data entry") + " " + hex32(target_offset) +
                                  "; a resource tree has exactly three directory levels");
            if (is_directory) {
                walk(target_offset, level + 1, next, out);
            } else {
                std::string data_where = "resource data entry at offset " + hex32(target_offset);
                const auto data = view_.read<IMAGE_RESOURCE_DATA_ENTRY>(target_offset, data_where);
                next.data_rva = data.OffsetToData;
                next.size = data.Size;
                next.code_page = data.CodePage;
                // Called for its check alone: data outside the stored bytes fails here, with the
                // resource's keys in the message, rather than when data() is called.
                image_.rva_to_offset(next.data_rva, next.size,
                                     "resource " + next.type.to_string() + "/" + next.name.to_string() + "/" +
                                         next.language.to_string() + " data");
                out.entries.push_back(next);
            }
        }
    }

private:
    // With the top bit clear the word is a numeric id; otherwise the rest is the offset of a
    // counted UTF-16 string without a terminating nul.
    ResourceKey read_key(uint32_t word, const std::string& where) {
        ResourceKey key;
        if (!(word & IMAGE_RESOURCE_NAME_IS_STRING)) {
            key.id = word;
            return key;
        }
        uint32_t at = word & ~uint32_t(IMAGE_RESOURCE_NAME_IS_STRING);
        uint16_t length = view_.read<uint16_t>(at, where + " entry name string length");
        auto units = view_.slice(uint64_t(at) + 2, uint64_t(length) * 2, where + " entry name string");
        key.is_name = true;
        for (uint16_t i = 0; i < length; ++i) {
            // Units are little-endian: bytes 41 00 give 0x0041, 'A'. Units from 0x80 up become
            // '?', so different names can end up with equal text.
            uint16_t unit = uint16_t(units[2 * i] | (units[2 * i + 1] << 8));
            key.name.push_back(unit < 0x80 ? char(unit) : '?');
        }
        return key;
    }

    const PeImage& image_;
    ByteView view_;
    std::set<uint32_t> visited_;
};

}  // namespace

ResourceTable read_resources(const PeImage& image) {
    ResourceTable table;
    const DataDirectory& dir = image.directory(IMAGE_DIRECTORY_ENTRY_RESOURCE);
    // An image without resources gives an empty table, not an error.
    if (!dir.present()) return table;
    TreeWalker(image, dir).walk(0, 0, ResourceEntry{}, table);
    return table;
}

// Matches numeric keys alone; an entry with a string for any of its three keys is skipped.
// Duplicates resolve to the first in walk order, and the pointer is valid while entries is
// unchanged.
const ResourceEntry* ResourceTable::find(uint32_t type, uint32_t id, uint32_t language) const {
    for (const ResourceEntry& e : entries)
        if (!e.type.is_name && e.type.id == type && !e.name.is_name && e.name.id == id && !e.language.is_name &&
            e.language.id == language)
            return &e;
    return nullptr;
}

// The entry must come from the same image, since its RVA is resolved against that image's
// sections. The span points into the image's bytes.
std::span<const uint8_t> ResourceTable::data(const PeImage& image, const ResourceEntry& entry) {
    return image.bytes_at_rva(entry.data_rva, entry.size, "resource data");
}

}  // namespace qel::host
