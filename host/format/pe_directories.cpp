#include "host/format/pe_directories.h"

namespace qel::host {
namespace {

constexpr uint32_t kExportDirectorySize = 40;
constexpr uint32_t kImportDescriptorSize = 20;
constexpr uint32_t kMaxExports = 4096;

}  // namespace

ExportDirectory read_exports(const PeImage& image) {
    const DataDirectory& dir = image.directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
    ExportDirectory out;
    if (!dir.present()) return out;
    if (dir.size < kExportDirectorySize)
        throw FormatError("export directory at RVA " + hex32(dir.rva) + " is " + std::to_string(dir.size) +
                          " bytes, smaller than its 40-byte header");
    auto field = [&](uint32_t off, const char* name) {
        return image.read_at_rva<uint32_t>(dir.rva + off, std::string("export directory ") + name);
    };
    uint32_t name_rva = field(12, "Name");
    out.ordinal_base = field(16, "Base");
    uint32_t function_count = field(20, "NumberOfFunctions");
    uint32_t name_count = field(24, "NumberOfNames");
    uint32_t functions_rva = field(28, "AddressOfFunctions");
    uint32_t names_rva = field(32, "AddressOfNames");
    uint32_t ordinals_rva = field(36, "AddressOfNameOrdinals");
    if (function_count > kMaxExports || name_count > kMaxExports)
        throw FormatError("export directory at RVA " + hex32(dir.rva) + " lists " + std::to_string(function_count) +
                          " functions and " + std::to_string(name_count) + " names, more than 4096");
    out.dll_name = image.string_at_rva(name_rva, "export directory DLL name");
    for (uint32_t i = 0; i < name_count; ++i) {
        uint32_t entry_name_rva = image.read_at_rva<uint32_t>(names_rva + 4 * i, "export name pointer");
        std::string name = image.string_at_rva(entry_name_rva, "export name " + std::to_string(i));
        uint16_t ordinal = image.read_at_rva<uint16_t>(ordinals_rva + 2 * i, "export name ordinal");
        if (ordinal >= function_count)
            throw FormatError("export '" + name + "' has ordinal index " + std::to_string(ordinal) +
                              ", but the directory lists only " + std::to_string(function_count) + " functions");
        uint32_t rva = image.read_at_rva<uint32_t>(functions_rva + 4 * uint32_t(ordinal), "export address");
        if (rva >= dir.rva && uint64_t(rva) < uint64_t(dir.rva) + dir.size)
            throw FormatError("export '" + name + "' is a forwarder (RVA " + hex32(rva) +
                              " inside the export directory); a gauge module forwards nothing");
        if (rva >= image.size_of_image)
            throw FormatError("export '" + name + "' has RVA " + hex32(rva) + " past SizeOfImage " +
                              hex32(image.size_of_image));
        if (!out.named.emplace(name, rva).second)
            throw FormatError("export name '" + name + "' appears twice");
    }
    return out;
}

void require_no_imports(const PeImage& image) {
    const DataDirectory& dir = image.directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
    if (dir.present()) {
        auto first = image.bytes_at_rva(dir.rva, kImportDescriptorSize, "import directory");
        bool all_zero = true;
        for (uint8_t b : first) all_zero = all_zero && b == 0;
        if (!all_zero) {
            uint32_t lookup_rva, name_rva, thunk_rva;
            std::memcpy(&lookup_rva, first.data() + 0, 4);
            std::memcpy(&name_rva, first.data() + 12, 4);
            std::memcpy(&thunk_rva, first.data() + 16, 4);
            std::string dll = "an unnamed DLL", function = "something";
            // Best effort for the message: the import is already the error.
            try {
                dll = "'" + image.string_at_rva(name_rva, "import DLL name") + "'";
                uint32_t thunk = image.read_at_rva<uint32_t>(lookup_rva ? lookup_rva : thunk_rva, "import thunk");
                if (thunk & 0x80000000u)
                    function = "ordinal " + std::to_string(thunk & 0xffff);
                else
                    function = "'" + image.string_at_rva(thunk + 2, "import name") + "'";
            } catch (const FormatError&) {
            }
            throw ModuleError("module imports " + function + " from " + dll + " (import directory at RVA " +
                              hex32(dir.rva) + "); a gauge module must import nothing");
        }
    }
    const DataDirectory& delay = image.directory(IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT);
    if (delay.present())
        throw ModuleError("module has a delay-import directory at RVA " + hex32(delay.rva) +
                          "; a gauge module must import nothing");
}

std::vector<uint32_t> read_relocations(const PeImage& image) {
    const DataDirectory& dir = image.directory(IMAGE_DIRECTORY_ENTRY_BASERELOC);
    std::vector<uint32_t> fixups;
    if (!dir.present()) return fixups;
    auto data = ByteView(image.bytes_at_rva(dir.rva, dir.size, "base relocation directory"));
    uint64_t at = 0;
    while (at + 8 <= data.size()) {
        uint32_t page_rva = data.read<uint32_t>(at, "relocation block page RVA");
        uint32_t block_size = data.read<uint32_t>(at + 4, "relocation block size");
        std::string where = "relocation block at RVA " + hex32(dir.rva + at);
        if (block_size < 8 || block_size % 2 != 0 || !data.contains(at, block_size))
            throw FormatError(where + ": block size " + hex32(block_size) +
                              " is under 8, odd or runs past the directory (size " + hex32(dir.size) + ")");
        for (uint64_t e = at + 8; e + 2 <= at + block_size; e += 2) {
            uint16_t entry = data.read<uint16_t>(e, "relocation entry");
            uint16_t type = entry >> 12;
            uint32_t rva = page_rva + (entry & 0x0fff);
            if (type == IMAGE_REL_BASED_ABSOLUTE) continue;
            if (type != IMAGE_REL_BASED_HIGHLOW)
                throw FormatError(where + ": entry " + hex32(entry) + " has type " + std::to_string(type) +
                                  "; only HIGHLOW (3) and ABSOLUTE (0) are supported");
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
