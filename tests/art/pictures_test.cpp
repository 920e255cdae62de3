// Every picture in the list: the names and sizes the resource scripts expect, the palette
// rule on the real paintings, the same bytes on every run, and the paint tool's output.
#include "art/bitmap_file.h"
#include "tests/art/picture_probe.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace qel::art {
namespace {

// Checks just the six names in this table, so a picture added to the list goes unchecked here
// until it gets a row.
TEST(Pictures, TheModulesPicturesAreListedWithTheirSizes) {
    const struct {
        const char* name;
        int width, height;
    } expected[] = {
        {"volts_warn_background.bmp", 63, 107}, {"volts_warn_lamp.bmp", 48, 48},
        {"oil_warn_background.bmp", 63, 107},   {"oil_warn_lamp.bmp", 48, 48},
        {"long_needle.bmp", 130, 11},           {"short_needle.bmp", 69, 11},
    };
    for (const auto& e : expected) {
        const Picture* p = find_picture(e.name);
        // Stops the whole test at a missing name, because the next two lines read through p.
        ASSERT_NE(p, nullptr) << e.name;
        EXPECT_EQ(p->width, e.width) << e.name;
        EXPECT_EQ(p->height, e.height) << e.name;
    }
}

// Ties index 0 to pure black in both directions: palette entry 0 is black, no other entry is, and
// a pixel has index 0 exactly when it was painted {0, 0, 0}.
TEST(Pictures, BlackIsTransparentOnlyWherePaintedBlack) {
    for (const Picture* p = all_pictures; p->file_name != nullptr; ++p) {
        SCOPED_TRACE(p->file_name);
        cairo_surface_t* surface = paint_to_surface(*p);
        const std::vector<Rgb> pixels = surface_pixels(surface);
        cairo_surface_destroy(surface);
        const IndexedImage image = reduce_to_palette(pixels, p->width, p->height);
        EXPECT_EQ(image.palette[0], (Rgb{0, 0, 0}));
        for (int i = 1; i < 256; ++i) EXPECT_FALSE(image.palette[i] == (Rgb{0, 0, 0})) << "entry " << i;
        size_t wrong = 0;
        // Counts the pixels where the two answers differ, such as one painted {1, 1, 1} but given
        // index 0, or a black one given index 7. The sum gives one message per picture instead of
        // one per pixel.
        for (size_t i = 0; i < pixels.size(); ++i)
            wrong += (image.indices[i] == 0) != (pixels[i] == Rgb{0, 0, 0});
        EXPECT_EQ(wrong, 0u);
    }
}

TEST(Pictures, PaintingTwiceGivesTheSameBytes) {
    for (const Picture* p = all_pictures; p->file_name != nullptr; ++p)
        EXPECT_EQ(encode_bitmap_file(paint_indexed(*p)), encode_bitmap_file(paint_indexed(*p))) << p->file_name;
}

// Gives an empty vector for a file that cannot be opened, so a missing output shows up as unequal
// bytes. Stream-buffer iterators keep whitespace bytes, which formatted reading would skip.
std::vector<uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PaintTool, WritesEveryPictureAndRefusesBadArguments) {
    // A folder of this process's own: two suites at once must not paint into one.
    const test::ScratchFolder scratch("qel_paint_tool_test");
    const std::filesystem::path out = scratch.path() / "pictures";
    const std::string tool = QEL_PAINT_TOOL;
    ASSERT_EQ(std::system((tool + " --out-dir " + out.string() + " --png").c_str()), 0);
    for (const Picture* p = all_pictures; p->file_name != nullptr; ++p) {
        EXPECT_EQ(read_bytes(out / p->file_name), encode_bitmap_file(painted(p->file_name))) << p->file_name;
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(out / p->file_name).replace_extension(".png")));
    }
    EXPECT_NE(std::system((tool + " 2>/dev/null").c_str()), 0) << "--out-dir is required";
    EXPECT_NE(std::system((tool + " --out-dir " + out.string() + " --only nothing.bmp 2>/dev/null").c_str()), 0);
    EXPECT_NE(std::system((tool + " --out-dir /proc/version/x 2>/dev/null").c_str()), 0) << "unwritable folder";
}

}  // namespace
}  // namespace qel::art
