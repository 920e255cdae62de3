/*
 * Reads a gauge's element tree by recursion in strict fashion: the first violated rule throws
 * ModuleError, so the caller gets a full list of nodes or none. One TreeReader serves one tree,
 * because the set of addresses it has seen must span the whole walk. For an element, read checks
 * the header's range, then the bounds on the walk, then the part belonging to its kind and its
 * failure list, and appends the node before it descends into the children.
 */
#include "host/records/element_tree.h"

#include <set>
#include <string>

namespace qel::host {
namespace {

using qel::ELEMENT_HEADER;

class TreeReader {
public:
    TreeReader(const Guest& guest, const MappedImage& image) : guest_(guest), image_(image) {}

    void read(uint32_t address, uint32_t depth, uint32_t parent, std::vector<ElementNode>& out) {
        std::string where = "element at " + hex32(address);
        require_inside(address, sizeof(ELEMENT_HEADER), where);
        // Addresses are not removed from the set when the recursion returns, so a sibling that
        // points at an already finished element is refused just like a true cycle.
        if (!visited_.insert(address).second)
            throw ModuleError(where + " is reached twice: the element tree has a cycle or a shared element");
        // The test runs before the append: with 256 nodes stored, the next element throws.
        if (out.size() >= kMaxElements) throw ModuleError("element tree has more than 256 elements");
        if (depth > kMaxDepth) throw ModuleError(where + " lies deeper than 8 levels in the element tree");

        ElementNode node;
        node.address = address;
        node.depth = depth;
        node.parent = parent;
        node.header = guest_.read<ELEMENT_HEADER>(address);
        switch (node.header.kind) {
            case ELEMENT_KIND_STATIC_IMAGE:
                require_inside(address, sizeof(ELEMENT_STATIC_IMAGE), where + " (static image)");
                break;
            case ELEMENT_KIND_ICON:
                require_inside(address, sizeof(ELEMENT_ICON), where + " (icon)");
                node.icon = guest_.read<ELEMENT_ICON>(address);
                check_callback(node.icon.value_callback.address, where);
                break;
            case ELEMENT_KIND_NEEDLE:
                require_inside(address, sizeof(ELEMENT_NEEDLE), where + " (needle)");
                node.needle = guest_.read<ELEMENT_NEEDLE>(address);
                check_callback(node.needle.value_callback.address, where);
                read_curve(node, where);
                break;
            default:
                throw ModuleError(where + " has kind " + std::to_string(node.header.kind) +
                                  "; this host knows 0 (static image), 1 (needle) and 4 (icon)");
        }
        read_failures(node, where);
        // Taken out before the move on the next line, because node is not to be relied on
        // afterwards.
        uint32_t children = node.header.children.address;
        out.push_back(std::move(node));
        if (children == 0) return;
        for (uint32_t i = 0;; ++i) {
            // Index 64 may still be read, so a list of 64 children with its null at index 64
            // passes. If that entry is not null either, index 65 throws.
            if (i > kMaxChildren)
                throw ModuleError(where + ": children list at " + hex32(children) + " has no null within 64 entries");
            uint32_t slot = children + 4 * i;
            require_inside(slot, 4, where + " children list entry " + std::to_string(i));
            uint32_t child = guest_.read<uint32_t>(slot);
            if (child == 0) break;
            read(child, depth + 1, address, out);
        }
    }

private:
    // The end of the range is summed in 64 bits for the message, so an image that ends at the top
    // of the 32-bit address space does not show an end of zero.
    void require_inside(uint32_t address, uint32_t size, const std::string& what) const {
        if (!image_.contains(address, size))
            throw ModuleError(what + ": " + std::to_string(size) + " bytes at " + hex32(address) +
                              " lie outside the module image " + hex32(image_.base) + ".." +
                              hex32(uint64_t(image_.base) + image_.size));
    }

    // Zero means the element has no callback. Otherwise one byte at the address must lie in the
    // image; whether it is code is not examined.
    void check_callback(uint32_t callback, const std::string& where) const {
        if (callback != 0) require_inside(callback, 1, where + " value_callback");
    }

    void read_curve(ElementNode& node, const std::string& where) const {
        uint32_t rows = node.needle.curve_rows, curve = node.needle.curve.address;
        // The row count is bounded before it is multiplied, which keeps the byte size small enough
        // for 32 bits and the resize below modest.
        if (curve == 0 || rows == 0 || rows > kMaxCurveRows)
            throw ModuleError(where + " (needle): curve " + hex32(curve) + " with curve_rows " + std::to_string(rows) +
                              "; a needle needs 1 to 64 calibration rows");
        require_inside(curve, rows * uint32_t(sizeof(NONLINEARITY)), where + " calibration table");
        node.curve.resize(rows);
        guest_.read(curve, node.curve.data(), rows * sizeof(NONLINEARITY));
    }

    // Records are 8 bytes apart and a zero failure_key ends the list, whatever the rest of that
    // record holds. As with children, the end may sit at index 32, after 32 real records.
    void read_failures(ElementNode& node, const std::string& where) const {
        uint32_t list = node.header.failures.address;
        if (list == 0) return;
        for (uint32_t i = 0;; ++i) {
            if (i > kMaxFailures)
                throw ModuleError(where + ": failure list at " + hex32(list) + " has no end pair within 32 entries");
            uint32_t at = list + 8 * i;
            require_inside(at, 8, where + " failure list entry " + std::to_string(i));
            auto record = guest_.read<FAILURE_RECORD>(at);
            if (record.failure_key == 0) break;
            node.failures.push_back(record);
        }
    }

    const Guest& guest_;
    const MappedImage& image_;
    std::set<uint32_t> visited_;
};

}  // namespace

std::vector<ElementNode> read_element_tree(const Guest& guest, const MappedImage& image, uint32_t root) {
    std::vector<ElementNode> nodes;
    if (root == 0) throw ModuleError("root element pointer is null");
    TreeReader(guest, image).read(root, 0, 0, nodes);
    return nodes;
}

}  // namespace qel::host
