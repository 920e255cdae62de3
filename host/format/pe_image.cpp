#include "host/format/pe_image.h"

#include "host/base/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>

namespace qel::host {
namespace {

constexpr uint64_t kSignatureSize = sizeof(uint32_t);  // "PE\0\0" before the COFF header
// Bounds the pairwise overlap test in parse_sections as well as the table itself.
constexpr uint32_t kMaxSections = 96;
// Used twice: as the cap on the file's length in read_file and as the cap on SizeOfImage in
// parse_headers.
constexpr uint32_t kMaxImageSize = 64u << 20;  // a gauge is a few hundred KiB

// Clearing the lowest set bit leaves zero when just one bit was set: 0x1000 & 0x0fff is 0, but
// 0x1800 & 0x17ff is 0x1000. Zero needs its own test because it would pass the mask, and
// parse_sections later divides by SectionAlignment.
bool is_power_of_two(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

std::atomic<uint64_t> files_read_so_far{0};

}  // namespace

uint64_t PeImage::files_read() { return files_read_so_far; }

PeImage PeImage::read_file(const std::string& path) {
    // POSIX calls rather than a stream, so that the message gives the system's reason.
    int fd = -1;
    try {
        fd = open_regular_file(path, "");
        ++files_read_so_far;
    } catch (const HostError& e) {
        throw FormatError(e.what());
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            throw FormatError(path + ": cannot read: " + std::strerror(error));
        }
        if (n == 0) break;
        if (bytes.size() + size_t(n) > kMaxImageSize) {
            ::close(fd);
            throw FormatError(path + ": not a gauge module: the file is larger than " + std::to_string(kMaxImageSize >> 20) +
                              " MiB");
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    ::close(fd);
    try {
        return parse(std::move(bytes));
    } catch (const FormatError& e) {
        throw FormatError(path + ": " + e.what());
    }
}

PeImage PeImage::parse(std::vector<uint8_t> file_bytes) {
    PeImage image;
    // The bytes must be in place before parse_headers runs, since it reads them back through
    // file().
    image.bytes_ = std::move(file_bytes);
    image.parse_headers();
    return image;
}

// Works through the headers in file order, because each one gives the position or size of the
// next. Fields are stored as they are read and checked afterwards; a throw discards the
// half-filled image inside parse.
void PeImage::parse_headers() {
    const ByteView f = file();
    if (f.size() < sizeof(IMAGE_DOS_HEADER))
        throw FormatError("not a PE image: file is " + std::to_string(f.size()) +
                          " bytes, shorter than a DOS header (" + std::to_string(sizeof(IMAGE_DOS_HEADER)) + ")");
    const auto dos = f.read<IMAGE_DOS_HEADER>(0, "DOS header");
    if (dos.e_magic != IMAGE_DOS_SIGNATURE)
        throw FormatError("not a PE image: DOS header e_magic at offset 0x00000000 is " + hex32(dos.e_magic) +
                          ", expected " + hex32(IMAGE_DOS_SIGNATURE) + " ('MZ')");
    const uint32_t pe_offset = dos.e_lfanew;
    uint32_t signature = f.read<uint32_t>(pe_offset, "PE signature (e_lfanew " + hex32(pe_offset) + ")");
    if (signature != IMAGE_NT_SIGNATURE)
        throw FormatError("not a PE image: signature at offset " + hex32(pe_offset) + " is " + hex32(signature) +
                          ", expected " + hex32(IMAGE_NT_SIGNATURE) + " ('PE\\0\\0')");

    // Offsets are kept in 64 bits so that adding header sizes to a 32-bit file value cannot wrap
    // round to a small offset.
    const uint64_t coff = uint64_t(pe_offset) + kSignatureSize;
    const auto file_header = f.read<IMAGE_FILE_HEADER>(coff, "COFF header");
    machine = file_header.Machine;
    const uint16_t section_count = file_header.NumberOfSections;
    const uint16_t optional_size = file_header.SizeOfOptionalHeader;
    file_characteristics = file_header.Characteristics;
    if (machine != IMAGE_FILE_MACHINE_I386)
        throw FormatError("COFF Machine at offset " + hex32(coff + offsetof(IMAGE_FILE_HEADER, Machine)) + " is " +
                          hex32(machine) + ", expected " + hex32(IMAGE_FILE_MACHINE_I386) + " (i386)");
    // Both bits must be set, hence the comparison with the full mask 0x2002; a file with just the
    // DLL bit, 0x2000, is refused.
    constexpr uint16_t kDllImage = IMAGE_FILE_DLL | IMAGE_FILE_EXECUTABLE_IMAGE;
    if ((file_characteristics & kDllImage) != kDllImage)
        throw FormatError("COFF Characteristics at offset " + hex32(coff + offsetof(IMAGE_FILE_HEADER, Characteristics)) +
                          " is " + hex32(file_characteristics) + ": not an executable DLL image (needs 0x2002)");

    const uint64_t opt = coff + sizeof(IMAGE_FILE_HEADER);
    // Gives the file offset of an optional header field for the error messages.
    auto at = [opt](size_t field_offset) { return hex32(opt + field_offset); };
    if (optional_size < sizeof(IMAGE_OPTIONAL_HEADER32))
        throw FormatError("SizeOfOptionalHeader at offset " + hex32(coff + offsetof(IMAGE_FILE_HEADER, SizeOfOptionalHeader)) +
                          " is " + std::to_string(optional_size) + ", smaller than a PE32 optional header (" +
                          std::to_string(sizeof(IMAGE_OPTIONAL_HEADER32)) + ")");
    // Covers the stated size, which may exceed the fixed 96 bytes, so the data directories after
    // the fixed part are included.
    f.require(opt, optional_size, "optional header");
    const auto optional = f.read<IMAGE_OPTIONAL_HEADER32>(opt, "optional header");
    if (optional.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC)
        throw FormatError("optional header Magic at offset " + at(offsetof(IMAGE_OPTIONAL_HEADER32, Magic)) + " is " +
                          hex32(optional.Magic) + ", expected " + hex32(IMAGE_NT_OPTIONAL_HDR32_MAGIC) + " (PE32)");
    entry_point_rva = optional.AddressOfEntryPoint;
    image_base = optional.ImageBase;
    section_alignment = optional.SectionAlignment;
    file_alignment = optional.FileAlignment;
    size_of_image = optional.SizeOfImage;
    size_of_headers = optional.SizeOfHeaders;
    dll_characteristics = optional.DllCharacteristics;
    const uint32_t directory_count = optional.NumberOfRvaAndSizes;

    if (!is_power_of_two(section_alignment) || !is_power_of_two(file_alignment) ||
        file_alignment > section_alignment)
        throw FormatError("SectionAlignment " + hex32(section_alignment) + " / FileAlignment " +
                          hex32(file_alignment) + " at offset " + at(offsetof(IMAGE_OPTIONAL_HEADER32, SectionAlignment)) +
                          " are not powers of two with FileAlignment <= SectionAlignment");
    // Windows reserves address space in 64 KiB steps, so a base off that grid could not be
    // honoured.
    if (image_base % 0x10000 != 0)
        throw FormatError("ImageBase at offset " + at(offsetof(IMAGE_OPTIONAL_HEADER32, ImageBase)) + " is " +
                          hex32(image_base) + ", not a multiple of 64 KiB");
    // The sum is done in 64 bits, as it may reach 2^32. An image ending exactly there is allowed:
    // base 0xffff0000 with size 0x10000 passes.
    if (size_of_image == 0 || size_of_image > kMaxImageSize ||
        uint64_t(image_base) + size_of_image > 0x100000000ull)
        throw FormatError("SizeOfImage at offset " + at(offsetof(IMAGE_OPTIONAL_HEADER32, SizeOfImage)) + " is " +
                          hex32(size_of_image) + ": empty, larger than 64 MiB or past the 32-bit address space at base " +
                          hex32(image_base));
    // Both limits matter later: rva_to_offset returns a header RVA unchanged as a file offset, and
    // string_at_rva indexes the bytes up to SizeOfHeaders.
    if (size_of_headers > size_of_image || size_of_headers > f.size())
        throw FormatError("SizeOfHeaders at offset " + at(offsetof(IMAGE_OPTIONAL_HEADER32, SizeOfHeaders)) + " is " +
                          hex32(size_of_headers) + ", larger than the image or the file");
    // With all 16 directories the optional header must hold at least 96 + 16 * 8 = 224 bytes.
    if (directory_count > IMAGE_NUMBEROF_DIRECTORY_ENTRIES ||
        sizeof(IMAGE_OPTIONAL_HEADER32) + uint64_t(directory_count) * sizeof(IMAGE_DATA_DIRECTORY) > optional_size)
        throw FormatError("NumberOfRvaAndSizes at offset " + at(offsetof(IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes)) +
                          " is " + std::to_string(directory_count) + ": more than " +
                          std::to_string(IMAGE_NUMBEROF_DIRECTORY_ENTRIES) + " or more than SizeOfOptionalHeader holds");

    // Filled to full length first, so directory() can index an entry the file does not list and
    // get an absent one.
    directories.assign(IMAGE_NUMBEROF_DIRECTORY_ENTRIES, DataDirectory{});
    for (uint32_t i = 0; i < directory_count; ++i) {
        const uint64_t entry = opt + sizeof(IMAGE_OPTIONAL_HEADER32) + uint64_t(i) * sizeof(IMAGE_DATA_DIRECTORY);
        const auto stored = f.read<IMAGE_DATA_DIRECTORY>(entry, "data directory");
        DataDirectory d{stored.VirtualAddress, stored.Size};
        // The security entry is left out because it holds a file offset, which SizeOfImage does
        // not bound.
        if (d.present() && i != IMAGE_DIRECTORY_ENTRY_SECURITY && uint64_t(d.rva) + d.size > size_of_image)
            throw FormatError("data directory " + std::to_string(i) + " at offset " + hex32(entry) + " (RVA " +
                              hex32(d.rva) + ", size " + hex32(d.size) + ") runs past SizeOfImage " +
                              hex32(size_of_image));
        directories[i] = d;
    }
    // The section table starts where SizeOfOptionalHeader says the header ends, not after the last
    // directory. This call comes last because the section checks use the alignment and sizes
    // stored above.
    parse_sections(opt + optional_size, section_count);
}

void PeImage::parse_sections(uint64_t table_offset, uint16_t count) {
    const ByteView f = file();
    if (count == 0 || count > kMaxSections)
        throw FormatError("NumberOfSections is " + std::to_string(count) + ", expected 1 to " + std::to_string(kMaxSections));
    f.require(table_offset, uint64_t(count) * sizeof(IMAGE_SECTION_HEADER), "section table");
    for (uint16_t i = 0; i < count; ++i) {
        const uint64_t at = table_offset + uint64_t(i) * sizeof(IMAGE_SECTION_HEADER);
        const auto header = f.read<IMAGE_SECTION_HEADER>(at, "section header");
        Section s;
        // The name field has no nul when all eight bytes are used, so the search also stops at the
        // end of the array.
        s.name.assign(std::begin(header.Name), std::find(std::begin(header.Name), std::end(header.Name), uint8_t{0}));
        s.virtual_size = header.VirtualSize;
        s.virtual_address = header.VirtualAddress;
        s.raw_size = header.SizeOfRawData;
        s.raw_offset = header.PointerToRawData;
        s.characteristics = header.Characteristics;
        std::string where = "section " + std::to_string(i) + " '" + s.name + "' (header at offset " + hex32(at) + ")";
        // A section without raw data, such as zero-filled memory, takes nothing from the file, so
        // its raw offset is not checked.
        if (s.raw_size != 0 && !f.contains(s.raw_offset, s.raw_size))
            throw FormatError(where + ": raw data at offset " + hex32(s.raw_offset) + ", size " + hex32(s.raw_size) +
                              " runs past the end of the file (" + std::to_string(f.size()) + " bytes)");
        // Starting at or after SizeOfHeaders keeps header RVAs out of every section; string_at_rva
        // relies on that to tell the two apart.
        if (s.virtual_address % section_alignment != 0 || s.virtual_address < size_of_headers ||
            uint64_t(s.virtual_address) + s.mapped_size() > size_of_image)
            throw FormatError(where + ": VirtualAddress " + hex32(s.virtual_address) + ", size " +
                              hex32(s.mapped_size()) + " is unaligned, overlaps the headers or runs past SizeOfImage " +
                              hex32(size_of_image));
        // Ranges are half-open, so neighbours may touch: 0x1000..0x2000 and 0x2000..0x3000 do not
        // overlap. The table need not be sorted, hence the comparison with each earlier section.
        for (const Section& earlier : sections) {
            uint64_t a0 = earlier.virtual_address, a1 = a0 + earlier.mapped_size();
            uint64_t b0 = s.virtual_address, b1 = b0 + s.mapped_size();
            if (a0 < b1 && b0 < a1)
                throw FormatError(where + ": RVA range " + hex32(b0) + ".." + hex32(b1) + " overlaps section '" +
                                  earlier.name + "' at " + hex32(a0) + ".." + hex32(a1));
        }
        sections.push_back(std::move(s));
    }
}

// Sections do not overlap, so the first match is the sole one. The pointer refers into the
// sections vector and lasts as long as that vector is unchanged.
const Section* PeImage::section_at_rva(uint32_t rva) const {
    for (const Section& s : sections)
        if (rva >= s.virtual_address && uint64_t(rva) < uint64_t(s.virtual_address) + s.mapped_size()) return &s;
    return nullptr;
}

// For a section at RVA 0x1000 with virtual size 0x800, raw size 0x200 and raw offset 0x400, RVA
// 0x1010 gives 0x410. RVA 0x1300 throws: it is mapped, but the file stores nothing for it.
uint64_t PeImage::rva_to_offset(uint32_t rva, uint64_t length, const std::string& what) const {
    if (uint64_t(rva) + length <= size_of_headers) return rva;
    const Section* s = section_at_rva(rva);
    if (s == nullptr)
        throw FormatError(what + ": RVA " + hex32(rva) + " lies in no section");
    // Raw data may be padded beyond the virtual size, and the virtual size may exceed the raw
    // data; the smaller of the two is both stored and mapped.
    uint64_t stored = std::min(s->raw_size, s->mapped_size());
    uint64_t inside = uint64_t(rva) - s->virtual_address;
    if (inside + length > stored)
        throw FormatError(what + ": RVA " + hex32(rva) + " (" + std::to_string(length) +
                          " bytes) runs past the stored data of section '" + s->name + "' (ends at RVA " +
                          hex32(s->virtual_address + stored) + ")");
    return uint64_t(s->raw_offset) + inside;
}

std::span<const uint8_t> PeImage::bytes_at_rva(uint32_t rva, uint64_t length, const std::string& what) const {
    return file().slice(rva_to_offset(rva, length, what), length, what);
}

std::string PeImage::string_at_rva(uint32_t rva, const std::string& what) const {
    // Asking for one byte proves that the string's start is stored; the loop below finds its
    // length.
    uint64_t offset = rva_to_offset(rva, 1, what);
    const Section* s = section_at_rva(rva);
    // No section here means the RVA lies in the headers, where RVA and file offset are equal.
    uint64_t end = s ? uint64_t(s->raw_offset) + std::min(s->raw_size, s->mapped_size()) : size_of_headers;
    std::string text;
    for (uint64_t at = offset; at < end; ++at) {
        char c = static_cast<char>(bytes_[at]);
        if (c == '\0') return text;
        text.push_back(c);
    }
    throw FormatError(what + ": string at RVA " + hex32(rva) + " has no terminating nul inside its section");
}

}  // namespace qel::host
