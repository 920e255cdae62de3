// Bitmap, resource-tree and version-block decoding on fixtures built here: what a good
// input decodes to, and which broken inputs are refused.
#include <gtest/gtest.h>

#include <functional>

#include "host/format/dib.h"
#include "tests/support/pe_builder.h"
#include "host/format/resources.h"
#include "host/format/version_block.h"

namespace qel::host {
namespace {

using testing::poke32;
using testing::put16;
using testing::put32;

// 3 x 2 pixels. Palette: 0 black, 1 red, 2 near-black (1, 1, 1). Top row 1 0 2,
// bottom row 2 1 0; stored bottom row first, rows padded to 4 bytes with 0xee.
std::vector<uint8_t> small_dib() {
    // The puts follow the field order of the 40-byte bitmap header, so each field lands at its
    // standard offset. The broken cases below overwrite fields by those offsets, so adding or
    // reordering a put here would make them hit the wrong field.
    std::vector<uint8_t> d;
    put32(d, 40);
    put32(d, 3);
    put32(d, 2);
    put16(d, 1);
    put16(d, 8);
    put32(d, 0);
    // The image size counts padded rows: 3 one-byte pixels round up to 4 bytes, times 2 rows gives
    // 8.
    put32(d, 8);
    put32(d, 2835);
    put32(d, 2835);
    // Zero colours used means the full 256 entries for 8 bits a pixel, hence the 1024 palette
    // bytes that follow.
    put32(d, 0);
    put32(d, 0);
    std::vector<uint8_t> palette(1024, 0);
    // A palette entry is stored as blue, green, red and a reserved byte, so red of entry 1 is byte
    // 4 * 1 + 2 = 6.
    palette[4 * 1 + 2] = 255;                                   // red
    palette[4 * 2 + 0] = palette[4 * 2 + 1] = palette[4 * 2 + 2] = 1;  // near black
    d.insert(d.end(), palette.begin(), palette.end());
    for (uint8_t b : {2, 1, 0, 0xee, 1, 0, 2, 0xee}) d.push_back(b);
    return d;
}

TEST(Dib, DecodesBottomUpWithExactBlackTransparent) {
    DecodedBitmap bmp = decode_dib(small_dib());
    EXPECT_EQ(bmp.width, 3);
    EXPECT_EQ(bmp.height, 2);
    EXPECT_EQ(bmp.row_bytes, 4u);
    // The decoded indices are top row first and without padding, the reverse of the stored row
    // order; the padding bytes are kept apart.
    EXPECT_EQ(bmp.indices, (std::vector<uint8_t>{1, 0, 2, 2, 1, 0}));
    EXPECT_EQ(bmp.row_padding, (std::vector<uint8_t>{0xee, 0xee}));
    const uint8_t* red = bmp.rgba_at(0, 0);
    EXPECT_EQ(std::vector<uint8_t>(red, red + 4), (std::vector<uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(bmp.rgba_at(1, 0)[3], 0);    // exact black: transparent
    EXPECT_EQ(bmp.rgba_at(2, 0)[3], 255);  // near black: shows
}

// One way to break the good bitmap: the value is written at the byte offset, and the message is
// text the error must contain. An offset of SIZE_MAX shortens the data instead, and the value is
// then unused.
struct DibCase {
    const char* name;
    size_t offset;
    uint32_t value;
    const char* message;
};

class BrokenDib : public ::testing::TestWithParam<DibCase> {};

TEST_P(BrokenDib, IsRefusedNamingTheField) {
    std::vector<uint8_t> d = small_dib();
    // Cutting at 40 + 512 bytes leaves 128 of the 256 palette entries. Offsets 12 and 14 hold
    // neighbouring 16-bit fields, so only two bytes are written there: a 32-bit write at 12 would
    // also change the bit count, and the refusal might then name the wrong field.
    if (GetParam().offset == SIZE_MAX)
        d.resize(40 + 512);  // palette cut short
    else if (GetParam().offset == 12 || GetParam().offset == 14)
        std::memcpy(&d[GetParam().offset], &GetParam().value, 2);
    else
        poke32(d, GetParam().offset, GetParam().value);
    // The exception is caught by hand because its text is checked too: a refusal for some other
    // reason must not pass.
    try {
        decode_dib(d);
        FAIL() << "decoded a broken bitmap";
    } catch (const FormatError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
}

// A height of -2 asks for rows stored top first. The image size of 6 is 3 * 2 without row padding,
// where 4 * 2 = 8 is expected.
INSTANTIATE_TEST_SUITE_P(Dib, BrokenDib,
                         ::testing::Values(DibCase{"header_size", 0, 12, "biSize"},
                                           DibCase{"top_down", 8, uint32_t(-2), "biHeight"},
                                           DibCase{"huge_width", 4, 0x7fffffff, "biWidth"},
                                           DibCase{"planes", 12, 2, "biPlanes"},
                                           DibCase{"four_bits", 14, 4, "biBitCount"},
                                           DibCase{"rle8", 16, 1, "biCompression"},
                                           DibCase{"image_size", 20, 6, "biSizeImage at offset 20 is 6, expected 8"},
                                           DibCase{"sixteen_colours", 32, 16, "biClrUsed"},
                                           DibCase{"short_palette", SIZE_MAX, 0, "palette"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A resource section at RVA 0x4000: root -> type 2 -> id 4096 -> language 1033 -> data.
// Each directory holds one id entry; the data entry at 0x48 points at 4 bytes at 0x60.
constexpr uint32_t kRsrc = 0x4000;
// A directory header of 16 bytes and one entry of 8 make 0x18 bytes, so the three directories
// start at 0x00, 0x18 and 0x30 and end at 0x48, where the 16-byte data entry begins.
constexpr uint32_t kDataEntry = 0x48, kData = 0x60;
// The OffsetToData word of the one entry of the directory at `directory`.
constexpr uint32_t entry_target(uint32_t directory) {
    // For the directory at 0x18 this is 0x18 + 16 + 4 = 0x2c, the second word of its entry.
    return directory + sizeof(IMAGE_RESOURCE_DIRECTORY) + offsetof(IMAGE_RESOURCE_DIRECTORY_ENTRY, OffsetToData);
}
std::vector<uint8_t> resource_section() {
    std::vector<uint8_t> s(0x100, 0);
    auto directory = [&](uint32_t at, uint32_t key, uint32_t target) {
        IMAGE_RESOURCE_DIRECTORY header{};
        header.NumberOfIdEntries = 1;
        testing::poke(s, at, header);
        testing::poke(s, at + sizeof header, IMAGE_RESOURCE_DIRECTORY_ENTRY{key, target});
    };
    // The high bit of a target says that it is another directory, and the rest is an offset from
    // the start of the section. The language level leaves the bit clear, so its target is the data
    // entry.
    directory(0x00, RT_BITMAP, IMAGE_RESOURCE_DATA_IS_DIRECTORY | 0x18);
    directory(0x18, 4096, IMAGE_RESOURCE_DATA_IS_DIRECTORY | 0x30);
    directory(0x30, LANG_EN_US, kDataEntry);
    // Unlike the directory targets, the data entry holds an RVA, so the section's own address is
    // added: 0x4000 + 0x60 = 0x4060.
    testing::poke(s, kDataEntry, IMAGE_RESOURCE_DATA_ENTRY{kRsrc + kData, 4, 0, 0});
    poke32(s, kData, 0x11223344);
    return s;
}

// Wraps the section in a minimal PE file and parses it, so the tests reach the resources through
// the image's data directory. The directory size follows the section, 0x100 bytes here.
PeImage image_with_resources(const std::vector<uint8_t>& section) {
    testing::PeFixture pe;
    pe.sections.push_back({".rsrc", kRsrc, section});
    pe.dirs[IMAGE_DIRECTORY_ENTRY_RESOURCE] = {kRsrc, uint32_t(section.size())};
    return PeImage::parse(pe.build());
}

TEST(Resources, WalksTheTreeAndFindsByTypeIdLanguage) {
    PeImage image = image_with_resources(resource_section());
    ResourceTable table = read_resources(image);
    ASSERT_EQ(table.entries.size(), 1u);
    const ResourceEntry* found = table.find(RT_BITMAP, 4096, LANG_EN_US);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(ResourceTable::data(image, *found).size(), 4u);
    // 0x11223344 is stored little-endian, so its first byte is 0x44.
    EXPECT_EQ(ResourceTable::data(image, *found)[0], 0x44);
    EXPECT_EQ(table.find(RT_BITMAP, 4096, 1031), nullptr);
}

TEST(Resources, RefusesLoopsAndOffsetsOutsideTheDirectory) {
    // Each call changes a fresh copy of the good section, so one broken field is tested at a time,
    // and the expected text shows which check refused it.
    auto expect_refused = [](std::function<void(std::vector<uint8_t>&)> change, const std::string& part) {
        std::vector<uint8_t> s = resource_section();
        change(s);
        PeImage image = image_with_resources(s);
        try {
            read_resources(image);
            FAIL() << "accepted a broken resource tree";
        } catch (const FormatError& e) {
            EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
        }
    };
    expect_refused([](auto& s) { poke32(s, entry_target(0x18), IMAGE_RESOURCE_DATA_IS_DIRECTORY | 0); }, "reached twice");  // name -> root
    expect_refused([](auto& s) { poke32(s, entry_target(0x18), IMAGE_RESOURCE_DATA_IS_DIRECTORY | 0x7ff0); }, "runs past the end");  // outside
    // The language entry now points back at its own directory, yet the refusal expected is the one
    // for depth: a directory in the place of a data entry would be a fourth level.
    expect_refused([](auto& s) { poke32(s, entry_target(0x30), IMAGE_RESOURCE_DATA_IS_DIRECTORY | 0x30); }, "three directory levels");
    expect_refused([](auto& s) { poke32(s, kDataEntry + offsetof(IMAGE_RESOURCE_DATA_ENTRY, Size), 0x10000); }, "runs past the stored data");
}

TEST(VersionBlock, RefusesNodesLongerThanTheirParent) {
    // VS_VERSIONINFO whose wLength claims more bytes than the resource holds.
    std::vector<uint8_t> block;
    // The block really holds 38 bytes: three 16-bit header words, 15 characters of the key and its
    // terminator, 16 bits each. The claimed 200 therefore runs past the end.
    put16(block, 200);
    put16(block, 0);
    put16(block, 0);
    for (char c : std::string("VS_VERSION_INFO")) put16(block, uint16_t(c));
    put16(block, 0);
    EXPECT_THROW(decode_version_block(block), FormatError);
}

}  // namespace
}  // namespace qel::host
