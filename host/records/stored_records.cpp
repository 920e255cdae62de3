/*
 * Reads a gauge module's records straight from the file image, following guest addresses from the
 * exports to the element tree. RecordReader turns an address into an RVA after a range check, and
 * TreeReader uses it to walk the elements depth first, remembering the addresses it has entered.
 * read_stored_module runs the two halves in order, because the tree starts from the root-variable
 * address that the header half finds. The first bad pointer, unended list or exceeded bound throws
 * ModuleError, so a caller gets a complete result or none.
 */
#include "host/records/stored_records.h"

#include <set>

namespace qel::host {
namespace {

class RecordReader {
public:
    explicit RecordReader(const PeImage& image) : image_(image) {}

    // A record of type T at guest address `address`, which `what` names in errors.
    template <class T>
    T read(uint32_t address, const std::string& what) const {
        return image_.read_at_rva<T>(rva_of(address, sizeof(T), what), what);
    }
    // Just the string's first byte is checked against the image range here; finding its end is
    // left to string_at_rva.
    std::string read_string(uint32_t address, const std::string& what) const {
        return image_.string_at_rva(rva_of(address, 1, what), what);
    }
    uint32_t address_of_rva(uint32_t rva) const { return image_.image_base + rva; }

private:
    uint32_t rva_of(uint32_t address, uint64_t length, const std::string& what) const {
        uint64_t end = uint64_t(image_.image_base) + image_.size_of_image;
        // The sum is made in 64 bits so that an address near 0xFFFFFFFF can't wrap round and pass.
        // A record may end exactly at the image end: with base 0x10000000 and size 0x5000, four
        // bytes at 0x10004FFC pass and at 0x10004FFD don't.
        if (address < image_.image_base || uint64_t(address) + length > end)
            throw ModuleError(what + " at " + hex32(address) + " lies outside the image (" +
                              hex32(image_.image_base) + " to " + hex32(end) + ")");
        return address - image_.image_base;
    }
    const PeImage& image_;
};

class TreeReader {
public:
    explicit TreeReader(const RecordReader& reader) : reader_(reader) {}

    StoredElement read_element(uint32_t address, const std::string& where, int depth) {
        if (address == 0) throw ModuleError(where + " is a null element pointer");
        // Checked before the element is read, so a loop ends at once. The set covers the whole
        // tree, so an element listed under two parents is refused too, not just one that is its
        // own ancestor.
        if (!visited_.insert(address).second)
            throw ModuleError(where + " leads back to element " + hex32(address) + ", which the tree already holds");
        if (visited_.size() > kMaxStoredElements)
            throw ModuleError("the element tree holds more than " + std::to_string(kMaxStoredElements) + " elements");
        // The root is depth 0, so depth 8 is still read and 9 is refused; this also bounds the
        // recursion through read_children.
        if (depth > 8) throw ModuleError(where + " lies more than 8 levels deep");

        StoredElement e;
        e.address = address;
        const std::string name = "element " + hex32(address);
        e.header = reader_.read<ELEMENT_HEADER>(address, name + " header");
        switch (e.header.kind) {
        case ELEMENT_KIND_STATIC_IMAGE:
            // The kind's record is read from the element's own address, not from after the header.
            e.static_image = reader_.read<ELEMENT_STATIC_IMAGE>(address, name + " (static image)");
            break;
        case ELEMENT_KIND_NEEDLE:
            e.needle = reader_.read<ELEMENT_NEEDLE>(address, name + " (needle)");
            read_curve(e, name);
            break;
        case ELEMENT_KIND_ICON:
            e.icon = reader_.read<ELEMENT_ICON>(address, name + " (icon)");
            break;
        default:
            break;  // an unknown kind keeps only its header; the checks name it
        }
        read_failures(e, name);
        read_children(e, name, depth);
        return e;
    }

private:
    void read_curve(StoredElement& e, const std::string& name) {
        const ELEMENT_NEEDLE& n = e.needle;
        // The bound comes first so that a wild count can't drive the loop below; 256 rows pass,
        // 257 don't.
        if (n.curve_rows > kMaxStoredCurveRows)
            throw ModuleError(name + " curve_rows is " + std::to_string(n.curve_rows) + ", more than " +
                              std::to_string(kMaxStoredCurveRows));
        if (n.curve.is_null()) {
            if (n.curve_rows != 0) throw ModuleError(name + " has curve_rows " + std::to_string(n.curve_rows) + " but a null curve");
            return;
        }
        for (uint32_t i = 0; i < n.curve_rows; ++i)
            e.curve.push_back(reader_.read<NONLINEARITY>(n.curve.address + i * sizeof(NONLINEARITY),
                                                         name + " curve row " + std::to_string(i)));
    }

    void read_failures(StoredElement& e, const std::string& name) {
        if (e.header.failures.is_null()) return;
        for (size_t i = 0;; ++i) {
            // Entries 0 to 64 may be read, so 64 pairs and their end pair fit; a list still
            // running at index 65 is refused.
            if (i > kMaxStoredFailures)
                throw ModuleError(name + " failure list at " + hex32(e.header.failures.address) + " has no end pair within " +
                                  std::to_string(kMaxStoredFailures) + " entries");
            auto f = reader_.read<FAILURE_RECORD>(e.header.failures.address + uint32_t(i * sizeof(FAILURE_RECORD)),
                                                  name + " failure list entry " + std::to_string(i));
            // A zero failure_key alone ends the list; failure_action isn't looked at.
            if (f.failure_key == 0) return;
            e.failures.push_back(f);
        }
    }

    void read_children(StoredElement& e, const std::string& name, int depth) {
        if (e.header.children.is_null()) return;
        const uint32_t list = e.header.children.address;
        for (size_t i = 0;; ++i) {
            if (i > kMaxStoredChildren)
                throw ModuleError(name + " children list at " + hex32(list) + " is not ended by a null pointer within " +
                                  std::to_string(kMaxStoredChildren) + " entries");
            const std::string entry = name + " children list entry " + std::to_string(i);
            uint32_t child = reader_.read<uint32_t>(list + uint32_t(4 * i), entry);
            if (child == 0) return;
            // Passing entry on lets an error about the child name the list slot that led to it.
            e.children.push_back(read_element(child, entry, depth + 1));
        }
    }

    const RecordReader& reader_;
    std::set<uint32_t> visited_;
};

uint32_t export_address(const StoredModule& m, const RecordReader& reader, const char* name) {
    auto it = m.exports.named.find(name);
    if (it == m.exports.named.end())
        throw ModuleError(std::string("module does not export '") + name + "' (exports: " +
                          std::to_string(m.exports.named.size()) + " names)");
    // The export table holds RVAs; the result is a guest address so that callers can hand it to
    // RecordReader like a stored pointer.
    return reader.address_of_rva(it->second);
}

}  // namespace

StoredModule read_stored_header(const PeImage& image) {
    StoredModule m;
    RecordReader reader(image);
    m.exports = read_exports(image);
    m.import_table_address = export_address(m, reader, "ImportTable");
    m.linkage_address = export_address(m, reader, "Linkage");

    for (size_t i = 0;; ++i) {
        // As with the other lists, index 64 may still hold the end entry, so up to 64 requests are
        // accepted.
        if (i > 64) throw ModuleError("ImportTable at " + hex32(m.import_table_address) + " has no end entry within 64 entries");
        auto entry = reader.read<IMPORT_ENTRY>(m.import_table_address + uint32_t(8 * i),
                                               "ImportTable entry " + std::to_string(i));
        if (entry.service_id == 0) break;
        m.import_requests.push_back(entry);
    }

    m.linkage = reader.read<MODULE_LINKAGE>(m.linkage_address, "Linkage");
    // Only the first slot of gauge_headers is followed.
    m.gauge_header_address = m.linkage.gauge_headers[0].address;
    if (m.gauge_header_address == 0) throw ModuleError("Linkage at " + hex32(m.linkage_address) + " lists no gauge header");
    m.header = reader.read<GAUGEHDR>(m.gauge_header_address, "GAUGEHDR");
    m.gauge_name = reader.read_string(m.header.gauge_name.address, "GAUGEHDR gauge_name");
    // This is the address of a variable that holds the root pointer, not of the root itself. It is
    // first read through in read_stored_tree, so a bad one doesn't stop the header half.
    m.root_variable_address = m.header.element_list.address;
    return m;
}

StoredElement read_stored_tree(const PeImage& image, uint32_t root_variable_address) {
    RecordReader reader(image);
    uint32_t root = reader.read<uint32_t>(root_variable_address, "GAUGEHDR element_list (root-element variable)");
    return TreeReader(reader).read_element(root, "root-element variable at " + hex32(root_variable_address), 0);
}

StoredModule read_stored_module(const PeImage& image) {
    StoredModule m = read_stored_header(image);
    m.root = read_stored_tree(image, m.root_variable_address);
    return m;
}

std::string element_kind_name(uint32_t kind) {
    switch (kind) {
    case ELEMENT_KIND_STATIC_IMAGE: return "static image";
    case ELEMENT_KIND_NEEDLE: return "needle";
    case ELEMENT_KIND_ICON: return "icon";
    default: return "kind " + std::to_string(kind);
    }
}

}  // namespace qel::host
