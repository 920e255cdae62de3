/*
 * Reads a module's records through a RecordSource and turns faults into RecordProblem entries
 * instead of stopping at them. Control runs from the ImportTable and Linkage addresses to the
 * gauge header, then to the name and the root variable, and from there into TreeReader, which
 * fills one ElementTree by recursion. A step that later steps depend on ends the read early, while
 * independent steps go on. Problems hold plain numbers and field names, which message() turns into
 * text on demand. Callers that want an exception get it from require_sound or read_gauge_name.
 */
#include "host/records/gauge_records.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace qel::host {
namespace {

const RecordLimits& limits = kRecordLimits;

// Stamps the image range into the problem so that message() can be called after the source is
// gone. The field pointer is stored, not the text, so it must outlive the problem; the callers
// here pass string literals.
RecordProblem problem(const RecordSource& source, ProblemKind kind, RecordPlace place, uint32_t owner,
                      const char* field) {
    RecordProblem p{.kind = kind, .place = place, .owner = owner, .field = field};
    p.image_base = source.base();
    p.image_end = source.end();
    return p;
}

// Walks one tree and writes nodes and problems into the caller's ElementTree. Parents are passed
// as indices into tree_.nodes, because the vector may move its elements whenever a node is added.
class TreeReader {
public:
    TreeReader(const RecordSource& source, ElementTree& tree) : source_(source), tree_(tree) {}

    // The element at `address`, entry `entry` of the children list of node `parent`
    // (or the root, when parent is kNoParent).
    void read(uint32_t address, uint32_t depth, size_t parent, uint32_t entry) {
        // This test comes before the size bound, so a repeated element is reported as such even
        // when the tree is full. The linear search stays short: an address enters visited_ only
        // while the node count is below the bound.
        if (std::find(visited_.begin(), visited_.end(), address) != visited_.end()) {
            list_problem(ProblemKind::reached_twice, parent, entry, address);
            return;
        }
        if (tree_.nodes.size() >= limits.elements) {
            // Reported once per tree. Without the flag, the remaining siblings at each open level
            // would add a problem of their own after the bound is hit.
            if (!too_many_) list_problem(ProblemKind::too_many_elements, parent, entry, address).value = limits.elements;
            too_many_ = true;
            return;
        }
        // The root has depth 0, so an element at exactly limits.depth is still accepted.
        if (depth > limits.depth) {
            list_problem(ProblemKind::too_deep, parent, entry, address).value = limits.depth;
            return;
        }
        ElementNode node;
        // Without a header there is neither a kind nor any list to follow, so no node is added and
        // the walk resumes with the next sibling.
        if (!source_.read(address, node.header)) {
            list_problem(ProblemKind::outside_image, parent, entry, address).length = sizeof(ELEMENT_HEADER);
            return;
        }
        visited_.push_back(address);
        node.address = address;
        node.depth = depth;
        node.parent = parent == kNoParent ? 0 : tree_.nodes[parent].address;
        switch (node.header.kind) {
        case ELEMENT_KIND_STATIC_IMAGE:
            // Only the range is checked for a static image; no kind part is copied into the node.
            require_record(node, sizeof(ELEMENT_STATIC_IMAGE));
            break;
        case ELEMENT_KIND_NEEDLE:
            // The header was readable, but the longer kind record may still run past the image.
            // Then the needle part stays zeroed and its callback and curve are skipped, while the
            // failure list and children below are still read.
            if (require_record(node, sizeof(ELEMENT_NEEDLE)) && source_.read(address, node.needle)) {
                check_callback(node, node.needle.value_callback.address);
                read_curve(node);
            }
            break;
        case ELEMENT_KIND_ICON:
            if (require_record(node, sizeof(ELEMENT_ICON)) && source_.read(address, node.icon))
                check_callback(node, node.icon.value_callback.address);
            break;
        default:
            // The node is kept, and its failures and children are still followed, since those
            // lists hang off the header and not off the kind part.
            element_problem(ProblemKind::unknown_kind, node, "kind").value = node.header.kind;
            break;
        }
        read_failures(node);
        // The node must be stored before its children are read, both for the drawing order and
        // because read_children finds it by index. For a root with children A and B, where A has
        // child C, nodes becomes root, A, C, B; the root's children are 1 and 3, and A's is 2.
        const size_t index = tree_.nodes.size();
        tree_.nodes.push_back(std::move(node));
        if (parent != kNoParent) tree_.nodes[parent].children.push_back(uint32_t(index));
        read_children(index);
    }

    static constexpr size_t kNoParent = size_t(-1);

private:
    // The returned reference lets callers fill in further fields, but it holds only until the next
    // problem is added, since the vector may then reallocate.
    RecordProblem& add(RecordProblem p) {
        tree_.problems.push_back(p);
        return tree_.problems.back();
    }
    RecordProblem& element_problem(ProblemKind kind, const ElementNode& node, const char* field) {
        RecordProblem& p = add(problem(source_, kind, RecordPlace::element, node.address, field));
        // The kind travels with the problem because place_name needs it later to choose between
        // "needle", "icon" and the like, when the node is no longer at hand.
        p.owner_kind = node.header.kind;
        return p;
    }
    // A problem with entry `entry` of node `parent`'s children list, or with the root.
    RecordProblem& list_problem(ProblemKind kind, size_t parent, uint32_t entry, uint32_t address) {
        // The root has no list that leads to it, so its problem carries owner 0, an empty field
        // and index 0, and the text names "the root element" instead of a children entry.
        if (parent == kNoParent) {
            RecordProblem& p = add(problem(source_, kind, RecordPlace::tree, 0, ""));
            p.address = address;
            return p;
        }
        RecordProblem& p = element_problem(kind, tree_.nodes[parent], "children");
        p.index = entry;
        p.address = address;
        return p;
    }

    // Adds the problem itself when the record does not fit, so callers need only skip the work
    // that depends on it.
    bool require_record(const ElementNode& node, uint32_t size) {
        if (source_.contains(node.address, size)) return true;
        RecordProblem& p = element_problem(ProblemKind::outside_image, node, "record");
        p.address = node.address;
        p.length = size;
        return false;
    }

    void check_callback(const ElementNode& node, uint32_t callback) {
        // A null callback is allowed. For others a single byte inside the image is enough to pass;
        // nothing is said about what lies there.
        if (callback == 0 || source_.contains(callback, 1)) return;
        RecordProblem& p = element_problem(ProblemKind::outside_image, node, "value_callback");
        p.address = callback;
        p.length = 1;
    }

    void read_curve(ElementNode& node) {
        const uint32_t rows = node.needle.curve_rows, curve = node.needle.curve.address;
        // The count is checked before the pointer, so a needle with zero rows and a null curve
        // yields one problem, about the rows. The upper bound also limits the resize below.
        if (rows < limits.min_curve_rows || rows > limits.max_curve_rows) {
            element_problem(ProblemKind::curve_rows, node, "curve_rows").value = rows;
            return;
        }
        if (curve == 0) {
            element_problem(ProblemKind::null_pointer, node, "curve").value = rows;
            return;
        }
        node.curve.resize(rows);
        if (!source_.read_bytes(curve, node.curve.data(), uint64_t(rows) * sizeof(NONLINEARITY))) {
            // The resize left zeroed rows behind. Clearing them keeps the rule that curve holds
            // the complete table or nothing, so no caller can mistake zeros for calibration data.
            node.curve.clear();
            RecordProblem& p = element_problem(ProblemKind::outside_image, node, "curve");
            p.address = curve;
            p.length = uint64_t(rows) * sizeof(NONLINEARITY);
        }
    }

    // A list is followed only once its end is found within its bound: a list without its
    // end is one problem, not a run of faults read from whatever lies after it.
    void read_failures(ElementNode& node) {
        const uint32_t list = node.header.failures.address;
        if (list == 0) return;
        for (uint32_t i = 0;; ++i) {
            const uint32_t at = list + i * uint32_t(sizeof(FAILURE_RECORD));
            FAILURE_RECORD record;
            // The order of the three tests matters: read, then end, then bound. With a bound of
            // 32, indices 0 to 31 may hold records and index 32 is still read, because the end
            // pair may stand there.
            if (!source_.read(at, record)) {
                RecordProblem& p = element_problem(ProblemKind::outside_image, node, "failures");
                p.index = i;
                p.address = at;
                p.length = sizeof(FAILURE_RECORD);
                // Records gathered before the fault are dropped, so a broken list leaves the node
                // with no failures rather than a partial set.
                node.failures.clear();
                return;
            }
            if (record.failure_key == 0) return;
            if (i == limits.failures) {
                RecordProblem& p = element_problem(ProblemKind::list_unended, node, "failures");
                p.address = list;
                p.value = limits.failures;
                node.failures.clear();
                return;
            }
            node.failures.push_back(record);
        }
    }

    // Collects the child addresses first and recurses afterwards, so a list that leaves the image
    // or has no end contributes no children at all. The node is looked up by index each time,
    // because a reference to it could dangle once the recursion appends nodes.
    void read_children(size_t index) {
        const uint32_t list = tree_.nodes[index].header.children.address;
        if (list == 0) return;
        std::array<uint32_t, kRecordLimits.children> children;
        uint32_t count = 0;
        for (;; ++count) {
            const uint32_t at = list + 4 * count;
            uint32_t child;
            if (!source_.read(at, child)) {
                RecordProblem& p = element_problem(ProblemKind::outside_image, tree_.nodes[index], "children");
                p.index = count;
                p.address = at;
                p.length = sizeof child;
                return;
            }
            if (child == 0) break;
            // Besides reporting the missing end, this guards the array: a nonzero entry at index
            // limits.children would otherwise be written one past its last slot.
            if (count == limits.children) {
                RecordProblem& p = element_problem(ProblemKind::list_unended, tree_.nodes[index], "children");
                p.address = list;
                p.value = limits.children;
                return;
            }
            children[count] = child;
        }
        // The position i is handed down so that a problem with the child can name the list entry
        // that led to it.
        for (uint32_t i = 0; i < count; ++i) read(children[i], tree_.nodes[index].depth + 1, index, i);
    }

    const RecordSource& source_;
    ElementTree& tree_;
    std::vector<uint32_t> visited_;
    // Set once the element bound has been reported; it silences further reports of the same kind
    // but does not stop the walk.
    bool too_many_ = false;
};

std::string place_name(const RecordProblem& p) {
    switch (p.place) {
    case RecordPlace::exports: return "module";
    case RecordPlace::import_table: return "ImportTable";
    case RecordPlace::linkage: return "Linkage";
    case RecordPlace::gauge_header: return "GAUGEHDR";
    case RecordPlace::tree: return "the root element";
    case RecordPlace::element: break;
    }
    // element_kind_name would give "kind 7" for an unknown kind 7, so such an owner is called
    // "element" here, and its number is left to the unknown_kind message.
    const bool known = p.owner_kind == ELEMENT_KIND_STATIC_IMAGE || p.owner_kind == ELEMENT_KIND_NEEDLE ||
                       p.owner_kind == ELEMENT_KIND_ICON;
    return (known ? element_kind_name(p.owner_kind) : std::string("element")) + " " + hex32(p.owner);
}

// "children list entry 3", "curve", "entry 2" (of ImportTable), or "" for a whole record.
std::string field_text(const RecordProblem& p) {
    // Compares the text of the field name, not the pointer, as equal literals need not share an
    // address.
    const bool list = std::strcmp(p.field, "children") == 0 || std::strcmp(p.field, "failures") == 0;
    std::string text = p.field;
    // An unended list is a fault of the list as a whole, so no entry number is added. For
    // ImportTable the field is empty and stays so, giving "ImportTable at ..." in the message.
    if (p.kind == ProblemKind::list_unended) return list ? text + " list" : text;
    if (list) text += " list entry " + std::to_string(p.index);
    if (p.place == RecordPlace::import_table) text = "entry " + std::to_string(p.index);
    return text;
}

// Leaves out the separating space when there is no field, so the text that follows joins on
// directly.
std::string with_field(const RecordProblem& p) {
    const std::string field = field_text(p);
    return field.empty() ? place_name(p) : place_name(p) + " " + field;
}

}  // namespace

std::string RecordProblem::message() const {
    switch (kind) {
    case ProblemKind::missing_export:
        return std::string("module does not export '") + field + "'; a gauge module exports ImportTable and Linkage";
    case ProblemKind::outside_image:
        return with_field(*this) + ": " + std::to_string(length) + (length == 1 ? " byte at " : " bytes at ") +
               hex32(address) + (length == 1 ? " lies" : " lie") + " outside the module image " + hex32(image_base) +
               ".." + hex32(image_end);
    case ProblemKind::list_unended: {
        // Names the end marker the reader looked for: a null pointer for children, a zero
        // failure_key pair for failures, and otherwise the ImportTable entry whose service_id is
        // zero.
        const char* end = std::strcmp(field, "children") == 0 ? "null" : std::strcmp(field, "failures") == 0 ? "end pair" : "end entry";
        return with_field(*this) + " at " + hex32(address) + " has no " + end + " within " + std::to_string(value) + " entries";
    }
    case ProblemKind::reached_twice:
        return with_field(*this) + ": element " + hex32(address) +
               " is reached twice: the element tree has a cycle or a shared element";
    case ProblemKind::too_many_elements:
        return with_field(*this) + ": element " + hex32(address) + " is one too many: the element tree holds at most " +
               std::to_string(value) + " elements";
    case ProblemKind::too_deep:
        return with_field(*this) + ": element " + hex32(address) + " lies more than " + std::to_string(value) +
               " levels deep";
    case ProblemKind::unknown_kind:
        return place_name(*this) + " kind is " + std::to_string(value) +
               "; this host knows 0 (static image), 1 (needle) and 4 (icon)";
    case ProblemKind::curve_rows:
        return place_name(*this) + " curve_rows " + std::to_string(value) + "; a needle needs " +
               std::to_string(kRecordLimits.min_curve_rows) + " to " + std::to_string(kRecordLimits.max_curve_rows) +
               " calibration rows";
    case ProblemKind::null_pointer:
        // The field decides the wording. A null curve quotes the row count that made it necessary,
        // a null element_list quotes where the root variable lies, and others, such as
        // gauge_headers[0], get the plain form at the end.
        if (std::strcmp(field, "curve") == 0)
            return place_name(*this) + " curve is null but curve_rows is " + std::to_string(value) +
                   ": the needle has no calibration table";
        if (std::strcmp(field, "element_list") == 0)
            return "GAUGEHDR element_list: the root-element variable at " + hex32(address) +
                   " holds null, so the gauge has no root element";
        return with_field(*this) + " is null";
    case ProblemKind::no_nul:
        return with_field(*this) + " at " + hex32(address) + " has no nul within " + std::to_string(value) + " bytes";
    }
    return with_field(*this);
}

// A null root is not singled out here; read_module_records reports it before calling. The tree
// comes back even with problems, so a caller that cannot work with a partial tree should pass it
// to require_sound first.
ElementTree read_element_tree(const RecordSource& source, uint32_t root) {
    ElementTree tree;
    tree.root_address = root;
    TreeReader(source, tree).read(root, 0, TreeReader::kNoParent, 0);
    return tree;
}

void require_sound(const ElementTree& tree) {
    // Problems are stored in the order they were met, so the one thrown is the first fault of the
    // walk.
    if (!tree.problems.empty()) throw ModuleError(tree.problems.front().message());
}

// Uses the same order of tests as the failure lists, so the end entry may stand right after the
// last permitted request. Unlike there, the requests read before a fault are kept and returned
// along with the problem.
ImportTable read_import_table(const RecordSource& source, uint32_t address) {
    ImportTable table;
    for (uint32_t i = 0;; ++i) {
        ImportRequest request{.address = address + i * uint32_t(sizeof(IMPORT_ENTRY))};
        if (!source.read(request.address, request.entry)) {
            RecordProblem p = problem(source, ProblemKind::outside_image, RecordPlace::import_table, address, "");
            p.index = i;
            p.address = request.address;
            p.length = sizeof(IMPORT_ENTRY);
            table.problems.push_back(p);
            return table;
        }
        // A zero service_id alone marks the end; the other fields of that entry are not looked at.
        if (request.entry.service_id == 0) return table;
        if (i == limits.import_entries) {
            RecordProblem p = problem(source, ProblemKind::list_unended, RecordPlace::import_table, address, "");
            p.address = address;
            p.value = limits.import_entries;
            table.problems.push_back(p);
            return table;
        }
        table.requests.push_back(request);
    }
}

// Missing names are listed first, then the surplus ones. The comparison is exact, so a name that
// differs only in case gives two messages: one for the missing export and one for the extra.
std::vector<std::string> gauge_export_problems(const ExportDirectory& exports) {
    std::vector<std::string> problems;
    for (const char* needed : {"ImportTable", "Linkage"})
        if (!exports.named.count(needed))
            problems.push_back(std::string("module does not export '") + needed +
                               "'; a gauge module exports ImportTable and Linkage");
    for (const auto& [name, rva] : exports.named)
        if (name != "ImportTable" && name != "Linkage")
            problems.push_back("module exports '" + name + "' (RVA " + hex32(rva) +
                               "); a gauge module exports only ImportTable and Linkage");
    return problems;
}

namespace {

// Linkage and the gauge header; false when the header cannot be read.
bool read_header(const RecordSource& source, ModuleRecords& m) {
    // Expects m.linkage_address to be set by the caller. Problems are appended to those already in
    // m, so what was found in ImportTable is preserved.
    if (!source.read(m.linkage_address, m.linkage)) {
        RecordProblem p = problem(source, ProblemKind::outside_image, RecordPlace::linkage, m.linkage_address, "");
        p.address = m.linkage_address;
        p.length = sizeof(MODULE_LINKAGE);
        m.problems.push_back(p);
        return false;
    }
    // Set before the gauge header is tried, so a caller can tell a readable Linkage with a bad
    // header pointer from a Linkage that could not be read.
    m.linkage_read = true;
    m.gauge_header_address = m.linkage.gauge_headers[0].address;
    if (m.gauge_header_address == 0) {
        m.problems.push_back(problem(source, ProblemKind::null_pointer, RecordPlace::linkage, m.linkage_address,
                                     "gauge_headers[0]"));
        return false;
    }
    if (!source.read(m.gauge_header_address, m.header)) {
        RecordProblem p = problem(source, ProblemKind::outside_image, RecordPlace::linkage, m.linkage_address,
                                  "gauge_headers[0]");
        p.address = m.gauge_header_address;
        p.length = sizeof(GAUGEHDR);
        m.problems.push_back(p);
        return false;
    }
    // This is the address of the variable that holds the root pointer, not of the root element;
    // read_module_records does the second lookup.
    m.root_variable_address = m.header.element_list.address;
    return true;
}

// The gauge name, or the problem that keeps it from being read.
bool read_name(const RecordSource& source, const GAUGEHDR& header, std::string& name, RecordProblem& failure) {
    // Reads byte by byte, so a short name close to the end of the image is not refused for bytes
    // beyond its nul. On failure, name keeps the characters read so far.
    const uint32_t at = header.gauge_name.address;
    name.clear();
    // The extra round lets the nul sit just after the longest permitted name. With a bound of 4,
    // "ABCD" plus its nul passes, while a fifth character leaves the loop before it is stored.
    for (uint32_t i = 0; i <= limits.gauge_name; ++i) {
        char c;
        if (!source.read(at + i, c)) {
            failure = problem(source, ProblemKind::outside_image, RecordPlace::gauge_header, 0, "gauge_name");
            failure.address = at + i;
            failure.length = 1;
            return false;
        }
        if (c == '\0') return true;
        if (i == limits.gauge_name) break;
        name.push_back(c);
    }
    failure = problem(source, ProblemKind::no_nul, RecordPlace::gauge_header, 0, "gauge_name");
    failure.address = at;
    failure.value = limits.gauge_name;
    return false;
}

}  // namespace

ModuleRecords read_module_header(const RecordSource& source, uint32_t import_table, uint32_t linkage) {
    ModuleRecords m;
    m.import_table_address = import_table;
    m.linkage_address = linkage;
    ImportTable imports = read_import_table(source, import_table);
    for (const ImportRequest& r : imports.requests) m.import_requests.push_back(r.entry);
    // This assignment replaces the list, so it has to come before read_header, which appends to
    // it. A faulty ImportTable does not keep the header from being read.
    m.problems = std::move(imports.problems);
    m.header_read = read_header(source, m);
    return m;
}

ModuleRecords read_module_records(const RecordSource& source, uint32_t import_table, uint32_t linkage) {
    ModuleRecords m = read_module_header(source, import_table, linkage);
    // Name and tree are both reached through the gauge header, so there is nothing more to follow
    // without it.
    if (!m.header_read) return m;
    RecordProblem failure{};
    // A bad name is noted and the read goes on, since the tree does not depend on it.
    if (!read_name(source, m.header, m.gauge_name, failure)) m.problems.push_back(failure);
    uint32_t root = 0;
    // element_list is one step removed from the tree: it points to a variable, and the value
    // stored there is the root's address. An unreadable variable and one that holds null are
    // therefore separate problems.
    if (!source.read(m.root_variable_address, root)) {
        RecordProblem p = problem(source, ProblemKind::outside_image, RecordPlace::gauge_header, 0, "element_list");
        p.address = m.root_variable_address;
        p.length = sizeof root;
        m.problems.push_back(p);
        return m;
    }
    if (root == 0) {
        RecordProblem p = problem(source, ProblemKind::null_pointer, RecordPlace::gauge_header, 0, "element_list");
        p.address = m.root_variable_address;
        m.problems.push_back(p);
        return m;
    }
    m.tree = read_element_tree(source, root);
    return m;
}

// Both exports are looked up before anything is read, so if both are absent both are reported.
// With even one missing, no records are read and the result carries just the exports and these
// problems.
ModuleRecords read_module_records(const PeImage& image) {
    const ExportDirectory exports = read_exports(image);
    const FileRecordSource source(image);
    uint32_t addresses[2] = {0, 0};
    std::vector<RecordProblem> missing;
    const char* names[2] = {"ImportTable", "Linkage"};
    for (int i = 0; i < 2; ++i) {
        auto it = exports.named.find(names[i]);
        if (it == exports.named.end())
            missing.push_back(problem(source, ProblemKind::missing_export, RecordPlace::exports, 0, names[i]));
        else
            addresses[i] = image.image_base + it->second;
    }
    ModuleRecords m;
    if (missing.empty()) m = read_module_records(source, addresses[0], addresses[1]);
    else m.problems = std::move(missing);
    // Set last, because the assignment from read_module_records above replaces the whole of m,
    // including its exports.
    m.exports = exports;
    return m;
}

// The throwing counterpart of read_name: a partly read name is discarded and the problem becomes
// the exception's text.
std::string read_gauge_name(const RecordSource& source, const GAUGEHDR& header) {
    std::string name;
    RecordProblem failure{};
    if (!read_name(source, header, name, failure)) throw ModuleError(failure.message());
    return name;
}

// Returns a fresh copy, so the lists in the module and its tree stay separate and sound() can
// still test each one.
std::vector<RecordProblem> ModuleRecords::all_problems() const {
    std::vector<RecordProblem> all = problems;
    all.insert(all.end(), tree.problems.begin(), tree.problems.end());
    return all;
}

std::vector<std::string> ModuleRecords::problems_at(RecordPlace place) const {
    std::vector<std::string> out;
    // Filters the joined list, so tree faults can be found too: those of an element under
    // RecordPlace::element, and those of the root pointer under RecordPlace::tree.
    for (const RecordProblem& p : all_problems())
        if (p.place == place) out.push_back(p.message());
    return out;
}

// Accepts unknown kinds as well and falls back to the number, so 7 gives "kind 7".
std::string element_kind_name(uint32_t kind) {
    switch (kind) {
    case ELEMENT_KIND_STATIC_IMAGE: return "static image";
    case ELEMENT_KIND_NEEDLE: return "needle";
    case ELEMENT_KIND_ICON: return "icon";
    default: return "kind " + std::to_string(kind);
    }
}

}  // namespace qel::host
