// The palette rule: index 0 is exact black and marks exactly the transparent pixels; every
// other entry is opaque and never black; small pictures keep their colours exactly.
#include "tests/art/picture_probe.h"

#include <gtest/gtest.h>

#include <set>

namespace qel::art {
namespace {

constexpr Rgb black{0, 0, 0};

void expect_black_only_at_index_zero(const IndexedImage& image, const std::vector<Rgb>& pixels) {
    EXPECT_EQ(image.palette[0], black);
    for (int i = 1; i < 256; ++i) EXPECT_FALSE(image.palette[i] == black) << "entry " << i;
    for (size_t i = 0; i < pixels.size(); ++i)
        ASSERT_EQ(image.indices[i] == 0, pixels[i] == black)
            << "pixel " << i << " painted " << pixels[i] << " got index " << int(image.indices[i]);
}

TEST(Palette, FewColoursAreKeptExactlyAndNearBlackStaysOpaque) {
    const std::vector<Rgb> pixels = {
        black, {0, 0, 1}, {8, 8, 8}, {1, 0, 0}, {231, 231, 0},
        black, {0, 0, 1}, {33, 33, 33}, {255, 255, 255}, {0, 1, 0},
    };
    const IndexedImage image = reduce_to_palette(pixels, 5, 2);
    expect_black_only_at_index_zero(image, pixels);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(image.colour_at(x, y), pixels[y * 5 + x]) << x << "," << y;
    EXPECT_EQ(image.index_at(1, 0), image.index_at(1, 1)) << "one colour, one entry";
}

TEST(Palette, AllTransparentPictureStillHasNoBlackOpaqueEntries) {
    const std::vector<Rgb> pixels(12, black);
    const IndexedImage image = reduce_to_palette(pixels, 4, 3);
    expect_black_only_at_index_zero(image, pixels);
}

// 4096 distinct colours over a flat face with a black surround: too many to keep.
std::vector<Rgb> rich_picture(int width, int height) {
    std::vector<Rgb> pixels(size_t(width) * height, Rgb{33, 33, 33});
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            Rgb& p = pixels[size_t(y) * width + x];
            if (x < 4) p = black;
            else if (y < 64 && x >= 16 && x < 80) {
                const int i = y * 64 + (x - 16);
                p = Rgb{uint8_t((i & 15) * 17), uint8_t((i >> 4 & 15) * 17), uint8_t((i >> 8) * 17)};
            }
        }
    return pixels;
}

TEST(Palette, RichPicturesAreQuantisedKeepingBlackAndTheMainColours) {
    const int width = 96, height = 96;
    const std::vector<Rgb> pixels = rich_picture(width, height);
    const IndexedImage image = reduce_to_palette(pixels, width, height);
    expect_black_only_at_index_zero(image, pixels);
    EXPECT_EQ(image.colour_at(90, 90), (Rgb{33, 33, 33})) << "the flat face colour stays exact";
    // Pure white and the other corners of the cube are rare here; still, every colour must
    // land on a close entry: 16 levels per channel over 254 free entries leave well under 40.
    int worst = 0;
    for (size_t i = 0; i < pixels.size(); ++i) {
        const Rgb a = pixels[i], b = image.palette[image.indices[i]];
        const int d = std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
        worst = std::max(worst, d);
    }
    EXPECT_LT(worst, 80);
    std::set<int> used(image.indices.begin(), image.indices.end());
    EXPECT_GT(used.size(), 200u) << "the palette is put to use";
}

TEST(Palette, ReductionIsDeterministic) {
    const std::vector<Rgb> pixels = rich_picture(96, 96);
    const IndexedImage a = reduce_to_palette(pixels, 96, 96);
    const IndexedImage b = reduce_to_palette(pixels, 96, 96);
    EXPECT_EQ(a.indices, b.indices);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(a.palette[i], b.palette[i]) << "entry " << i;
}

TEST(Palette, DarkColoursNeverTurnIntoTransparency) {
    // Hundreds of nearly-black colours: averaging them must not produce an opaque black.
    std::vector<Rgb> pixels;
    for (int r = 0; r < 8; ++r)
        for (int g = 0; g < 8; ++g)
            for (int b = 0; b < 8; ++b) pixels.push_back(Rgb{uint8_t(r), uint8_t(g), uint8_t(b)});
    const IndexedImage image = reduce_to_palette(pixels, 64, 8);
    expect_black_only_at_index_zero(image, pixels);
}

TEST(Palette, RefusesPixelCountsThatDoNotMatchTheSize) {
    EXPECT_THROW(reduce_to_palette(std::vector<Rgb>(11), 4, 3), std::invalid_argument);
    EXPECT_THROW(reduce_to_palette({}, 0, 0), std::invalid_argument);
}

}  // namespace
}  // namespace qel::art
