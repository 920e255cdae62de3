// gauge_records.h - the one reader of a gauge module's records, over a record source.
//
// From the two exports it follows ImportTable (to its end entry), Linkage, the one gauge
// header and its name, the root-element variable and the element tree: element headers
// and kind parts, failure lists and calibration rows, copied out with the layouts of
// gauge_abi.h. The same reader serves the file (record_source.h: FileRecordSource, for
// inspect and check) and guest memory (GuestRecordSource, for the services).
//
// The read keeps going past a problem and lists it: a record outside the image, a list
// without its end within its bound (record_limits.h), an element reached twice, a tree
// too big or too deep, a kind the host does not know, a needle without 1 to 64
// calibration rows. What cannot be read is left out (an unknown kind keeps its header, a
// needle with a bad table keeps no rows), everything else is read. Each problem knows its
// place (which record, which field), so inspect can show it there, check can list them
// all, and the services stop at the first (require_sound). No message is formatted until
// one is asked for: reading a sound tree builds no strings.
#ifndef QEL_HOST_GAUGE_RECORDS_H
#define QEL_HOST_GAUGE_RECORDS_H

#include <cstdint>
#include <string>
#include <vector>

#include "frame/gauge_abi.h"
#include "host/format/pe_directories.h"
#include "host/format/pe_image.h"
#include "host/records/record_limits.h"
#include "host/records/record_source.h"

namespace qel::host {

// Which record a problem belongs to.
enum class RecordPlace { exports, import_table, linkage, gauge_header, element, tree };

enum class ProblemKind {
    missing_export,     // field: the export's name
    outside_image,      // `length` bytes at `address` (field, entry `index` of a list)
    list_unended,       // the list at `address` has no end within its bound
    reached_twice,      // entry `index` leads to element `address` again
    too_many_elements,  // entry `index` would be element number bound + 1
    too_deep,           // entry `index` leads to element `address` below the depth bound
    unknown_kind,       // value: the kind
    curve_rows,         // value: curve_rows outside the bounds
    null_pointer,       // field is null where a record is needed
    no_nul,             // the string at `address` has no nul within its bound
};

struct RecordProblem {
    ProblemKind kind;
    RecordPlace place;
    uint32_t owner = 0;        // the element's address (place element), else the record's
    uint32_t owner_kind = 0;   // the element's kind (place element)
    const char* field = "";    // the field at fault: "curve_rows", "children", ...
    uint32_t index = 0;        // the list entry, for list fields
    uint32_t address = 0;      // where the offending bytes are, or the element led to
    uint64_t length = 0;       // bytes wanted (outside_image)
    uint64_t value = 0;        // the offending value
    uint32_t image_base = 0;   // the image's range, for outside_image
    uint64_t image_end = 0;

    // "needle 0x10003010 curve_rows 0; a needle needs 1 to 64 calibration rows"
    std::string message() const;
};

struct ElementNode {
    uint32_t address = 0;
    uint32_t depth = 0;                     // 0 for the root
    uint32_t parent = 0;                    // the parent's address, 0 for the root
    ELEMENT_HEADER header{};
    ELEMENT_NEEDLE needle{};                // filled when header.kind is a needle
    ELEMENT_ICON icon{};                    // filled when header.kind is an icon
    std::vector<FAILURE_RECORD> failures;   // without the end pair
    std::vector<NONLINEARITY> curve;        // a needle's rows, curve_rows of them
    std::vector<uint32_t> children;         // indices into ElementTree::nodes, in list order

    bool is_needle() const { return header.kind == ELEMENT_KIND_NEEDLE; }
    bool is_icon() const { return header.kind == ELEMENT_KIND_ICON; }
    // The source variable and value callback of a needle or an icon; null / 0 otherwise.
    const MODULE_VAR* source() const { return is_needle() ? &needle.source : is_icon() ? &icon.source : nullptr; }
    uint32_t value_callback() const {
        return is_needle() ? needle.value_callback.address : is_icon() ? icon.value_callback.address : 0;
    }
};

struct ElementTree {
    uint32_t root_address = 0;
    std::vector<ElementNode> nodes;      // drawing order: root first, then children depth first
    std::vector<RecordProblem> problems; // in reading order

    bool sound() const { return problems.empty(); }
    bool empty() const { return nodes.empty(); }
    size_t size() const { return nodes.size(); }
    const ElementNode& front() const { return nodes.front(); }
    const ElementNode& at(size_t i) const { return nodes.at(i); }
    const ElementNode& operator[](size_t i) const { return nodes[i]; }
    std::vector<ElementNode>::const_iterator begin() const { return nodes.begin(); }
    std::vector<ElementNode>::const_iterator end() const { return nodes.end(); }
};

// The tree whose root element is at `root`.
ElementTree read_element_tree(const RecordSource& source, uint32_t root);
// Throws ModuleError with the first problem's message, if the tree has any.
void require_sound(const ElementTree& tree);

struct ImportRequest {
    uint32_t address = 0;  // of the entry
    IMPORT_ENTRY entry{};
};

struct ImportTable {
    std::vector<ImportRequest> requests;  // without the end entry
    std::vector<RecordProblem> problems;
};

ImportTable read_import_table(const RecordSource& source, uint32_t address);

// What is wrong with a module's exports: it must export exactly ImportTable and Linkage.
std::vector<std::string> gauge_export_problems(const ExportDirectory& exports);

struct ModuleRecords {
    ExportDirectory exports;                   // read from the file; empty for guest memory
    uint32_t import_table_address = 0;
    std::vector<IMPORT_ENTRY> import_requests;  // without the end entry
    uint32_t linkage_address = 0;
    MODULE_LINKAGE linkage{};
    uint32_t gauge_header_address = 0;
    GAUGEHDR header{};
    std::string gauge_name;
    uint32_t root_variable_address = 0;
    bool linkage_read = false;             // Linkage was read
    bool header_read = false;              // Linkage and GAUGEHDR were read
    ElementTree tree;                      // empty when the header cannot be read
    std::vector<RecordProblem> problems;   // of the exports, ImportTable, Linkage and GAUGEHDR

    // Every problem: the header's, then the tree's.
    std::vector<RecordProblem> all_problems() const;
    bool sound() const { return problems.empty() && tree.sound(); }
    std::vector<std::string> problems_at(RecordPlace place) const;
};

// ImportTable, Linkage and GAUGEHDR only (no name, no tree): what loading needs.
ModuleRecords read_module_header(const RecordSource& source, uint32_t import_table, uint32_t linkage);
// The records of a module whose ImportTable and Linkage lie at these addresses.
ModuleRecords read_module_records(const RecordSource& source, uint32_t import_table, uint32_t linkage);
// The records as the file stores them, at the image's preferred base.
ModuleRecords read_module_records(const PeImage& image);

// The GAUGEHDR's gauge_name; throws ModuleError when it cannot be read.
std::string read_gauge_name(const RecordSource& source, const GAUGEHDR& header);

// The record kind's name: "static image", "needle", "icon", or "kind N".
std::string element_kind_name(uint32_t kind);

}  // namespace qel::host

#endif
