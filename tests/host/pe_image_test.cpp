// The PE reader on small images built in the test: the valid path, then one broken
// field at a time, each of which must be refused with a message naming the field.
#include <gtest/gtest.h>

#include <functional>

#include "host/format/pe_directories.h"
#include "tests/support/module_files.h"
#include "tests/support/pe_builder.h"
#include "host/format/byte_view.h"
#include "host/format/pe_image.h"

namespace qel::host {
namespace {

using testing::FixtureSection;
using testing::PeFixture;

// Section RVAs, one 0x1000 page apart to match the section alignment. The tests below rely on this
// order and spacing: .text is sections[0], .edata is sections[1], .reloc is sections[2], and
// 0x4000 is the next free page.
constexpr uint32_t kText = 0x1000, kExports = 0x2000, kReloc = 0x3000;

// The baseline every broken case starts from: it has to parse cleanly, so that the one altered
// field is the only reason for a refusal. Callers get their own copy and may change it freely.
PeFixture valid_fixture() {
    PeFixture pe;
    pe.entry_rva = kText;
    // mov eax, 1 followed by ret 12, marked as readable, executable code. The mov's four-byte
    // operand starts at 0x1001, which gives the relocation below a whole word to point at.
    pe.sections.push_back({".text", kText, {0xb8, 1, 0, 0, 0, 0xc2, 12, 0}, 0x60000020});
    pe.sections.push_back(
        {".edata", kExports, testing::export_directory(kExports, "Fixture.gau", {{"ImportTable", 0x2800}, {"Linkage", 0x2900}})});
    // The size covers just the fixed 40-byte header, 0x2000 to 0x2028. Both exports, at 0x2800 and
    // 0x2900, therefore lie outside the directory; an export RVA inside it would count as a
    // forwarder.
    pe.dirs[IMAGE_DIRECTORY_ENTRY_EXPORT] = {kExports, sizeof(IMAGE_EXPORT_DIRECTORY)};
    std::vector<uint8_t> reloc;
    testing::put32(reloc, kText);
    // Block size: an 8-byte header plus two 2-byte entries. It must agree with the directory size
    // set below.
    testing::put32(reloc, 12);
    // The top four bits are the type (3) and the low twelve the offset in the page, so 0x3001 on
    // page 0x1000 gives 0x1001.
    testing::put16(reloc, 0x3001);  // HIGHLOW at 0x1001
    // Fills the block to a multiple of four bytes; the reader must not report it as a relocation.
    testing::put16(reloc, 0x0000);  // ABSOLUTE padding
    pe.sections.push_back({".reloc", kReloc, reloc});
    pe.dirs[IMAGE_DIRECTORY_ENTRY_BASERELOC] = {kReloc, 12};
    return pe;
}

PeImage parse(const PeFixture& pe) { return PeImage::parse(pe.build()); }

TEST(PeImage, ReadsHeadersSectionsExportsAndRelocations) {
    PeImage image = parse(valid_fixture());
    EXPECT_EQ(image.image_base, 0x10000000u);
    EXPECT_EQ(image.entry_point_rva, kText);
    ASSERT_EQ(image.sections.size(), 3u);
    EXPECT_EQ(image.sections[1].name, ".edata");
    // One byte into the section in memory is one byte into its raw data in the file.
    EXPECT_EQ(image.rva_to_offset(kText + 1, 4, "test"), image.sections[0].raw_offset + 1);

    ExportDirectory exports = read_exports(image);
    EXPECT_EQ(exports.dll_name, "Fixture.gau");
    EXPECT_EQ(exports.named, (std::map<std::string, uint32_t>{{"ImportTable", 0x2800}, {"Linkage", 0x2900}}));
    // Exactly one address comes back, which also shows that the padding entry was dropped.
    EXPECT_EQ(read_relocations(image), std::vector<uint32_t>{kText + 1});
    EXPECT_NO_THROW(require_no_imports(image));
}

struct BrokenCase {
    const char* name;
    // A function rather than finished bytes, so an image is built when its case runs and not while
    // the cases are being registered.
    std::function<std::vector<uint8_t>()> make;
    const char* message;  // a part of the error that names what is wrong
};

// For faults that a fixture member can express: the change is made before build() lays out the
// file. Cases that damage raw bytes edit the finished file instead.
std::vector<uint8_t> built(std::function<void(PeFixture&)> change) {
    PeFixture pe = valid_fixture();
    change(pe);
    return pe.build();
}

class BrokenHeaders : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenHeaders, AreRefusedWithAMessageNamingTheField) {
    try {
        PeImage::parse(GetParam().make());
        // Reached only if parse returned. An exception other than FormatError is not caught here
        // and fails the test as well.
        FAIL() << "parsed a broken image";
    } catch (const FormatError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
}

// Several values are picked so that a 32-bit sum would wrap back into range. Directory 2, for one,
// ends at 0x3000 + 0xfffff000, which wraps to 0x2000, inside the image.
INSTANTIATE_TEST_SUITE_P(
    PeImage, BrokenHeaders,
    ::testing::Values(
        BrokenCase{"truncated", [] { return std::vector<uint8_t>(40, 'M'); }, "shorter than a DOS header"},
        BrokenCase{"truncated_after_dos_header",
                   [] {
                       auto f = valid_fixture().build();
                       // Keeps the signature at 0x80 but only 12 of the 20 bytes of the COFF
                       // header that starts at 0x84.
                       f.resize(0x90);
                       return f;
                   },
                   "COFF header at offset 0x00000084"},
        BrokenCase{"not_mz",
                   [] {
                       auto f = valid_fixture().build();
                       f[0] = 'Z';
                       return f;
                   },
                   "e_magic"},
        BrokenCase{"lfanew_past_end",
                   [] {
                       auto f = valid_fixture().build();
                       // Far past the file when taken as unsigned, -16 when taken as signed;
                       // neither may be followed.
                       testing::poke32(f, offsetof(IMAGE_DOS_HEADER, e_lfanew), 0xfffffff0);
                       return f;
                   },
                   "PE signature"},
        BrokenCase{"wrong_machine", [] { return built([](PeFixture& p) { p.machine = 0x8664; }); },
                   "Machine at offset 0x00000084 is 0x00008664"},
        BrokenCase{"not_a_dll", [] { return built([](PeFixture& p) { p.characteristics = 0x0102; }); },
                   "not an executable DLL"},
        BrokenCase{"pe32_plus", [] { return built([](PeFixture& p) { p.magic = 0x020b; }); }, "expected 0x0000010b"},
        BrokenCase{"too_many_directories", [] { return built([](PeFixture& p) { p.directory_count = 17; }); },
                   "NumberOfRvaAndSizes"},
        BrokenCase{"image_past_address_space",
                   [] {
                       return built([](PeFixture& p) {
                           // 0xffff0000 + 0x20000 is 0x100010000, beyond the 32-bit address space.
                           // A non-zero size_of_image replaces the computed one.
                           p.image_base = 0xffff0000;
                           p.size_of_image = 0x20000;
                       });
                   },
                   "SizeOfImage"},
        BrokenCase{"directory_past_image", [] { return built([](PeFixture& p) { p.dirs[2] = {0x3000, 0xfffff000}; }); },
                   "data directory 2"},
        BrokenCase{"section_past_file",
                   [] { return built([](PeFixture& p) { p.sections[1].raw_offset = 0x7fff0000; }); },
                   "runs past the end of the file"},
        BrokenCase{"section_size_overflows",
                   [] {
                       return built([](PeFixture& p) {
                           // 0x400 + 0xfffffe00 wraps to 0x200 in 32 bits, which would look like
                           // an end inside the file.
                           p.sections[1].raw_offset = 0x400;
                           p.sections[1].raw_size = 0xfffffe00;
                       });
                   },
                   "runs past the end of the file"},
        BrokenCase{"sections_overlap",
                   [] { return built([](PeFixture& p) { p.sections[2].rva = kExports; p.dirs[5] = {}; }); },
                   "overlaps section '.edata'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PeImage, RvaLookupsAreBoundsCheckedWithoutWrapping) {
    PeImage image = parse(valid_fixture());
    // The end wraps to 0x10 in 32 bits.
    EXPECT_THROW(image.rva_to_offset(0xfffffff0, 0x20, "probe"), FormatError);
    // Here the end wraps to 0x10ff, just below the start.
    EXPECT_THROW(image.rva_to_offset(kText + 0x100, 0xffffffff, "probe"), FormatError);
    EXPECT_THROW(image.rva_to_offset(0x9000, 1, "probe"), FormatError);  // in no section
}

// Each pair: a read that ends on the last byte passes, the same read one byte further
// fails; a zero-length read at the end passes, one past the end fails.
TEST(ByteView, ReadsUpToTheLastByteAndNotOneFurther) {
    const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8};
    const ByteView view(bytes);
    struct Case {
        const char* name;
        std::function<void()> read;
        bool passes;
    };
    const Case cases[] = {
        {"word ending on the last byte", [&] { EXPECT_EQ(view.read<uint32_t>(4, "w"), 0x08070605u); }, true},
        {"word one byte further", [&] { view.read<uint32_t>(5, "w"); }, false},
        {"last byte", [&] { EXPECT_EQ(view.read<uint8_t>(7, "b"), 8); }, true},
        {"byte past the end", [&] { view.read<uint8_t>(8, "b"); }, false},
        {"whole view", [&] { EXPECT_EQ(view.slice(0, 8, "s").size(), 8u); }, true},
        {"one byte more than the view", [&] { view.slice(0, 9, "s"); }, false},
        {"zero bytes at the end", [&] { EXPECT_TRUE(view.slice(8, 0, "s").empty()); }, true},
        {"zero bytes one past the end", [&] { view.slice(9, 0, "s"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A wrong value is reported by the EXPECT inside the closure; this line checks only
        // whether the read throws.
        if (c.passes) EXPECT_NO_THROW(c.read());
        else EXPECT_THROW(c.read(), FormatError);
    }
    // contains() draws the same line as slice() but answers with a bool instead of throwing.
    EXPECT_TRUE(view.contains(8, 0));
    EXPECT_FALSE(view.contains(9, 0));
}

// The same pair on the section reader: in every section of every built module, a read
// that ends on the section's last stored byte passes, and one byte further is refused.
TEST(PeImage, SectionReadsEndOnTheLastStoredByte) {
    for (const char* name : test::kModuleNames) {
        // GTEST_SKIP returns from the test, so the first module not built ends the whole loop.
        if (!test::module_built(name)) GTEST_SKIP() << test::module_path(name) << " not built";
        const PeImage image = PeImage::read_file(test::module_path(name));
        for (const Section& s : image.sections) {
            SCOPED_TRACE(std::string(name) + " " + s.name);
            // File padding can make the raw size larger than the mapped size, and zero-filled data
            // can make it smaller. Only bytes within both are stored and mapped: raw 0x200 with
            // mapped 0x123 gives 0x123.
            const uint32_t stored = std::min(s.raw_size, s.mapped_size());
            // Keeps the subtraction of 4 below from wrapping.
            ASSERT_GE(stored, 4u);
            const uint32_t last_word = s.virtual_address + stored - 4;
            EXPECT_EQ(image.rva_to_offset(last_word, 4, "probe"), uint64_t(s.raw_offset) + stored - 4);
            EXPECT_EQ(image.bytes_at_rva(last_word, 4, "probe").size(), 4u);
            // Three of the four bytes are still stored; the last one is not.
            EXPECT_THROW(image.rva_to_offset(last_word + 1, 4, "probe"), FormatError);
            EXPECT_THROW(image.read_at_rva<uint32_t>(last_word + 1, "probe"), FormatError);
        }
    }
}

// Parsing happens inside the callback too, so the message part has to be specific enough to tell
// which check refused. FAIL returns from this helper only, and the calling test goes on to its
// next case.
void expect_error(const std::function<void()>& f, const std::string& part) {
    try {
        f();
        FAIL() << "no error, expected one mentioning: " << part;
    } catch (const HostError& e) {
        EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
    }
}

TEST(PeDirectories, RefuseForwardersUnterminatedNamesAndImports) {
    // A forwarder: the export's RVA points into the export directory itself.
    PeFixture forwarder = valid_fixture();
    forwarder.sections[1].data = testing::export_directory(kExports, "F.gau", {{"Linkage", kExports + 8}});
    // The directory now spans all of its data, so 0x2008 falls inside it.
    forwarder.dirs[0] = {kExports, uint32_t(forwarder.sections[1].data.size())};
    expect_error([&] { read_exports(parse(forwarder)); }, "forwarder");

    // The export name runs to the end of the section's stored bytes with no nul.
    PeFixture unterminated = valid_fixture();
    auto& data = unterminated.sections[1].data;
    data.pop_back();  // drop the last name's nul, then fill the file-aligned rest
    // 0x200 is the file alignment, so no zero padding follows that could end the name by accident.
    data.resize(0x200, 'x');
    unterminated.sections[1].virtual_size = 0x200;
    expect_error([&] { read_exports(parse(unterminated)); }, "no terminating nul");

    PeFixture imports = valid_fixture();
    imports.sections.push_back({".idata", 0x4000, testing::import_directory(0x4000, "KERNEL32.dll", "GetTickCount")});
    // Room for two 20-byte descriptors: the import and the null one that ends the list.
    imports.dirs[1] = {0x4000, 40};
    expect_error([&] { require_no_imports(parse(imports)); }, "module imports 'GetTickCount' from 'KERNEL32.dll'");
}

TEST(PeDirectories, RefuseUnsupportedOrOversizedRelocationBlocks) {
    PeFixture dir64 = valid_fixture();
    // Overwrites the first entry, right after the 8-byte block header; the offset stays 1 and only
    // the type changes.
    testing::poke(dir64.sections[2].data, sizeof(IMAGE_BASE_RELOCATION), uint16_t(0xa001));  // type 10 (DIR64)
    expect_error([&] { read_relocations(parse(dir64)); }, "has type 10");

    PeFixture oversized = valid_fixture();
    testing::poke32(oversized.sections[2].data, offsetof(IMAGE_BASE_RELOCATION, SizeOfBlock), 0x100);  // longer than the directory
    expect_error([&] { read_relocations(parse(oversized)); }, "block size 0x00000100");

    PeFixture past_image = valid_fixture();
    // Moves the block to the image's last page, which ends at 0x4000. The word at 0x3ffe would end
    // at 0x4002.
    testing::poke32(past_image.sections[2].data, offsetof(IMAGE_BASE_RELOCATION, VirtualAddress), 0x3000);
    // HIGHLOW at 0x3ffe: its word ends past SizeOfImage.
    testing::poke(past_image.sections[2].data, sizeof(IMAGE_BASE_RELOCATION), uint16_t(IMAGE_REL_BASED_HIGHLOW << 12 | 0xffe));
    expect_error([&] { read_relocations(parse(past_image)); }, "runs past SizeOfImage");
}

}  // namespace
}  // namespace qel::host
