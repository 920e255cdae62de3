/*
 * Splits each gauge module's file size into resource bytes and the rest, one table row per gauge,
 * and holds the rest to a fixed limit.
 */
#include "bench/module_size.h"

#include "bench/gauge_set.h"
#include "host/format/pe_image.h"
#include "host/format/resources.h"

namespace qel::bench {

Table module_size_table(const std::string& module_dir) {
    using namespace qel::host;
    Table table({"module", "file bytes", "bitmaps", "version block", "other resources", "payload", "overhead",
                 "target", "verdict"});
    for (const char* name : kGaugeNames) {
        PeImage image = PeImage::read_file(module_path(module_dir, name));
        uint64_t bitmaps = 0, version = 0, other = 0;
        for (const ResourceEntry& entry : read_resources(image).entries) {
            // A type given by name counts as other before its id is read, as does an id that is
            // neither of these two.
            uint64_t& sum = entry.type.is_name ? other
                            : entry.type.id == RT_BITMAP ? bitmaps
                            : entry.type.id == RT_VERSION ? version
                                                          : other;
            sum += entry.size;
        }
        const uint64_t file = image.bytes().size();
        const uint64_t payload = bitmaps + version + other;
        // Signed, so that a payload summing to more than the file gives a negative figure instead
        // of wrapping. A 10,000-byte file with 6,500 of payload leaves 3,500, within 4,096.
        const int64_t overhead = int64_t(file) - int64_t(payload);
        table.add({name, std::to_string(file), std::to_string(bitmaps), std::to_string(version),
                   std::to_string(other), std::to_string(payload), std::to_string(overhead),
                   "<= " + std::to_string(kModuleOverheadLimit), verdict(overhead <= int64_t(kModuleOverheadLimit))});
    }
    return table;
}

}  // namespace qel::bench
