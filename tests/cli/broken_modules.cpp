/*
 * Makes altered copies of a real gauge module by overwriting a few bytes in a buffer and writing
 * it to a new path. In the broken set, each copy with changed bytes starts from the same
 * unmodified module, so it carries one fault, paired with the message fragment it should produce.
 * Header fields are reached by adding up PE header sizes, while fields inside records go through
 * the host's own image and record readers, which lead from an address to a file offset.
 * Replacements keep their length, so offsets computed from the unmodified module stay right.
 */
#include "broken_modules.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "run_gauge_host.h"
#include "host/format/pe_format.h"
#include "host/records/gauge_records.h"

namespace qel::test {
namespace {

// Uses memcpy because a file offset need not be a multiple of 4; the caller must keep all four
// bytes inside the buffer.
uint32_t word_at(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
void put_word(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void put_half(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }

}  // namespace

std::vector<BrokenModule> make_broken_modules(const std::string& module, const std::string& dir) {
    const std::vector<uint8_t> real = read_file(module);
    const size_t pe = word_at(real, offsetof(host::IMAGE_DOS_HEADER, e_lfanew));
    const size_t file_header = pe + sizeof(uint32_t);  // after "PE\0\0"
    // The directory array is taken to begin right after the optional header, so the host's struct
    // must end before that array and not contain it.
    const size_t data_directories = file_header + sizeof(host::IMAGE_FILE_HEADER) + sizeof(host::IMAGE_OPTIONAL_HEADER32);
    auto directory = [&](host::DataDirectoryIndex i) { return data_directories + i * sizeof(host::IMAGE_DATA_DIRECTORY); };
    std::vector<BrokenModule> out;
    auto add = [&](const std::string& fault, const std::string& name, const std::vector<uint8_t>& bytes,
                   const std::string& expected) {
        out.push_back({fault, dir + "/" + name + ".gau", expected});
        write_file(out.back().path, bytes);
    };

    const std::string text = "this is a text file, not a module\n";
    add("not a PE", "not_a_pe", std::vector<uint8_t>(text.begin(), text.end()), "not a PE image");
    add("truncated", "truncated", std::vector<uint8_t>(real.begin(), real.begin() + 300), "runs past the end");

    std::vector<uint8_t> machine = real;
    put_half(machine, file_header + offsetof(host::IMAGE_FILE_HEADER, Machine), 0x8664);
    add("wrong machine", "wrong_machine", machine, "Machine");

    // The import directory pointed at the export directory: a non-empty descriptor.
    std::vector<uint8_t> imports = real;
    put_word(imports, directory(host::IMAGE_DIRECTORY_ENTRY_IMPORT), word_at(real, directory(host::IMAGE_DIRECTORY_ENTRY_EXPORT)));
    put_word(imports, directory(host::IMAGE_DIRECTORY_ENTRY_IMPORT) + offsetof(host::IMAGE_DATA_DIRECTORY, Size),
             sizeof(host::IMAGE_EXPORT_DIRECTORY));
    add("an import", "with_import", imports, "imports");

    std::vector<uint8_t> exports = real;
    // The explicit length 8 keeps the nul in the search key, so a longer name that starts with
    // Linkage does not match.
    const std::string linkage_name("Linkage\0", 8);
    auto at = std::search(exports.begin(), exports.end(), linkage_name.begin(), linkage_name.end());
    exports[size_t(at - exports.begin()) + 6] = 'x';  // "Linkagx"
    add("a missing export", "missing_export", exports, "export 'Linkage'");

    // The root element's children pointer sent far beyond the image.
    host::PeImage image = host::PeImage::read_file(module);
    host::ModuleRecords records = host::read_module_records(image);
    // Record addresses include the image base, so it comes off first: with a base of 0x10000000, a
    // root at 0x10003000 gives RVA 0x3000, to which the offset of children is added.
    const uint32_t field_rva = records.tree.root_address - image.image_base + uint32_t(offsetof(ELEMENT_HEADER, children));
    std::vector<uint8_t> pointer = real;
    put_word(pointer, image.rva_to_offset(field_rva, 4, "children"), 0x7fff0000);
    add("a record pointer outside the image", "pointer_outside", pointer, "0x7fff0000");
    return out;
}

void write_patched_module(const std::string& module, const std::string& path, ElementPatch patch) {
    std::vector<uint8_t> bytes = read_file(module);
    host::PeImage image = host::PeImage::read_file(module);
    // The walk reads an image loaded separately from bytes, so patch sees each element's original
    // values whatever was written before it.
    for (const host::ElementNode& e : host::read_module_records(image).tree)
        for (const auto& [offset, value] : patch(e))
            put_word(bytes, image.rva_to_offset(e.address - image.image_base + offset, 4, "patched field"), value);
    write_file(path, bytes);
}

void write_renamed_module(const std::string& module, const std::string& path, const std::string& name) {
    std::vector<uint8_t> bytes = read_file(module);
    const std::string own = host::read_module_records(host::PeImage::read_file(module)).gauge_name + '\0';
    if (name.size() + 1 != own.size()) throw std::invalid_argument("the new gauge name must be as long as the old");
    auto at = std::search(bytes.begin(), bytes.end(), own.begin(), own.end());
    // A second match would leave it open which one is the gauge name, so it is refused. A name of
    // 7 letters is searched as 8 bytes with its nul; the copy below writes 7 and leaves the nul in
    // place.
    if (at == bytes.end() || std::search(at + 1, bytes.end(), own.begin(), own.end()) != bytes.end())
        throw std::invalid_argument("the gauge name is not in the module exactly once");
    std::copy(name.begin(), name.end(), at);
    write_file(path, bytes);
}

}  // namespace qel::test
