// Malformed module files: each case is one small mutation of a real built module, loaded
// the way the host loads a gauge up to its first lifecycle call. Every case must end in
// its own error (a HostError whose message names the fault), never a crash or a hang.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "host/panel/gauge_module.h"
#include "tests/support/module_files.h"
#include "host/base/host_error.h"
#include "host/format/pe_directories.h"
#include "host/format/pe_image.h"
#include "host/format/resources.h"
#include "host/format/version_block.h"

namespace qel::host {
namespace {

using ::testing::HasSubstr;

// Loaded away from the modules' own ImageBase, so that the relocations are read and applied.
constexpr uint32_t kLoadBase = 0x20000000;

using test::read_module_bytes;

// Everything the host does with a file before it calls query_routine. Returns the
// error message, or "" when the module loaded.
std::string load_error(std::vector<uint8_t> bytes) {
    // Only HostError is turned into a message. Any other exception leaves this function and fails
    // the test, so a std::out_of_range from deep inside a parser does not count as a proper
    // refusal.
    try {
        LoadOptions options;
        options.base = kLoadBase;
        auto module = GaugeModule::load_image(PeImage::parse(std::move(bytes)), options);
        module->gauge_name();
        // Walking the element tree makes the host follow the pointers between records. Only
        // bitmaps that an element names are asked for here.
        for (const ElementNode& node : module->element_tree()) module->bitmap(node.header.bitmap_id);
        // The type id means something only when the entry's type is not a name, hence the is_name
        // test first. The decoded block is thrown away, since the loop cares only about whether
        // decoding throws.
        for (const ResourceEntry& entry : module->resources().entries)
            if (!entry.type.is_name && entry.type.id == RT_VERSION)
                decode_version_block(ResourceTable::data(module->image(), entry));
        // The empty string stands for success, so it must stay distinct from every refusal: the
        // test below relies on a HostError having a non-empty message.
        return "";
    } catch (const HostError& e) {
        return e.what();
    }
}

// A module file being mutated, with the places of its structures found from the
// untouched file.
class ModuleFile {
public:
    // Inside the initialisers the name `bytes` means the parameter. The member is copied from it
    // first and the parameter is then moved into the parser, an order set by the member
    // declarations. If image_ were declared above bytes, the copy would be taken from a moved-from
    // vector.
    explicit ModuleFile(std::vector<uint8_t> bytes) : bytes(bytes), image_(PeImage::parse(std::move(bytes))) {}

    // This is the copy that mutations write to or shorten. image_ keeps describing the untouched
    // file, while get32 and get16 read from here and so see earlier writes. A mutation that needs
    // an original value has to read it before overwriting it.
    std::vector<uint8_t> bytes;

    // Copied with memcpy because a file offset need not be aligned for a 32-bit load. The bytes
    // are taken in the order of the machine running the test, which matches the file on a
    // little-endian one.
    uint32_t get32(uint64_t offset) const {
        uint32_t v;
        std::memcpy(&v, at(offset, 4), 4);
        return v;
    }
    uint16_t get16(uint64_t offset) const {
        uint16_t v;
        std::memcpy(&v, at(offset, 2), 2);
        return v;
    }
    // at() checks the range before anything is copied, so a write that does not fit changes
    // nothing and throws.
    void set32(uint64_t offset, uint32_t v) { std::memcpy(at(offset, 4), &v, 4); }
    void set16(uint64_t offset, uint16_t v) { std::memcpy(at(offset, 2), &v, 2); }

    const PeImage& image() const { return image_; }
    uint64_t e_lfanew() const { return get32(offsetof(IMAGE_DOS_HEADER, e_lfanew)); }
    uint64_t file_header() const { return e_lfanew() + sizeof(uint32_t); }  // after "PE\0\0"
    uint64_t optional_header() const { return file_header() + sizeof(IMAGE_FILE_HEADER); }
    // The section table starts after as many bytes as SizeOfOptionalHeader states, so the field is
    // read and not assumed from a struct size. The index is not compared with the number of
    // sections; only the file's end limits it.
    uint64_t section_header(size_t i) const {
        return optional_header() + get16(file_header() + offsetof(IMAGE_FILE_HEADER, SizeOfOptionalHeader)) +
               sizeof(IMAGE_SECTION_HEADER) * i;
    }
    // IMAGE_OPTIONAL_HEADER32 ends before the directory array here, so the array begins right
    // after it. Entries are 8 bytes each: index 2, the resource directory, lies 16 bytes past the
    // end of that struct.
    uint64_t directory_entry(DataDirectoryIndex i) const {
        return optional_header() + sizeof(IMAGE_OPTIONAL_HEADER32) + sizeof(IMAGE_DATA_DIRECTORY) * i;
    }
    // Translated through the sections of the untouched image, so an address still resolves to the
    // same place after a section header has been mutated.
    uint64_t at_rva(uint32_t rva) const { return image_.rva_to_offset(rva, 1, "test"); }
    // Pointers in the file hold preferred-base addresses.
    uint64_t at_address(uint32_t address) const { return at_rva(address - image_.image_base); }
    // Converts a preferred-base address to the one the host uses after relocation. In Qel_RPM,
    // with image_base 0x10000000, the needle stored as 0x100020c0 becomes 0x200020c0. The same
    // shift of 0x10000000 explains why a relocated pointer set to 0x7fff0000 is reported as
    // 0x8fff0000.
    uint32_t loaded(uint32_t address) const { return address - image_.image_base + kLoadBase; }

    // The records the host follows: Linkage -> GAUGEHDR -> root variable -> root element.
    uint32_t export_address(const std::string& name) const {
        // The export table gives RVAs, so the preferred base is added to make the result fit
        // at_address. A name that is not exported makes the map's at() throw.
        return image_.image_base + read_exports(image_).named.at(name);
    }
    uint32_t gauge_header() const {
        return get32(at_address(export_address("Linkage")) + offsetof(MODULE_LINKAGE, gauge_headers));
    }
    // Two reads are needed: element_list holds the address of a variable, and that variable holds
    // the address of the root element. The result is again a preferred-base address.
    uint32_t root_element() const {
        return get32(at_address(get32(at_address(gauge_header()) + offsetof(GAUGEHDR, element_list))));
    }
    // Returns the address of the list itself, not of a child. The list is an array of 4-byte
    // element addresses ended by a null.
    uint32_t children_list(uint32_t element) const {
        return get32(at_address(element) + offsetof(ELEMENT_HEADER, children));
    }
    // Meant for an element known to have children: neither the list pointer nor its first entry is
    // tested for null.
    uint32_t first_child(uint32_t element) const { return get32(at_address(children_list(element))); }

    // Resource tree: the file offset of a directory (`path` picks the entry at each level
    // from the root) and of the first data entry below the type `type`.
    uint64_t resource_root() const { return at_rva(image_.directory(IMAGE_DIRECTORY_ENTRY_RESOURCE).rva); }
    // Entries follow a 16-byte directory header and take 8 bytes each, so entry 1 starts 24 bytes
    // into its directory.
    uint64_t resource_entry(uint64_t directory, uint32_t index) const {
        return directory + sizeof(IMAGE_RESOURCE_DIRECTORY) + sizeof(IMAGE_RESOURCE_DIRECTORY_ENTRY) * index;
    }
    // The stored offset counts from the root of the resource tree, whichever directory holds the
    // entry. Its top bit only says that the target is another directory and is masked off:
    // 0x80000018 leads to root + 0x18.
    uint64_t resource_target(uint64_t entry) const {
        return resource_root() + (get32(entry + offsetof(IMAGE_RESOURCE_DIRECTORY_ENTRY, OffsetToData)) &
                                  ~uint32_t(IMAGE_RESOURCE_DATA_IS_DIRECTORY));
    }
    uint64_t resource_type_directory(uint32_t type) const {
        uint64_t root = resource_root();
        // Named and numbered entries share one array, so both counts are needed to scan it whole.
        // A named entry has the top bit set in its first word and therefore cannot match a small
        // numeric type.
        uint32_t count = uint32_t(get16(root + offsetof(IMAGE_RESOURCE_DIRECTORY, NumberOfNamedEntries))) +
                         get16(root + offsetof(IMAGE_RESOURCE_DIRECTORY, NumberOfIdEntries));
        for (uint32_t i = 0; i < count; ++i)
            if (get32(resource_entry(root, i)) == type) return resource_target(resource_entry(root, i));
        // Mutations run outside load_error, so this exception fails the test and is not taken for
        // an answer from the host.
        throw std::runtime_error("module has no resource type " + std::to_string(type));
    }
    // The tree has three levels: type, name and language. The first entry is taken at the last
    // two, and what the language entry points to is the data entry.
    uint64_t first_data_entry(uint32_t type) const {
        uint64_t names = resource_type_directory(type);
        uint64_t languages = resource_target(resource_entry(names, 0));
        return resource_target(resource_entry(languages, 0));
    }
    // Unlike the offsets inside the tree, the first word of a data entry is an RVA, so it goes
    // through at_rva and not through the resource root.
    uint64_t first_resource_data(uint32_t type) const { return at_rva(get32(first_data_entry(type))); }

private:
    uint8_t* at(uint64_t offset, uint64_t length) {
        // Reuses the bounds check of the const overload. Casting const away is allowed because
        // this overload runs only on a non-const ModuleFile, whose vector is not const either.
        return const_cast<uint8_t*>(std::as_const(*this).at(offset, length));
    }
    const uint8_t* at(uint64_t offset, uint64_t length) const {
        // The limit is the current size, so it shrinks when a mutation cuts the file short.
        if (offset + length > bytes.size()) throw std::out_of_range("test mutation past the file");
        return bytes.data() + offset;
    }

    PeImage image_;
};

// The name also becomes part of the test's name, so it has to be unique and made of letters,
// digits and underscores only.
struct MalformedCase {
    const char* name;
    const char* module;
    std::function<void(ModuleFile&)> mutate;
    const char* expected;  // a substring of the error message
};

// Lets GoogleTest print a failing parameter by its name instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const MalformedCase& c) { return os << c.name; }

// Offsets into the i386 headers and records, as the formats define them.
constexpr uint64_t kSectionVirtualAddress = offsetof(IMAGE_SECTION_HEADER, VirtualAddress),
                   kSectionRawSize = offsetof(IMAGE_SECTION_HEADER, SizeOfRawData),
                   kSectionRawOffset = offsetof(IMAGE_SECTION_HEADER, PointerToRawData);
constexpr uint64_t kSizeOfImage = offsetof(IMAGE_OPTIONAL_HEADER32, SizeOfImage);
constexpr uint64_t kNeedleCurve = offsetof(ELEMENT_NEEDLE, curve), kNeedleCurveRows = offsetof(ELEMENT_NEEDLE, curve_rows);

// The expected texts carry field names, offsets and values so that a refusal by some other check
// does not pass. Some depend on how the module was laid out when built, such as the needle's
// address, and must follow if that layout changes. The palette case keeps 140 bytes: the 40-byte
// header and 100 of the 1024 bytes that 256 entries need.
const MalformedCase kCases[] = {
    // Headers.
    {"file_shorter_than_dos_header", "Qel_Volts_Warn", [](ModuleFile& f) { f.bytes.resize(40); },
     "shorter than a DOS header"},
    {"cut_inside_optional_header", "Qel_Volts_Warn",
     [](ModuleFile& f) { f.bytes.resize(f.optional_header() + 60); }, "optional header at offset"},
    {"cut_inside_section_table", "Qel_Volts_Warn", [](ModuleFile& f) { f.bytes.resize(f.section_header(2) + 10); },
     "SizeOfHeaders at offset"},
    {"e_lfanew_past_the_file", "Qel_Volts_Warn", [](ModuleFile& f) { f.set32(offsetof(IMAGE_DOS_HEADER, e_lfanew), 0x7ffffff0); },
     "PE signature (e_lfanew 0x7ffffff0)"},
    {"size_of_image_past_4_gib", "Qel_Volts_Warn",
     [](ModuleFile& f) { f.set32(f.optional_header() + kSizeOfImage, 0xfffff000); }, "past the 32-bit address space"},
    // Sections.
    {"section_running_past_the_file", "Qel_Volts_Warn",
     [](ModuleFile& f) {
         // The last section is used because its stored data has no later section's data behind it
         // to absorb the extra 0x10000 bytes.
         uint64_t last = f.section_header(f.image().sections.size() - 1);
         f.set32(last + kSectionRawSize, f.get32(last + kSectionRawSize) + 0x10000);
     },
     "runs past the end of the file"},
    {"section_raw_end_wrapping_32_bits", "Qel_Volts_Warn",
     [](ModuleFile& f) { f.set32(f.section_header(1) + kSectionRawOffset, 0xfffffe00); },
     "raw data at offset 0xfffffe00"},
    {"overlapping_sections", "Qel_Volts_Warn",
     [](ModuleFile& f) {
         // Both sections now start at the same RVA, so they overlap whatever their sizes are.
         f.set32(f.section_header(1) + kSectionVirtualAddress, f.get32(f.section_header(0) + kSectionVirtualAddress));
     },
     "overlaps section '.text'"},
    {"directory_end_wrapping_32_bits", "Qel_Volts_Warn",
     [](ModuleFile& f) { f.set32(f.directory_entry(IMAGE_DIRECTORY_ENTRY_RESOURCE) + offsetof(IMAGE_DATA_DIRECTORY, Size), 0xfffff000); },
     "data directory 2"},
    // Base relocations.
    {"relocation_block_past_its_section", "Qel_Volts_Warn",
     [](ModuleFile& f) {
         auto dir = f.image().directory(IMAGE_DIRECTORY_ENTRY_BASERELOC);
         // The first block claims 8 bytes more than the entire directory, so it runs past the end
         // however many blocks the directory holds.
         f.set32(f.at_rva(dir.rva) + offsetof(IMAGE_BASE_RELOCATION, SizeOfBlock), dir.size + sizeof(IMAGE_BASE_RELOCATION));
     },
     "runs past the directory"},
    {"relocation_fixup_past_the_image", "Qel_Volts_Warn",
     [](ModuleFile& f) {
         // The first word of a block is the RVA that its fixup offsets are added to. With it equal
         // to SizeOfImage, even a fixup at offset 0 lies past the image.
         f.set32(f.at_rva(f.image().directory(IMAGE_DIRECTORY_ENTRY_BASERELOC).rva), f.image().size_of_image);
     },
     "runs past SizeOfImage"},
    // Exports.
    {"export_name_without_terminator", "Qel_Volts_Warn",
     [](ModuleFile& f) {
         const PeImage& image = f.image();
         auto dir = image.directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
         uint32_t names = image.read_at_rva<uint32_t>(dir.rva + offsetof(IMAGE_EXPORT_DIRECTORY, AddressOfNames), "names");
         uint32_t first_name = image.read_at_rva<uint32_t>(names, "name 0");
         const Section* s = image.section_at_rva(first_name);
         // Stored data may be padded beyond the section's mapped size, so the smaller of the two
         // sizes marks where the name's section ends.
         uint64_t end = s->raw_offset + std::min(s->raw_size, s->mapped_size());
         // Replacing just the name's own nul would not be enough, because the string would then
         // end at the next zero byte. Everything up to the section's end is filled, which also
         // destroys whatever followed the name.
         for (uint64_t at = f.at_rva(first_name); at < end; ++at) f.bytes[at] = 'A';
     },
     "has no terminating nul inside its section"},
    {"export_names_table_outside_the_image", "Qel_Volts_Warn",
     [](ModuleFile& f) { f.set32(f.at_rva(f.image().directory(IMAGE_DIRECTORY_ENTRY_EXPORT).rva) + offsetof(IMAGE_EXPORT_DIRECTORY, AddressOfNames),
                 0xfffffff0); },
     "export name pointer: RVA 0xfffffff0 lies in no section"},
    // Resource tree.
    {"resource_directory_loop", "Qel_Volts_Warn",
     [](ModuleFile& f) { f.set32(f.resource_entry(f.resource_type_directory(RT_BITMAP), 0) + offsetof(IMAGE_RESOURCE_DIRECTORY_ENTRY, OffsetToData),
                 IMAGE_RESOURCE_DATA_IS_DIRECTORY); },
     "the resource tree has a loop"},
    {"resource_directory_pointing_outside", "Qel_Volts_Warn",
     [](ModuleFile& f) { f.set32(f.resource_entry(f.resource_root(), 0) + offsetof(IMAGE_RESOURCE_DIRECTORY_ENTRY, OffsetToData), 0x80fffff0); },
     "resource directory at offset 0x00fffff0 (level 1)"},
    {"resource_data_outside_the_image", "Qel_Volts_Warn",
     [](ModuleFile& f) { f.set32(f.first_data_entry(RT_BITMAP), 0x7fff0000); }, "RVA 0x7fff0000 lies in no section"},
    {"resource_data_size_wrapping_32_bits", "Qel_Volts_Warn",
     [](ModuleFile& f) { f.set32(f.first_data_entry(RT_BITMAP) + offsetof(IMAGE_RESOURCE_DATA_ENTRY, Size), 0xffffffff); },
     "runs past the stored data of section '.rsrc'"},
    // Bitmaps and the version block.
    {"bitmap_with_24_bits_per_pixel", "Qel_Volts_Warn",
     [](ModuleFile& f) { f.set16(f.first_resource_data(RT_BITMAP) + 14, 24); }, "biBitCount at offset 14 is 24"},
    {"bitmap_with_short_palette", "Qel_Volts_Warn",
     [](ModuleFile& f) { f.set32(f.first_resource_data(RT_BITMAP) + 32, 16); }, "biClrUsed at offset 32 is 16"},
    {"bitmap_cut_inside_its_palette", "Qel_Volts_Warn",
     [](ModuleFile& f) { f.set32(f.first_data_entry(RT_BITMAP) + offsetof(IMAGE_RESOURCE_DATA_ENTRY, Size), 40 + 100); }, "bitmap palette (256 entries)"},
    {"version_block_longer_than_its_resource", "Qel_Volts_Warn",
     [](ModuleFile& f) { f.set16(f.first_resource_data(RT_VERSION), 0xffff); },
     "VS_VERSIONINFO at offset 0x00000000 has wLength 65535"},
    // Records in guest memory.
    {"gauge_header_pointer_outside_the_image", "Qel_RPM",
     [](ModuleFile& f) { f.set32(f.at_address(f.export_address("Linkage")) + offsetof(MODULE_LINKAGE, gauge_headers), 0x7fff0000); },
     "Linkage gauge_headers[0]: 88 bytes at 0x8fff0000 lie outside the module image"},
    {"gauge_name_pointer_outside_the_image", "Qel_RPM",
     [](ModuleFile& f) { f.set32(f.at_address(f.gauge_header()) + offsetof(GAUGEHDR, gauge_name), 0x7fff0000); },
     "GAUGEHDR gauge_name: 1 byte at 0x8fff0000 lies outside the module image"},
    {"element_list_pointer_outside_the_image", "Qel_RPM",
     [](ModuleFile& f) { f.set32(f.at_address(f.gauge_header()) + offsetof(GAUGEHDR, element_list), 0x00001000); },
     "GAUGEHDR element_list: 4 bytes at 0x10001000 lie outside the module image"},
    {"huge_curve_rows", "Qel_RPM",
     // 0x40000000 rows of 24 bytes is 0x6'0000'0000 bytes: zero once cut to 32 bits.
     [](ModuleFile& f) { f.set32(f.at_address(f.first_child(f.root_element())) + kNeedleCurveRows, 0x40000000); },
     "curve_rows 1073741824; a needle needs 1 to 64 calibration rows"},
    {"curve_pointer_outside_the_image", "Qel_RPM",
     [](ModuleFile& f) { f.set32(f.at_address(f.first_child(f.root_element())) + kNeedleCurve, 0x7fff0000); },
     "needle 0x200020c0 curve: 192 bytes at 0x8fff0000 lie outside the module image"},
    {"children_list_that_never_ends", "Qel_RPM",
     [](ModuleFile& f) {
         // The null after the needle becomes the needle again (the word is not relocated).
         uint32_t root = f.root_element();
         // Offset 4 is the second list entry. Since no relocation will adjust this word, it must
         // already hold the address as loaded, 0x200020c0, and not the 0x100020c0 that the first
         // entry has in the file.
         f.set32(f.at_address(f.children_list(root)) + 4, f.loaded(f.first_child(root)));
     },
     "is reached twice: the element tree has a cycle or a shared element"},
    {"children_list_outside_the_image", "Qel_RPM",
     [](ModuleFile& f) { f.set32(f.at_address(f.root_element()) + offsetof(ELEMENT_HEADER, children), 0x7ffffff0); },
     "children list entry 0: 4 bytes at 0x8ffffff0 lie outside the module image"},
};

class MalformedFile : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedFile, IsRefusedWithItsOwnError) {
    const MalformedCase& c = GetParam();
    ModuleFile file(read_module_bytes(c.module));
    // Shows that the module loads before the change, so a later error comes from the mutation
    // alone. load_error takes its own copy, leaving file.bytes intact for the mutation.
    ASSERT_EQ(load_error(file.bytes), "") << "the untouched " << c.module << " must load";
    c.mutate(file);
    std::string error = load_error(file.bytes);
    // Checked separately from the text below, so that a mutation the host accepted is told apart
    // from one refused with the wrong message.
    ASSERT_NE(error, "") << "the mutated module loaded";
    EXPECT_THAT(error, HasSubstr(c.expected));
}

INSTANTIATE_TEST_SUITE_P(OneMutation, MalformedFile, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qel::host
