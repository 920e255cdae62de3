// stored_records.h - a gauge module's records as the file stores them, before anything runs.
//
// read_stored_module follows the exports `ImportTable` and `Linkage` to the one gauge
// header, its root-element variable and the element tree, and copies out every record
// with the layouts of gauge_abi.h: element headers and kind parts, failure lists and
// calibration tables. Addresses are guest addresses at the image's preferred base. Every
// pointer must lie inside the image's stored data and every list must end within a bound;
// otherwise ModuleError names the record, the field, its address and the bad value.
// Nothing here maps or runs code; `inspect` and the record checks of `check` use it, so a
// module whose code is broken can still be looked at.
#ifndef QEL_HOST_STORED_RECORDS_H
#define QEL_HOST_STORED_RECORDS_H

#include <cstdint>
#include <string>
#include <vector>

#include "frame/gauge_abi.h"
#include "host/format/pe_directories.h"
#include "host/format/pe_image.h"

namespace qel::host {

struct StoredElement {
    uint32_t address = 0;
    ELEMENT_HEADER header{};
    // Only the part matching header.kind is filled (static image 0, needle 1, icon 4).
    ELEMENT_STATIC_IMAGE static_image{};
    ELEMENT_NEEDLE needle{};
    ELEMENT_ICON icon{};
    std::vector<FAILURE_RECORD> failures;  // without the end pair
    std::vector<NONLINEARITY> curve;       // a needle's rows, curve_rows of them
    std::vector<StoredElement> children;   // in list order

    bool is_needle() const { return header.kind == ELEMENT_KIND_NEEDLE; }
    bool is_icon() const { return header.kind == ELEMENT_KIND_ICON; }
};

struct StoredModule {
    ExportDirectory exports;
    uint32_t import_table_address = 0;
    std::vector<IMPORT_ENTRY> import_requests;  // without the end entry
    uint32_t linkage_address = 0;
    MODULE_LINKAGE linkage{};
    uint32_t gauge_header_address = 0;
    GAUGEHDR header{};
    std::string gauge_name;
    uint32_t root_variable_address = 0;
    StoredElement root;
};

// Limits that keep a malformed file from sending the reader round in circles.
constexpr size_t kMaxStoredChildren = 64;
constexpr size_t kMaxStoredFailures = 64;
constexpr uint32_t kMaxStoredCurveRows = 256;
constexpr size_t kMaxStoredElements = 256;

StoredModule read_stored_module(const PeImage& image);
// The two halves of read_stored_module: everything up to the root-element variable
// (root left empty), and the tree it leads to.
StoredModule read_stored_header(const PeImage& image);
StoredElement read_stored_tree(const PeImage& image, uint32_t root_variable_address);

// The record kind's name: "static image", "needle", "icon", or "kind N".
std::string element_kind_name(uint32_t kind);

}  // namespace qel::host

#endif
