/*
 * Turns the bytes of a version resource into a VersionInfo by walking a tree of length-prefixed
 * nodes. read_node decodes one header and bounds it by its parent's end, for_each_child steps
 * through siblings, and decode_version_block nests visitors to reach the strings and translation
 * words. Offsets count from the start of the block. A failed check throws FormatError, so no
 * partial result is returned.
 */
#include "host/format/version_block.h"

#include "host/format/byte_view.h"

namespace qel::host {
namespace {

// A decoded header with the positions worked out from it. Once read_node returns, the value ends
// at or before end, and end is at or before the parent's end. children_offset may lie past end,
// which means no children.
struct Node {
    uint64_t offset = 0;           // of the node in the block
    uint16_t length = 0;           // wLength: the whole node
    uint16_t value_length = 0;     // wValueLength (words for text, bytes for binary)
    uint16_t type = 0;             // 1 text, 0 binary
    std::string key;
    uint64_t value_offset = 0;
    uint64_t children_offset = 0;  // first child (4-aligned)
    uint64_t end = 0;
};

// Rounds up to a multiple of 4: 38 becomes 40, and 40 stays 40.
uint64_t align4(uint64_t v) { return (v + 3) & ~uint64_t(3); }

// Folds one UTF-16 unit to one char. Units from 0x80 up become '?', so the text keeps its length
// in units but not its non-ASCII characters.
std::string narrow(uint16_t unit) { return std::string(1, unit < 0x80 ? char(unit) : '?'); }

Node read_node(const ByteView& view, uint64_t offset, uint64_t parent_end, const std::string& what) {
    Node n;
    n.offset = offset;
    n.length = view.read<uint16_t>(offset, what + " wLength");
    n.value_length = view.read<uint16_t>(offset + 2, what + " wValueLength");
    n.type = view.read<uint16_t>(offset + 4, what + " wType");
    n.end = offset + n.length;
    // The three header words take 6 bytes. Holding the end to parent_end keeps a child from
    // claiming bytes that belong to its parent's siblings.
    if (n.length < 6 || n.end > parent_end)
        throw FormatError(what + " at offset " + hex32(offset) + " has wLength " + std::to_string(n.length) +
                          ", which is under 6 or runs past its parent (ends at " + hex32(parent_end) + ")");
    uint64_t at = offset + 6;
    for (;;) {
        if (at + 2 > n.end)
            throw FormatError(what + " at offset " + hex32(offset) + ": key has no terminating nul inside the node");
        uint16_t unit = view.read<uint16_t>(at, what + " key");
        at += 2;
        if (unit == 0) break;
        n.key += narrow(unit);
    }
    // For the key VS_VERSION_INFO at offset 0, the header and 16 units end at 38, so the value
    // starts at 40; its 52 bytes put the first child at 92.
    n.value_offset = align4(at);
    uint64_t value_bytes = n.type == 1 ? uint64_t(n.value_length) * 2 : n.value_length;
    n.children_offset = align4(n.value_offset + value_bytes);
    if (n.value_offset + value_bytes > n.end)
        throw FormatError(what + " '" + n.key + "' at offset " + hex32(offset) + ": value of " +
                          std::to_string(value_bytes) + " bytes runs past the node (wLength " +
                          std::to_string(n.length) + ")");
    return n;
}

template <class F>
void for_each_child(const ByteView& view, const Node& parent, const std::string& what, F&& visit) {
    uint64_t at = parent.children_offset;
    // Fewer than 6 bytes left cannot hold a header and end the list. A child is at least 6 bytes
    // long, so the step below moves forward and the loop terminates.
    while (at + 6 <= parent.end) {
        Node child = read_node(view, at, parent.end, what);
        visit(child);
        at = align4(child.end);
    }
}

FixedFileInfo read_fixed(const ByteView& view, const Node& root) {
    if (root.value_length != 52)
        throw FormatError("VS_VERSIONINFO value (VS_FIXEDFILEINFO) is " + std::to_string(root.value_length) +
                          " bytes, expected 52");
    FixedFileInfo f;
    // Pointers in stored order, so index i matches byte offset 4 * i: file_version_ms is i = 2,
    // read 8 bytes into the value.
    uint32_t* fields[] = {&f.signature,       &f.struct_version,     &f.file_version_ms, &f.file_version_ls,
                          &f.product_version_ms, &f.product_version_ls, &f.file_flags_mask, &f.file_flags,
                          &f.file_os,         &f.file_type,          &f.file_subtype,    &f.file_date_ms,
                          &f.file_date_ls};
    for (size_t i = 0; i < 13; ++i) *fields[i] = view.read<uint32_t>(root.value_offset + 4 * i, "VS_FIXEDFILEINFO");
    if (f.signature != 0xFEEF04BD)
        throw FormatError("VS_FIXEDFILEINFO signature at offset " + hex32(root.value_offset) + " is " +
                          hex32(f.signature) + ", expected 0xfeef04bd");
    return f;
}

VersionString read_string(const ByteView& view, const Node& n) {
    VersionString s;
    s.key = n.key;
    // The value runs from its aligned start to the node's end; tools disagree on whether
    // wValueLength counts the nul, so the nul itself ends the value.
    for (uint64_t at = n.value_offset; at + 2 <= n.end; at += 2) {
        uint16_t unit = view.read<uint16_t>(at, "version string '" + n.key + "' value");
        if (unit == 0) {
            s.nul_terminated = true;
            break;
        }
        s.value += narrow(unit);
    }
    return s;
}

std::string four_part(uint32_t ms, uint32_t ls) {
    return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xffff) + "." + std::to_string(ls >> 16) + "." +
           std::to_string(ls & 0xffff);
}

}  // namespace

std::string FixedFileInfo::file_version() const { return four_part(file_version_ms, file_version_ls); }
std::string FixedFileInfo::product_version() const { return four_part(product_version_ms, product_version_ls); }

VersionInfo decode_version_block(std::span<const uint8_t> block) {
    ByteView view(block);
    // The block acts as the root's parent; bytes after the root's own length are not walked.
    Node root = read_node(view, 0, view.size(), "VS_VERSIONINFO");
    VersionInfo info;
    info.key = root.key;
    if (root.key != "VS_VERSION_INFO")
        throw FormatError("version block key is '" + root.key + "', expected 'VS_VERSION_INFO'");
    info.fixed = read_fixed(view, root);
    for_each_child(view, root, "version block child", [&](const Node& child) {
        if (child.key == "StringFileInfo") {
            for_each_child(view, child, "StringTable", [&](const Node& table_node) {
                StringTable table;
                table.key = table_node.key;
                for_each_child(view, table_node, "String", [&](const Node& s) {
                    table.strings.push_back(read_string(view, s));
                });
                info.string_tables.push_back(std::move(table));
            });
        } else if (child.key == "VarFileInfo") {
            for_each_child(view, child, "Var", [&](const Node& var) {
                // Other Var keys are passed over, unlike an unknown key one level up, which
                // throws.
                if (var.key != "Translation") return;
                // value_length counts bytes here, so 4 gives two words, and an odd last byte is
                // dropped.
                for (uint64_t at = var.value_offset; at + 2 <= var.value_offset + var.value_length; at += 2)
                    info.translation.push_back(view.read<uint16_t>(at, "Translation word"));
            });
        } else {
            throw FormatError("version block child at offset " + hex32(child.offset) + " has key '" + child.key +
                              "', expected 'StringFileInfo' or 'VarFileInfo'");
        }
    });
    return info;
}

}  // namespace qel::host
