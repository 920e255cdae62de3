// Tests of the figures program's own parts: the panel composition the throughput figures
// draw into, the median the start-up figure reports, and the table layout.
#include <gtest/gtest.h>

#include <sstream>

#include "bench/panel.h"
#include "bench/startup.h"
#include "bench/table.h"

namespace qel::bench {
namespace {

using qel::host::Raster;

Raster filled(int width, int height, uint8_t tag) {
    Raster r{width, height, {}};
    r.rgba.resize(size_t(width) * height * 4);
    for (size_t i = 0; i < r.rgba.size(); i += 4) {
        r.rgba[i] = tag;
        r.rgba[i + 1] = uint8_t(i / 4);  // each pixel of a gauge differs from its neighbours
        r.rgba[i + 3] = 255;
    }
    return r;
}

TEST(ComposeSideBySide, PlacesGaugesLeftToRightTopAlignedAndLeavesTheRestTransparent) {
    // Different widths and heights, so a wrong stride or offset shows at once. The panel
    // is reused from a frame that covered it all, so stale pixels would show too.
    const Raster gauges[] = {filled(2, 3, 1), filled(1, 1, 2), filled(3, 2, 3)};
    const Raster previous[] = {filled(6, 3, 9)};
    Raster panel;
    compose_side_by_side(previous, panel);
    compose_side_by_side(gauges, panel);
    ASSERT_EQ(panel.width, 6);
    ASSERT_EQ(panel.height, 3);
    ASSERT_EQ(panel.rgba.size(), 6u * 3 * 4);

    int left = 0;
    for (const Raster& g : gauges) {
        for (int y = 0; y < panel.height; ++y)
            for (int x = 0; x < g.width; ++x) {
                const uint8_t* got = panel.at(left + x, y);
                if (y < g.height) {
                    const uint8_t* want = g.at(x, y);
                    EXPECT_TRUE(std::equal(want, want + 4, got)) << "gauge pixel (" << x << ", " << y << ") at x " << left;
                } else {
                    EXPECT_EQ(got[3], 0) << "below a shorter gauge at (" << left + x << ", " << y << ")";
                }
            }
        left += g.width;
    }
}

// A premultiplied canvas with rows wider than the gauge, as cairo may pad them: the
// padding holds a marker that must never reach the panel.
struct PaddedCanvas {
    int width, height;
    std::vector<uint32_t> words;
    PaddedCanvas(int w, int h, uint32_t tag) : width(w), height(h), words(size_t(w + 2) * h, 0xdeadbeefu) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) words[size_t(y) * (w + 2) + x] = 0xff000000u | tag << 16 | uint32_t(y * w + x);
    }
    host::CanvasView view() const {
        return {width, height, (width + 2) * 4, reinterpret_cast<const unsigned char*>(words.data())};
    }
};

TEST(ComposeSideBySide, PlacesPremultipliedCanvasesByTheirStrideAndClearsBelowShorterOnes) {
    const PaddedCanvas canvases[] = {{2, 3, 1}, {1, 1, 2}, {3, 2, 3}};
    const PaddedCanvas previous(6, 3, 9);
    const host::CanvasView before[] = {previous.view()};
    const host::CanvasView gauges[] = {canvases[0].view(), canvases[1].view(), canvases[2].view()};
    PanelSurface panel;
    compose_side_by_side(before, panel);
    compose_side_by_side(gauges, panel);
    ASSERT_EQ(panel.width, 6);
    ASSERT_EQ(panel.height, 3);
    ASSERT_EQ(panel.argb.size(), 6u * 3);

    int left = 0;
    for (const host::CanvasView& g : gauges) {
        for (int y = 0; y < panel.height; ++y)
            for (int x = 0; x < g.width; ++x)
                EXPECT_EQ(panel.at(left + x, y), y < g.height ? g.row(y)[x] : 0u)
                    << "gauge pixel (" << x << ", " << y << ") at x " << left;
        left += g.width;
    }
}

TEST(UpdateSideBySide, CopiesOnlyTheChangedBoxesOnceTheSizesAreKnown) {
    PaddedCanvas a(2, 3, 1), b(3, 2, 3);
    const std::vector<host::PixelBox> none, one_pixel = {{1, 0, 2, 1}}, all_of_b = {{0, 0, 3, 2}};
    PanelSurface panel;
    update_side_by_side(std::vector<ChangedCanvas>{{a.view(), &none}, {b.view(), &none}}, panel);
    ASSERT_EQ(panel.width, 5);
    EXPECT_EQ(panel.at(3, 1), b.view().row(1)[1]) << "a new panel is composed whole";
    EXPECT_EQ(panel.at(3, 2), 0u);

    const uint32_t before = panel.at(1, 0);
    a.words[1] = 0xff00ff00u, a.words[a.width + 2] = 0xff0000ffu;  // (1, 0) changed and said so; (0, 1) not said
    b.words[0] = 0xffffffffu;
    update_side_by_side(std::vector<ChangedCanvas>{{a.view(), &one_pixel}, {b.view(), &all_of_b}}, panel);
    EXPECT_NE(panel.at(1, 0), before);
    EXPECT_EQ(panel.at(1, 0), 0xff00ff00u);
    EXPECT_NE(panel.at(0, 1), 0xff0000ffu) << "a box not reported changed is left as it was";
    EXPECT_EQ(panel.at(2, 0), 0xffffffffu);
}

TEST(Median, MiddleValueOrMeanOfTheTwoMiddleOnes) {
    struct Case {
        std::vector<double> values;
        double median;
    } cases[] = {{{5}, 5}, {{3, 1, 2}, 2}, {{4, 1, 3, 2}, 2.5}, {{9, 1, 1, 1, 8}, 1}};
    for (const Case& c : cases) EXPECT_EQ(median(c.values), c.median);
    EXPECT_THROW(median({}), std::invalid_argument);
}

TEST(Table, AlignsColumnsAndRefusesRowsOfTheWrongWidth) {
    Table t({"module", "bytes"});
    t.add({"Qel_Volts_Warn", "7"});
    t.add({"x", "123456789"});
    EXPECT_THROW(t.add({"only one"}), std::invalid_argument);

    std::istringstream lines(t.markdown());
    std::string line;
    std::vector<std::string> all;
    while (std::getline(lines, line)) all.push_back(line);
    ASSERT_EQ(all.size(), 4u);  // header, rule, two rows
    for (const std::string& l : all) {
        EXPECT_EQ(l.size(), all[0].size()) << l;
        EXPECT_EQ(l.find('|', 1), all[0].find('|', 1)) << l;
    }
    EXPECT_NE(all[2].find("| Qel_Volts_Warn | 7         |"), std::string::npos) << all[2];
}

}  // namespace
}  // namespace qel::bench
