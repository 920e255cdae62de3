// The bitmap file layout: what the resource compiler and the host's bitmap loader expect.
#include "art/bitmap_file.h"

#include <gtest/gtest.h>

namespace qel::art {
namespace {

// Builds the value low byte first whatever the byte order of the machine running the test: 40, 0,
// 0, 0 reads as 40. Each byte is widened before its shift, so a high byte of 128 or more cannot
// overflow a signed int. The caller keeps at + 3 inside the vector.
uint32_t read32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t read16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// 5 x 3: rows of 5 index bytes padded to 8; every pixel a different index.
IndexedImage five_by_three() {
    IndexedImage image;
    image.width = 5;
    image.height = 3;
    // The three channels differ in nearly every entry, so a swapped order shows: entry 10 is red
    // 10, green 245, blue 5.
    for (int i = 0; i < 256; ++i) image.palette[i] = Rgb{uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)};
    // The formula would make entry 0 pure green, while the palette test expects black there.
    image.palette[0] = {0, 0, 0};
    // The indices run from 10 to 24, so no pixel can be mistaken for a zero padding byte.
    for (int i = 0; i < 15; ++i) image.indices.push_back(uint8_t(10 + i));
    return image;
}

TEST(BitmapFile, HeadersDescribeAnUncompressed8BitBottomUpPicture) {
    const std::vector<uint8_t> file = encode_bitmap_file(five_by_three());
    const size_t dib = 14;
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(read32(file, 2), file.size());
    EXPECT_EQ(read32(file, 10), 14u + 40u + 1024u);  // pixels follow the palette
    EXPECT_EQ(read32(file, dib + 0), 40u);           // biSize
    // Read as signed because a negative height would mean rows stored from the top.
    EXPECT_EQ(int32_t(read32(file, dib + 4)), 5);    // width
    EXPECT_EQ(int32_t(read32(file, dib + 8)), 3);    // height, positive: bottom row first
    EXPECT_EQ(read16(file, dib + 12), 1);            // planes
    EXPECT_EQ(read16(file, dib + 14), 8);            // bits per pixel
    EXPECT_EQ(read32(file, dib + 16), 0u);           // compression
    EXPECT_EQ(read32(file, dib + 20), 8u * 3u);      // image size: padded rows x height
    EXPECT_EQ(read32(file, dib + 24), 0u);           // resolution
    EXPECT_EQ(read32(file, dib + 28), 0u);
    EXPECT_EQ(read32(file, dib + 32), 256u);  // colours used
    EXPECT_EQ(read32(file, dib + 36), 256u);  // colours important
    EXPECT_EQ(file.size(), 14u + 40u + 1024u + 24u);
}

TEST(BitmapFile, PaletteIsBlueGreenRedZeroWithBlackFirst) {
    const IndexedImage image = five_by_three();
    const std::vector<uint8_t> file = encode_bitmap_file(image);
    const size_t palette = 14 + 40;
    EXPECT_EQ(read32(file, palette), 0u);
    for (int i = 0; i < 256; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(file[palette + 4 * i + 0], image.palette[i].b);
        EXPECT_EQ(file[palette + 4 * i + 1], image.palette[i].g);
        EXPECT_EQ(file[palette + 4 * i + 2], image.palette[i].r);
        EXPECT_EQ(file[palette + 4 * i + 3], 0);
    }
}

TEST(BitmapFile, RowsRunBottomUpAndArePaddedWithZeros) {
    const IndexedImage image = five_by_three();
    const std::vector<uint8_t> file = encode_bitmap_file(image);
    const size_t pixels = 14 + 40 + 1024;
    for (int stored = 0; stored < 3; ++stored) {
        // The first stored row is y = 2, the bottom one, and the last is y = 0.
        const int y = 2 - stored;
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(file[pixels + stored * 8 + x], image.index_at(x, y)) << "x " << x << " y " << y;
        for (int pad = 5; pad < 8; ++pad) EXPECT_EQ(file[pixels + stored * 8 + pad], 0) << "row " << y;
    }
}

TEST(BitmapFile, RowLengthsOfThePictureWidths) {
    // Rows round up to a multiple of four bytes: 63 takes one padding byte, 69 three and 302 two,
    // while 48 takes none.
    const struct {
        int width;
        size_t row_bytes;
    } cases[] = {{63, 64}, {69, 72}, {130, 132}, {302, 304}, {48, 48}, {1, 4}};
    for (const auto& c : cases) {
        IndexedImage image;
        image.width = c.width;
        image.height = 2;
        // A non-zero fill lets the last byte of a row tell a pixel (7) from padding (0).
        image.indices.assign(size_t(c.width) * 2, 7);
        const std::vector<uint8_t> file = encode_bitmap_file(image);
        EXPECT_EQ(file.size(), bitmap_pixels_offset + 2 * c.row_bytes) << "width " << c.width;
        // This byte ends the first stored row. Only a width that is already a multiple of four has
        // a pixel there.
        EXPECT_EQ(file[bitmap_pixels_offset + c.row_bytes - 1], c.row_bytes == size_t(c.width) ? 7 : 0)
            << "width " << c.width;
    }
}

TEST(BitmapFile, RefusesIndicesThatDoNotFillThePicture) {
    IndexedImage image = five_by_three();
    // Fourteen indices are left for fifteen pixels. With the width then set to 0, the picture has
    // no pixels at all and must be refused too.
    image.indices.pop_back();
    EXPECT_THROW(encode_bitmap_file(image), std::invalid_argument);
    image.width = 0;
    EXPECT_THROW(encode_bitmap_file(image), std::invalid_argument);
}

}  // namespace
}  // namespace qel::art
