// What each built module holds, checked on the file and on the records in the loaded
// image: exports, imports, relocations, time stamps, resources (bitmaps and version block),
// Linkage, ImportTable, the gauge header and the shape of the element tree. The warning
// lights' trees are checked field by field; the needles' own fields are left to the
// needle tests. Nothing here runs module code.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <set>

#include "host/format/dib.h"
#include "host/format/pe_format.h"
#include "host/format/resources.h"
#include "host/format/version_block.h"
#include "tests/modules/module_fixture.h"
#include "tests/support/module_values.h"

namespace qel::test {
namespace {

using host::PeImage;

// Each TEST_P on this fixture runs once per row of expected_modules() and looks at the parsed file
// image, without a guest. LoadedRecords derives from it and adds the loaded copy.
class ModuleStructure : public testing::TestWithParam<ExpectedModule> {
protected:
    // The reference points into the per-process cache of module_image, so a module file is parsed
    // once and the same const image serves every test that asks for it.
    const PeImage& image() const { return module_image(GetParam().file_name); }
};

// gtest accepts only letters, digits and underscores in a parameter name, so the extension has to
// go: "Qel_Oil.gau" becomes "Qel_Oil".
std::string param_name(const testing::TestParamInfo<ExpectedModule>& info) {
    return module_test_name(info.param.file_name);
}

// This registration runs during static initialisation. The table is a function-local static, built
// on the first call, so it exists by then whatever the order of the translation units.
INSTANTIATE_TEST_SUITE_P(AllModules, ModuleStructure, testing::ValuesIn(expected_modules()), param_name);

const host::Section* section_of_rva(const PeImage& image, uint32_t rva) { return image.section_at_rva(rva); }
// A null section, meaning an address in no section, counts as a failure and not as an error. A
// section that is both writable and executable is refused too.
bool writable_data(const host::Section* s) {
    return s && (s->characteristics & host::IMAGE_SCN_MEM_WRITE) && !(s->characteristics & host::IMAGE_SCN_MEM_EXECUTE);
}
bool executable(const host::Section* s) { return s && (s->characteristics & host::IMAGE_SCN_MEM_EXECUTE); }

// ---- The file ---------------------------------------------------------------------------

TEST_P(ModuleStructure, ExportsExactlyTheTwoRecordsByNameAsWritableData) {
    // The names are compared in order as well as in content. The PE format wants the export name
    // table sorted ascending, and "ImportTable" comes before "Linkage".
    const host::ExportDirectory exports = host::read_exports(image());
    EXPECT_EQ(exports.dll_name, GetParam().file_name);
    std::vector<std::string> names;
    for (const auto& [name, rva] : exports.named) {
        names.push_back(name);
        const host::Section* section = section_of_rva(image(), rva);
        EXPECT_TRUE(writable_data(section)) << name << " at RVA " << host::hex32(rva) << " lies in section "
                                            << (section ? section->name : "(none)")
                                            << ", not in writable, non-executable data";
    }
    EXPECT_EQ(names, (std::vector<std::string>{"ImportTable", "Linkage"}));
    // No routine hides behind an ordinal-only export either.
    const auto directory = image().read_at_rva<host::IMAGE_EXPORT_DIRECTORY>(
        image().directory(host::IMAGE_DIRECTORY_ENTRY_EXPORT).rva, "export directory");
    // NumberOfFunctions counts address slots, NumberOfNames only the named ones. A third routine
    // exported by ordinal alone would give 3 and 2, and would never show up in `names` above.
    EXPECT_EQ(directory.NumberOfFunctions, 2u);
    EXPECT_EQ(directory.NumberOfNames, 2u);
}

TEST_P(ModuleStructure, ImportsNothingAndKeepsItsBaseRelocations) {
    EXPECT_NO_THROW(host::require_no_imports(image()));
    // Ordinary and delay-load imports live in separate directories, so the absence of one says
    // nothing about the other.
    EXPECT_FALSE(image().directory(host::IMAGE_DIRECTORY_ENTRY_IMPORT).present());
    EXPECT_FALSE(image().directory(host::IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT).present());
    // The records hold absolute addresses, which are right only at the preferred base. Without
    // relocations the module could not be loaded at another base, as LoadedModule's `base`
    // argument allows.
    EXPECT_FALSE(host::read_relocations(image()).empty());
    EXPECT_TRUE(image().file_characteristics & host::IMAGE_FILE_DLL);
}

// Reproducible builds: no time stamp anywhere, and no debug directory that would carry one.
TEST_P(ModuleStructure, CarriesNoTimeStamps) {
    const auto dos = image().file().read<host::IMAGE_DOS_HEADER>(0, "DOS header");
    // The COFF file header follows the four-byte PE signature.
    const auto coff = image().file().read<host::IMAGE_FILE_HEADER>(dos.e_lfanew + sizeof(uint32_t), "file header");
    EXPECT_EQ(coff.TimeDateStamp, 0u);
    const auto exports = image().read_at_rva<host::IMAGE_EXPORT_DIRECTORY>(
        image().directory(host::IMAGE_DIRECTORY_ENTRY_EXPORT).rva, "export directory");
    EXPECT_EQ(exports.TimeDateStamp, 0u);
    const auto resources = image().read_at_rva<host::IMAGE_RESOURCE_DIRECTORY>(
        image().directory(host::IMAGE_DIRECTORY_ENTRY_RESOURCE).rva, "resource directory");
    EXPECT_EQ(resources.TimeDateStamp, 0u);
    EXPECT_FALSE(image().directories[6].present()) << "debug directory";
}

TEST_P(ModuleStructure, ResourcesAreTheBitmapsAndOneVersionBlockByIdInUsEnglish) {
    const host::ResourceTable table = host::read_resources(image());
    // Resources are compared as (type, id) pairs, with the version block put in beforehand.
    // Qel_Oil.gau must yield four pairs: version 1 and bitmaps 4096, 8192 and 8195.
    std::set<std::pair<uint32_t, uint32_t>> found, expected{{host::RT_VERSION, 1}};
    for (const ExpectedBitmap& b : GetParam().bitmaps) expected.insert({host::RT_BITMAP, b.id});
    for (const host::ResourceEntry& e : table.entries) {
        SCOPED_TRACE("resource " + e.type.to_string() + "/" + e.name.to_string() + "/" + e.language.to_string());
        EXPECT_FALSE(e.type.is_name || e.name.is_name || e.language.is_name);
        EXPECT_EQ(e.language.id, host::LANG_EN_US);
        // A set silently swallows a repeated pair, so the comparison below would miss a second
        // copy. The result of insert is what reports it.
        EXPECT_TRUE(found.insert({e.type.id, e.name.id}).second) << "stored twice";
    }
    EXPECT_EQ(found, expected);
}

// Builds a little-endian value byte by byte, so neither alignment nor the host's byte order
// matters. Span indexing is unchecked: the caller must have verified the size first.
uint16_t u16(std::span<const uint8_t> b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
// The high half is widened to uint32_t before the shift. Left as a promoted int, a half of 0x8000
// or more would be shifted into the sign bit.
uint32_t u32(std::span<const uint8_t> b, size_t at) { return u16(b, at) | uint32_t(u16(b, at + 2)) << 16; }

// Read from the raw bytes, not through the host's decoder, which refuses much of what is
// checked here and so could not report it.
TEST_P(ModuleStructure, BitmapsAreUncompressed8BitBottomUpDibsWithFullPalettes) {
    const host::ResourceTable table = host::read_resources(image());
    for (const ExpectedBitmap& expected : GetParam().bitmaps) {
        SCOPED_TRACE("bitmap " + std::to_string(expected.id));
        const host::ResourceEntry* entry = table.find(host::RT_BITMAP, expected.id, host::LANG_EN_US);
        ASSERT_NE(entry, nullptr);
        const std::span<const uint8_t> dib = host::ResourceTable::data(image(), *entry);
        // The header takes 40 bytes and the palette 256 * 4 = 1024. This must stop the test on
        // failure, because the fixed-offset reads below rely on at least 1064 bytes.
        ASSERT_GE(dib.size(), 40u + 1024u);
        EXPECT_EQ(u32(dib, 0), 40u) << "header size";
        EXPECT_EQ(int32_t(u32(dib, 4)), expected.width);
        EXPECT_EQ(int32_t(u32(dib, 8)), expected.height) << "height, positive for bottom-up rows";
        EXPECT_EQ(u16(dib, 12), 1u) << "planes";
        EXPECT_EQ(u16(dib, 14), 8u) << "bits per pixel";
        EXPECT_EQ(u32(dib, 16), 0u) << "compression";
        // row_bytes is the width rounded up to a multiple of four, as DIB rows require. A 63 x 107
        // picture is stored as 64 * 107 = 6848 bytes.
        const uint32_t image_size = expected.row_bytes * uint32_t(expected.height);
        EXPECT_EQ(u32(dib, 20), image_size) << "image size";
        // Both are in pixels per metre. Zero means unspecified; equal values mean square pixels.
        const uint32_t x_resolution = u32(dib, 24), y_resolution = u32(dib, 28);
        EXPECT_EQ(x_resolution, y_resolution);
        EXPECT_TRUE(x_resolution == 0 || (x_resolution >= 2851 && x_resolution <= 2915)) << x_resolution;
        // In an 8-bit DIB a zero colour count stands for the full 256, so both accepted forms
        // describe the same palette. A mixture of the two is refused.
        const uint32_t used = u32(dib, 32), important = u32(dib, 36);
        EXPECT_TRUE((used == 0 && important == 0) || (used == 256 && important == 256))
            << "colours used " << used << ", important " << important;
        // 256 palette entries whatever `used` says, then exactly the pixels.
        ASSERT_EQ(dib.size(), 40u + 1024u + image_size) << "resource size";
        // An entry is four bytes: blue, green, red and a reserved one. Reading it as a single word
        // checks all four at once.
        EXPECT_EQ(u32(dib, 40), 0u) << "palette entry 0 must be black with a zero fourth byte";
        // The last entry's fourth byte is at 40 + 4 * 255 + 3 = 1063, directly before the first
        // pixel at 1064.
        for (int i = 0; i < 256; ++i) EXPECT_EQ(dib[40 + 4 * i + 3], 0) << "fourth byte of palette entry " << i;
        // Walks only the bytes between the picture's width and the stored row length: one per row
        // for width 63, two for 130, none for 48. Row 0 is the bottom line of the picture.
        for (int row = 0; row < expected.height; ++row)
            for (uint32_t x = uint32_t(expected.width); x < expected.row_bytes; ++x)
                ASSERT_EQ(dib[40 + 1024 + row * expected.row_bytes + x], 0)
                    << "row filler byte " << x << " of stored row " << row;
        // After the raw checks, the host's own decoder must accept the same bytes, since that is
        // what drawing depends on.
        EXPECT_NO_THROW(host::decode_dib(dib));
    }
}

TEST(ModuleArtwork, LongNeedleHasTheSamePaletteAndPixelsInBothNeedleGauges) {
    // A lambda that returns a value cannot use the ASSERT macros, which return void. It throws
    // instead, and gtest reports the exception as a failure of this test.
    auto picture = [](const char* file) {
        const PeImage& image = module_image(file);
        const host::ResourceTable table = host::read_resources(image);
        const host::ResourceEntry* e = table.find(host::RT_BITMAP, 8192, host::LANG_EN_US);
        if (!e) throw std::runtime_error(std::string(file) + " has no bitmap 8192");
        auto bytes = host::ResourceTable::data(image, *e);
        // Dropping the 40 header bytes leaves palette and pixels. For the 130 x 11 needle that is
        // 1024 + 132 * 11 = 2476 bytes.
        return std::vector<uint8_t>(bytes.begin() + 40, bytes.end());  // the resolution may differ
    };
    EXPECT_TRUE(picture("Qel_RPM.gau") == picture("Qel_Oil.gau"));
}

TEST_P(ModuleStructure, VersionBlockHoldsTheFixedFieldsAndTheSixStringsInOrder) {
    const host::ResourceTable table = host::read_resources(image());
    const host::ResourceEntry* entry = table.find(host::RT_VERSION, 1, host::LANG_EN_US);
    ASSERT_NE(entry, nullptr);
    const host::VersionInfo info = host::decode_version_block(host::ResourceTable::data(image(), *entry));
    const ExpectedModule& m = GetParam();
    EXPECT_EQ(info.key, "VS_VERSION_INFO");
    const host::FixedFileInfo& f = info.fixed;
    EXPECT_EQ(f.signature, 0xFEEF04BDu);
    EXPECT_EQ(f.struct_version, 0x00010000u);
    // The high word is the major number and the low word the minor: 0x00020001 is 2.1, which has
    // to agree with the string "2.1.0" checked below. Change both columns of the table together.
    EXPECT_EQ(f.file_version_ms, m.version_ms);
    EXPECT_EQ(f.file_version_ls, m.version_ls);
    EXPECT_EQ(f.product_version_ms, m.version_ms);
    EXPECT_EQ(f.product_version_ls, m.version_ls);
    EXPECT_EQ(f.file_flags_mask, 0x3Fu);
    EXPECT_EQ(f.file_flags, 0u);
    EXPECT_EQ(f.file_os, 0x00010004u);
    EXPECT_EQ(f.file_type, 1u) << "VFT_APP, although the module is a DLL";
    EXPECT_EQ(f.file_subtype, 0u);
    EXPECT_EQ(f.file_date_ms, 0u);
    EXPECT_EQ(f.file_date_ls, 0u);

    ASSERT_EQ(info.string_tables.size(), 1u);
    // The key spells language 0409 and code page 04b0 in hex. The translation pair at the end must
    // name the same two, because readers use it to find this string table.
    EXPECT_EQ(info.string_tables[0].key, "040904b0");
    const std::vector<host::VersionString>& strings = info.string_tables[0].strings;
    std::vector<std::string> keys;
    for (const host::VersionString& s : strings) {
        keys.push_back(s.key);
        EXPECT_TRUE(s.nul_terminated) << s.key;
    }
    // This stops the test if a string is missing or out of order, since the checks below address
    // the strings by index 0 to 5.
    ASSERT_EQ(keys, (std::vector<std::string>{"CompanyName", "FileDescription", "FileVersion", "LegalCopyright",
                                              "ProductName", "ProductVersion"}));
    EXPECT_FALSE(strings[0].value.empty()) << "CompanyName";
    EXPECT_EQ(strings[1].value, "Flight Simulator 2000 Gauge");
    EXPECT_EQ(strings[2].value, m.version_string);
    EXPECT_FALSE(strings[3].value.empty()) << "LegalCopyright";
    // The product name follows the gauge name, not the file name, and their case can differ:
    // Qel_RPM.gau holds "qel_rpm".
    EXPECT_EQ(strings[4].value, m.gauge_name);
    EXPECT_EQ(strings[5].value, m.version_string);
    EXPECT_EQ(info.translation, (std::vector<uint16_t>{0x0409, 0x04B0}));
}

// ---- The records, as the loaded image holds them ---------------------------------------------

class LoadedRecords : public ModuleStructure {
protected:
    // gtest builds a new fixture for each test, so every test gets its own freshly loaded guest at
    // the preferred base, and nothing written by one can reach another.
    LoadedModule module{GetParam().file_name};
    // section_of gives null for an address outside the mapped image, so this check and in_code
    // also reject stray pointers.
    bool in_writable_data(uint32_t address) const { return writable_data(module.section_of(address)); }
    bool in_code(uint32_t address) const { return executable(module.section_of(address)); }
};

// A derived fixture needs its own instantiation. It runs only the tests written for LoadedRecords;
// those of ModuleStructure are not repeated.
INSTANTIATE_TEST_SUITE_P(AllModules, LoadedRecords, testing::ValuesIn(expected_modules()), param_name);

TEST_P(LoadedRecords, LinkageAndImportTable) {
    const MODULE_LINKAGE linkage = module.linkage();
    EXPECT_EQ(linkage.module_id, 0x13u);
    EXPECT_TRUE(in_code(linkage.module_init.address)) << host::hex32(linkage.module_init.address);
    EXPECT_TRUE(in_code(linkage.module_deinit.address)) << host::hex32(linkage.module_deinit.address);
    EXPECT_EQ(linkage.module_flags, 0u);
    EXPECT_EQ(linkage.module_priority, 0u);
    EXPECT_EQ(linkage.module_version, 0u);
    EXPECT_TRUE(in_writable_data(linkage.gauge_headers[0].address)) << host::hex32(linkage.gauge_headers[0].address);
    // The null second entry ends the list: each module offers exactly one gauge.
    EXPECT_EQ(linkage.gauge_headers[1].address, 0u);

    // As defined, both service_table fields are null; once loaded, the host has stored
    // PANELS into the first entry only.
    const std::vector<IMPORT_ENTRY> defined = module.import_table_as_defined();
    // import_table_as_defined reads the file image, not guest memory, and keeps the terminating
    // entry. Two entries therefore mean one service table and the end mark.
    ASSERT_EQ(defined.size(), 2u);
    EXPECT_EQ(defined[0].service_table.address, 0u);
    EXPECT_EQ(defined[1].service_table.address, 0u);
    const IMPORT_ENTRY panels = module.read<IMPORT_ENTRY>(module.import_table);
    const IMPORT_ENTRY end = module.read<IMPORT_ENTRY>(module.import_table + sizeof(IMPORT_ENTRY));
    EXPECT_EQ(panels.service_id, 15u);
    EXPECT_EQ(panels.service_table.address, host::kPanelsAddress);
    EXPECT_EQ(end.service_id, 0u);
    EXPECT_EQ(end.service_table.address, 0u);
}

TEST_P(LoadedRecords, GaugeHeader) {
    const GAUGEHDR header = module.gauge_header();
    EXPECT_EQ(header.header_version, 610u);
    EXPECT_EQ(module.guest->read_string(header.gauge_name.address), GetParam().gauge_name);
    EXPECT_TRUE(in_writable_data(header.element_list.address)) << "the root-element variable is a module global";
    const uint32_t routines[] = {header.query_routine.address,  header.install_routine.address,
                                 header.initialize_routine.address, header.update_routine.address,
                                 header.generate_routine.address, header.draw_routine.address,
                                 header.kill_routine.address};
    for (uint32_t routine : routines) EXPECT_TRUE(in_code(routine)) << host::hex32(routine);
    // Duplicates collapse in the set, so two fields naming the same routine would leave six.
    EXPECT_EQ(std::set<uint32_t>(std::begin(routines), std::end(routines)).size(), 7u) << "seven distinct routines";
    EXPECT_EQ(header.reserved.address, 0u);
    EXPECT_EQ(header.default_size, GetParam().default_size);
    for (uint32_t word : header.host_fields) EXPECT_EQ(word, 0u) << "host-maintained field after default_size";
}

// The common shape of every tree: a static background at (0, 0) whose children all point
// back to the gauge header, have no children of their own and use the module's bitmaps.
TEST_P(LoadedRecords, ElementTreeShape) {
    const ExpectedModule& m = GetParam();
    const uint32_t root_address = module.root_address();
    // Each pointer is asserted before it is followed, so a bad one ends the test with its address
    // in the message instead of a read from somewhere arbitrary.
    ASSERT_TRUE(in_writable_data(root_address)) << host::hex32(root_address);
    const ELEMENT_STATIC_IMAGE root = module.read<ELEMENT_STATIC_IMAGE>(root_address);
    const ELEMENT_HEADER& h = root.header;
    EXPECT_EQ(h.kind, ELEMENT_KIND_STATIC_IMAGE);
    EXPECT_EQ(h.bitmap_id, 4096u);
    EXPECT_EQ(h.position.x, 0);
    EXPECT_EQ(h.position.y, 0);
    EXPECT_EQ(h.previous_position.x, 0);
    EXPECT_EQ(h.previous_position.y, 0);
    EXPECT_EQ(h.anchor.x, 0);
    EXPECT_EQ(h.anchor.y, 0);
    // Both sides are addresses in the loaded guest, so the comparison also holds after relocation
    // to another base.
    EXPECT_EQ(h.gauge.address, module.gauge_header_address());
    EXPECT_EQ(h.previous_element.address, 0u);
    EXPECT_EQ(h.failures.address, 0u) << "no background has a failure list";
    EXPECT_EQ(h.draw_flags, m.background_draw_flags);
    EXPECT_EQ(h.special_flags, 0u);
    EXPECT_EQ(h.reserved, 0u);
    for (uint32_t word : root.host_fields) EXPECT_EQ(word, 0u);

    ASSERT_TRUE(in_writable_data(h.children.address)) << host::hex32(h.children.address);
    // pointer_list leaves out the null and gives up after 64 words, so a list without its end
    // shows up as a wrong count and not as an endless loop.
    const std::vector<uint32_t> children = module.pointer_list(h.children.address);
    ASSERT_EQ(children.size(), m.children);
    // Starts with the background's bitmap. In Qel_Oil.gau three needles draw from two needle
    // bitmaps, so at least one is shared and the set still ends with three ids.
    std::set<uint32_t> bitmaps_used{h.bitmap_id};
    for (uint32_t child_address : children) {
        SCOPED_TRACE("child at " + host::hex32(child_address));
        ASSERT_TRUE(in_writable_data(child_address));
        // Every element record begins with the common header, so it can be read before the kind is
        // known.
        const ELEMENT_HEADER child = module.element(child_address);
        // own_update doubles as the mark of a warning light here. A module that replaced its
        // update routine but drew needles would need a column of its own.
        EXPECT_EQ(child.kind, m.own_update ? ELEMENT_KIND_ICON : ELEMENT_KIND_NEEDLE);
        EXPECT_EQ(child.gauge.address, module.gauge_header_address());
        EXPECT_EQ(child.previous_position.x, 0);
        EXPECT_EQ(child.previous_position.y, 0);
        EXPECT_EQ(child.previous_element.address, 0u);
        EXPECT_EQ(child.children.address, 0u) << "the trees have two levels";
        EXPECT_EQ(child.draw_flags, kElementDrawFlags);
        EXPECT_EQ(child.special_flags, 0u);
        EXPECT_EQ(child.reserved, 0u);
        bitmaps_used.insert(child.bitmap_id);
    }
    std::set<uint32_t> bitmaps_held;
    for (const ExpectedBitmap& b : m.bitmaps) bitmaps_held.insert(b.id);
    EXPECT_EQ(bitmaps_used, bitmaps_held) << "every element's picture exists, and every picture is used";
}

TEST_P(LoadedRecords, FailureLists) {
    // Gathers the distinct list addresses, null included. No list at all therefore also gives a
    // set of one, which is why the tachometer is handled first and the others must then prove the
    // address valid.
    const std::vector<uint32_t> children = module.pointer_list(module.element(module.root_address()).children.address);
    std::set<uint32_t> lists;
    for (uint32_t child_address : children) lists.insert(module.element(child_address).failures.address);
    if (GetParam().file_name == "Qel_RPM.gau") {
        EXPECT_EQ(lists, std::set<uint32_t>{0}) << "the tachometer's needle has no failure list";
        return;
    }
    // Each light's lamp has its list; the engine gauge's three needles share one.
    ASSERT_EQ(lists.size(), 1u);
    const uint32_t list = *lists.begin();
    ASSERT_TRUE(in_writable_data(list)) << host::hex32(list);
    const FAILURE_RECORD first = module.read<FAILURE_RECORD>(list);
    // The list ends with an all-zero record, so exactly one failure entry is expected before it.
    const FAILURE_RECORD end = module.read<FAILURE_RECORD>(list + sizeof(FAILURE_RECORD));
    EXPECT_EQ(first.failure_key, 20u);
    EXPECT_EQ(first.failure_action, 2u);
    EXPECT_EQ(end.failure_key, 0u);
    EXPECT_EQ(end.failure_action, 0u);
}

// ---- The lamp icon of the two warning lights -----------------------------------------------

class LampIcon : public LoadedRecords {};

// Picks the lights by position, so rows 0 and 1 of expected_modules() must remain the two warning
// lights.
INSTANTIATE_TEST_SUITE_P(WarningLights, LampIcon,
                         testing::Values(expected_modules()[0], expected_modules()[1]), param_name);

TEST_P(LampIcon, CoversThePaintedLensAndIsDrivenByNoToken) {
    const std::vector<uint32_t> children = module.pointer_list(module.element(module.root_address()).children.address);
    ASSERT_EQ(children.size(), 1u);
    const ELEMENT_ICON icon = module.read<ELEMENT_ICON>(children[0]);
    EXPECT_EQ(icon.header.kind, ELEMENT_KIND_ICON);
    EXPECT_EQ(icon.header.bitmap_id, 8192u);
    // At (7, 10) the 48 x 48 lamp covers x 7 to 54 and y 10 to 57, inside the 63 x 107 background.
    EXPECT_EQ(icon.header.position.x, 7);
    EXPECT_EQ(icon.header.position.y, 10);
    EXPECT_EQ(icon.header.anchor.x, 0);
    EXPECT_EQ(icon.header.anchor.y, 0);
    EXPECT_EQ(icon.source.token, 0u);
    EXPECT_EQ(icon.source.host_ref.address, 0u);
    EXPECT_EQ(icon.source.value_type, 0u);
    // Compared as bits because -0.0 == 0.0 is true for doubles, while -0.0 has its top bit set and
    // would fail here.
    EXPECT_EQ(std::bit_cast<uint64_t>(double{icon.source.value}), 0u) << "value +0.0";
    EXPECT_EQ(uint64_t{icon.source.previous_value}, 0u);
    EXPECT_EQ(icon.value_callback.address, 0u);
    for (uint32_t word : icon.host_fields_a) EXPECT_EQ(word, 0u);
    EXPECT_EQ(icon.icon_setting, 1u);
    for (uint32_t word : icon.host_fields_b) EXPECT_EQ(word, 0u);
}

}  // namespace
}  // namespace qel::test
