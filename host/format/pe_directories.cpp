/*
 * Reads three data directories of a loaded PE image: exports become a map from name to RVA,
 * imports are refused, and base relocations become a flat list of RVAs to patch. The three
 * functions share no state and can run in any order. An absent directory is not an error and gives
 * an empty result. Malformed data throws FormatError, while a module that does import throws
 * ModuleError.
 */
#include "host/format/pe_directories.h"

namespace qel::host {
namespace {

// 'name', built in place: GCC 12 warns wrongly (-Wrestrict) about "'" + std::string&&.
std::string quoted(std::string text) {
    text.insert(text.begin(), '\'');
    text.push_back('\'');
    return text;
}

// Limits how much work and memory the counts in a file can demand, since they are checked before
// the loop runs.
constexpr uint32_t kMaxExports = 4096;

}  // namespace

ExportDirectory read_exports(const PeImage& image) {
    const DataDirectory& dir = image.directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
    ExportDirectory out;
    if (!dir.present()) return out;
    // The size is checked apart from the read because it also sets the range of the forwarder test
    // below.
    if (dir.size < sizeof(IMAGE_EXPORT_DIRECTORY))
        throw FormatError("export directory at RVA " + hex32(dir.rva) + " is " + std::to_string(dir.size) +
                          " bytes, smaller than its " + std::to_string(sizeof(IMAGE_EXPORT_DIRECTORY)) + "-byte header");
    const auto directory = image.read_at_rva<IMAGE_EXPORT_DIRECTORY>(dir.rva, "export directory");
    const uint32_t name_rva = directory.Name;
    out.ordinal_base = directory.Base;
    const uint32_t function_count = directory.NumberOfFunctions;
    const uint32_t name_count = directory.NumberOfNames;
    const uint32_t functions_rva = directory.AddressOfFunctions;
    const uint32_t names_rva = directory.AddressOfNames;
    const uint32_t ordinals_rva = directory.AddressOfNameOrdinals;
    if (function_count > kMaxExports || name_count > kMaxExports)
        throw FormatError("export directory at RVA " + hex32(dir.rva) + " lists " + std::to_string(function_count) +
                          " functions and " + std::to_string(name_count) + " names, more than " +
                          std::to_string(kMaxExports));
    out.dll_name = image.string_at_rva(name_rva, "export directory DLL name");
    // The name and ordinal tables run in parallel: entry i of each describes the same export.
    // Functions exported by ordinal alone have no entry here and so never reach the result.
    for (uint32_t i = 0; i < name_count; ++i) {
        uint32_t entry_name_rva = image.read_at_rva<uint32_t>(names_rva + 4 * i, "export name pointer");
        std::string name = image.string_at_rva(entry_name_rva, "export name " + std::to_string(i));
        // This is a zero-based index into the function table, without ordinal_base added: a value
        // of 2 reads the address at functions_rva + 8.
        uint16_t ordinal = image.read_at_rva<uint16_t>(ordinals_rva + 2 * i, "export name ordinal");
        if (ordinal >= function_count)
            throw FormatError("export '" + name + "' has ordinal index " + std::to_string(ordinal) +
                              ", but the directory lists only " + std::to_string(function_count) + " functions");
        uint32_t rva = image.read_at_rva<uint32_t>(functions_rva + 4 * uint32_t(ordinal), "export address");
        // In the PE format an export address inside the export directory points to a forwarder
        // string, not to code. For a directory at 0x2000 of size 0x100, 0x20ff is a forwarder and
        // 0x2100 is not. The sum is taken in 64 bits so that it cannot wrap.
        if (rva >= dir.rva && uint64_t(rva) < uint64_t(dir.rva) + dir.size)
            throw FormatError("export '" + name + "' is a forwarder (RVA " + hex32(rva) +
                              " inside the export directory); a gauge module forwards nothing");
        if (rva >= image.size_of_image)
            throw FormatError("export '" + name + "' has RVA " + hex32(rva) + " past SizeOfImage " +
                              hex32(image.size_of_image));
        // emplace keeps the earlier entry on a clash, so without this test a repeated name would
        // silently lose its second address.
        if (!out.named.emplace(name, rva).second)
            throw FormatError("export name '" + name + "' appears twice");
    }
    return out;
}

void require_no_imports(const PeImage& image) {
    const DataDirectory& dir = image.directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
    if (dir.present()) {
        auto first = image.bytes_at_rva(dir.rva, sizeof(IMAGE_IMPORT_DESCRIPTOR), "import directory");
        // An all-zero descriptor ends an import table, so a zero first one means an empty list,
        // which is accepted. Anything else is already an import, and later descriptors need no
        // look.
        bool all_zero = true;
        for (uint8_t b : first) all_zero = all_zero && b == 0;
        if (!all_zero) {
            const auto descriptor = ByteView(first).read<IMAGE_IMPORT_DESCRIPTOR>(0, "import descriptor");
            const uint32_t lookup_rva = descriptor.OriginalFirstThunk, name_rva = descriptor.Name,
                           thunk_rva = descriptor.FirstThunk;
            // These stand in the message for whatever cannot be read. If the DLL name reads but
            // the thunk does not, the message has the real DLL and "something".
            std::string dll = "an unnamed DLL", function = "something";
            // Best effort for the message: the import is already the error.
            try {
                dll = quoted(image.string_at_rva(name_rva, "import DLL name"));
                // A zero OriginalFirstThunk means there is no separate lookup table; FirstThunk
                // then leads to the same references in the file.
                uint32_t thunk = image.read_at_rva<uint32_t>(lookup_rva ? lookup_rva : thunk_rva, "import thunk");
                // With the top bit set the low 16 bits are an ordinal: 0x80000010 gives "ordinal
                // 16". Otherwise the thunk is the RVA of a record whose name follows a two-byte
                // hint, which offsetof skips.
                if (thunk & IMAGE_ORDINAL_FLAG32)
                    function = "ordinal " + std::to_string(thunk & 0xffff);
                else
                    function = quoted(image.string_at_rva(thunk + offsetof(IMAGE_IMPORT_BY_NAME, Name), "import name"));
            } catch (const FormatError&) {
            }
            throw ModuleError("module imports " + function + " from " + dll + " (import directory at RVA " +
                              hex32(dir.rva) + "); a gauge module must import nothing");
        }
    }
    const DataDirectory& delay = image.directory(IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT);
    // Presence alone is refused here; unlike the import table, the contents are not examined for
    // an empty list.
    if (delay.present())
        throw ModuleError("module has a delay-import directory at RVA " + hex32(delay.rva) +
                          "; a gauge module must import nothing");
}

// Returns the RVAs in directory order, with repeats kept.
std::vector<uint32_t> read_relocations(const PeImage& image) {
    const DataDirectory& dir = image.directory(IMAGE_DIRECTORY_ENTRY_BASERELOC);
    std::vector<uint32_t> fixups;
    if (!dir.present()) return fixups;
    auto data = ByteView(image.bytes_at_rva(dir.rva, dir.size, "base relocation directory"));
    uint64_t at = 0;
    // A tail too short for another block header ends the loop without an error.
    while (at + sizeof(IMAGE_BASE_RELOCATION) <= data.size()) {
        const auto block = data.read<IMAGE_BASE_RELOCATION>(at, "relocation block");
        const uint32_t page_rva = block.VirtualAddress, block_size = block.SizeOfBlock;
        std::string where = "relocation block at RVA " + hex32(dir.rva + at);
        // The minimum size also guarantees progress: each pass moves `at` on by at least the
        // header, so a zero size cannot loop forever. A block of just the header is valid and
        // holds no entries.
        if (block_size < sizeof(IMAGE_BASE_RELOCATION) || block_size % 2 != 0 || !data.contains(at, block_size))
            throw FormatError(where + ": block size " + hex32(block_size) + " is under " +
                              std::to_string(sizeof(IMAGE_BASE_RELOCATION)) +
                              ", odd or runs past the directory (size " + hex32(dir.size) + ")");
        for (uint64_t e = at + sizeof(IMAGE_BASE_RELOCATION); e + 2 <= at + block_size; e += 2) {
            uint16_t entry = data.read<uint16_t>(e, "relocation entry");
            // The top four bits are the type and the low twelve an offset in the page: 0x3124 in
            // page 0x1000 is type 3 at RVA 0x1124.
            uint16_t type = entry >> 12;
            uint32_t rva = page_rva + (entry & 0x0fff);
            // ABSOLUTE entries are padding that fills out a block and patch nothing.
            if (type == IMAGE_REL_BASED_ABSOLUTE) continue;
            if (type != IMAGE_REL_BASED_HIGHLOW)
                throw FormatError(where + ": entry " + hex32(entry) + " has type " + std::to_string(type) +
                                  "; only HIGHLOW (3) and ABSOLUTE (0) are supported");
            // A HIGHLOW fix-up patches four bytes, so all four must lie in the image: with
            // SizeOfImage 0x2000 the last accepted RVA is 0x1ffc. The 64-bit sum rejects a page
            // address so high that the 32-bit rva above would have wrapped.
            if (uint64_t(page_rva) + (entry & 0x0fff) + 4 > image.size_of_image)
                throw FormatError(where + ": fix-up at RVA " + hex32(uint64_t(page_rva) + (entry & 0x0fff)) +
                                  " runs past SizeOfImage " + hex32(image.size_of_image));
            fixups.push_back(rva);
        }
        at += block_size;
    }
    return fixups;
}

}  // namespace qel::host
