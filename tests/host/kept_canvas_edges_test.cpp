// Kept canvases where their boxes end: on small pictures of our own, frame after frame, a
// FrameRenderer's kept canvas holds exactly the bytes of a full redraw when a frame at 2x
// follows a frame at 1x that changed the canvas, when a needle turns or slides by less than
// a pixel (its changed boxes end at the turned picture's one-pixel margin, and, scaled, at
// the filter's reach), and when an icon comes and goes at the canvas's edge. And the area
// a turned needle is drawn within holds every pixel its picture reaches: a full redraw
// clips to it too, so only a paint over the whole canvas shows a margin cut short.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/draw/renderer.h"
#include "host/draw/turned_picture.h"

namespace qel::host {
namespace {

constexpr uint32_t kRoot = 1, kNeedle = 2, kIcon = 3;
constexpr int kRootWidth = 96, kRootHeight = 72;

// Opaque pixels of busy colours (so that every resampled pixel tells its sources apart),
// and for the needle and icon a few clear pixels inside: their edges are opaque, so a
// turned needle's fringe reaches the full pixel past its picture.
DecodedBitmap picture(int width, int height, uint32_t seed, bool with_clear) {
    DecodedBitmap b;
    b.width = width, b.height = height;
    b.rgba.resize(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t h = (uint32_t(x) * 73856093u) ^ (uint32_t(y) * 19349663u) ^ (seed * 83492791u);
            h ^= h >> 13, h *= 0x5bd1e995u, h ^= h >> 15;
            uint8_t* p = &b.rgba[(size_t(y) * width + x) * 4];
            const bool clear = with_clear && x > 0 && x < width - 1 && y > 0 && y < height - 1 && (x + y) % 7 == 0;
            p[0] = uint8_t(h), p[1] = uint8_t(h >> 8), p[2] = uint8_t(h >> 16), p[3] = clear ? 0 : 255;
        }
    return b;
}

const std::map<uint32_t, DecodedBitmap>& pictures() {
    static const std::map<uint32_t, DecodedBitmap> all{{kRoot, picture(kRootWidth, kRootHeight, 1, false)},
                                                        {kNeedle, picture(34, 7, 2, true)},
                                                        {kIcon, picture(9, 8, 3, true)}};
    return all;
}

const DecodedBitmap& lookup(uint32_t id) { return pictures().at(id); }

struct Needle {
    double x, y, direction;  // x, y whole pixels; kept double so that cases can step them
};

struct Frame {
    std::vector<Needle> needles;
    bool icon = false;
    PIXPOINT icon_at{0, 0};
    int width = 0;  // 0: 1x
};

DrawList list_of(const Frame& f) {
    DrawList list{.root_bitmap_id = kRoot, .items = {{.element = 100, .bitmap_id = kRoot}}};
    uint32_t element = 200;
    for (const Needle& n : f.needles)
        list.items.push_back({.element = element++, .bitmap_id = kNeedle,
                              .position = {int32_t(n.x), int32_t(n.y)}, .anchor = {3, 3},
                              .rotated = true, .direction = n.direction});
    if (f.icon) list.items.push_back({.element = 300, .bitmap_id = kIcon, .position = f.icon_at, .anchor = {0, 0}});
    return list;
}

bool same_pixels(const CanvasView& a, const CanvasView& b) {
    if (a.width != b.width || a.height != b.height) return false;
    for (int y = 0; y < a.height; ++y)
        if (std::memcmp(a.row(y), b.row(y), size_t(a.width) * 4) != 0) return false;
    return true;
}

struct Case {
    const char* name;
    std::vector<Frame> frames;
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

// A needle turning by `step` degrees a frame from `from`, at each of the widths in turn.
std::vector<Frame> turning(Needle n, double step, int frames, std::vector<int> widths) {
    std::vector<Frame> out;
    for (int w : widths)
        for (int i = 0; i < frames; ++i) out.push_back({.needles = {{n.x, n.y, n.direction + step * i}}, .width = w});
    return out;
}

std::vector<Frame> cases_of_sizes() {
    const Needle a{40, 30, 10}, b{40, 30, 55};
    // 2x, then a change at 1x, then 2x of the same list and of another: the 2x canvas must
    // not be taken as up to date with a 1x canvas that moved on.
    return {{.needles = {a}, .width = 2 * kRootWidth}, {.needles = {b}, .width = 0},
            {.needles = {b}, .width = 2 * kRootWidth}, {.needles = {b}, .width = 0},
            {.needles = {a}, .width = 0},             {.needles = {a}, .width = 2 * kRootWidth},
            {.needles = {a}, .width = kRootWidth * 2 / 3}, {.needles = {b}, .width = 0},
            {.needles = {b}, .width = kRootWidth * 2 / 3}};
}

std::vector<Frame> cases_of_sliding() {
    // One pixel a frame, along and across the blade, in every direction the rows' bands
    // see differently; the needle now and then lies on a band's edge (rows 16, 32, 48).
    std::vector<Frame> out;
    for (int w : {0, 2 * kRootWidth, kRootWidth * 2 / 3, kRootWidth + 13})
        for (double d : {0.0, 45.0, 90.0, 135.0, 200.0, 271.5})
            for (int k = 0; k < 6; ++k) out.push_back({.needles = {{30.0 + k, 13.0 + 3 * k, d}}, .width = w});
    return out;
}

std::vector<Frame> cases_of_icon() {
    // An icon at the canvas's corners and edges, on and off, under a needle that stays.
    std::vector<Frame> out;
    const Needle n{48, 36, 120};
    for (int w : {0, 2 * kRootWidth, 3 * kRootWidth, kRootWidth * 2 / 3, kRootWidth / 2, kRootWidth / 3,
                  kRootWidth * 9 / 10, kRootWidth * 5 / 4})
        for (PIXPOINT at : {PIXPOINT{0, 0}, PIXPOINT{kRootWidth - 9, kRootHeight - 8}, PIXPOINT{kRootWidth - 4, 20},
                            PIXPOINT{-3, kRootHeight - 3}, PIXPOINT{44, 15}}) {
            out.push_back({.needles = {n}, .icon = true, .icon_at = at, .width = w});
            out.push_back({.needles = {n}, .icon = false, .width = w});
        }
    return out;
}

const Case kCases[] = {
    {"scale_after_a_change_at_1x", cases_of_sizes()},
    // Hundredths of a degree: a change of a few edge pixels, its boxes no more than the margin.
    {"turning_a_little_1x", turning({40, 30, 33}, 0.013, 40, {0})},
    {"turning_a_little_2x", turning({40, 30, 33}, 0.013, 40, {2 * kRootWidth})},
    {"turning_a_little_shrunk", turning({40, 30, 33}, 0.013, 40, {kRootWidth * 2 / 3, kRootWidth * 3 / 7})},
    {"turning_a_little_odd_width", turning({40, 30, 33}, 0.013, 40, {kRootWidth + 13, kRootWidth * 3 + 1})},
    // Whole turns in uneven steps, two needles crossing.
    {"two_needles_turning", [] {
         std::vector<Frame> out;
         for (int w : {0, 2 * kRootWidth, kRootWidth * 2 / 3})
             for (int i = 0; i < 48; ++i)
                 out.push_back({.needles = {{40, 30, i * 7.7}, {55, 40, 300 - i * 11.3}}, .width = w});
         return out;
     }()},
    {"sliding", cases_of_sliding()},
    {"icon_at_the_edges", cases_of_icon()},
};

class KeptCanvasEdges : public ::testing::TestWithParam<Case> {};

TEST_P(KeptCanvasEdges, EveryFrameIsAFullRedrawsPixels) {
    const Case& c = GetParam();
    FrameRenderer kept(lookup);
    int changed_frames = 0;
    for (size_t i = 0; i < c.frames.size(); ++i) {
        const DrawList list = list_of(c.frames[i]);
        const RenderOptions options{.width = c.frames[i].width};
        const CanvasView got = kept.draw(list, options);
        changed_frames += !kept.changed().empty();
        FrameRenderer fresh(lookup);
        ASSERT_TRUE(same_pixels(got, fresh.draw(list, options))) << "frame " << i << ", width " << c.frames[i].width;
    }
    EXPECT_GT(changed_frames, int(c.frames.size()) / 2) << "the case hardly changes the canvas";
}

INSTANTIATE_TEST_SUITE_P(Pictures, KeptCanvasEdges, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Premultiplied as cairo keeps it: the pictures' pixels are opaque or clear.
std::vector<uint32_t> premultiplied(const DecodedBitmap& b) {
    std::vector<uint32_t> out(size_t(b.width) * b.height);
    for (size_t i = 0; i < out.size(); ++i) {
        const uint8_t* p = &b.rgba[i * 4];
        out[i] = p[3] == 0 ? 0 : (0xffu << 24) | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    }
    return out;
}

TEST(KeptCanvasEdges, ATurnedNeedlesAreaHoldsEveryPixelItPaints) {
    const DecodedBitmap& needle = lookup(kNeedle);
    std::vector<uint32_t> needle_pixels = premultiplied(needle);
    const BorderedPicture bordered(needle.width, needle.height, reinterpret_cast<const unsigned char*>(needle_pixels.data()),
                                   needle.width * 4);
    const std::vector<uint32_t> root = premultiplied(lookup(kRoot));
    int cases = 0;
    // Directions all round, some a hair off the axes, where the turned rectangle's corners
    // sit on a pixel's or a band's edge; positions on and beside the bands' edges.
    for (double direction : {0.0, 0.004, 30.0, 44.99, 45.0, 89.996, 90.0, 133.7, 180.0, 225.0, 269.99, 270.0, 315.01})
        for (PIXPOINT at : {PIXPOINT{40, 30}, PIXPOINT{47, 16}, PIXPOINT{47, 15}, PIXPOINT{47, 31}, PIXPOINT{20, 48}}) {
            SCOPED_TRACE(::testing::Message() << direction << " degrees at " << at.x << "," << at.y);
            const DrawList list = list_of({.needles = {{double(at.x), double(at.y), direction}}});
            std::vector<uint32_t> whole = root;
            const CanvasPixels canvas{reinterpret_cast<unsigned char*>(whole.data()), kRootWidth * 4};
            TurnedPicture(bordered, list.items[1]).paint_over(canvas, {0, 0, kRootWidth, kRootHeight});
            FrameRenderer renderer(lookup);
            const CanvasView got = renderer.draw(list);
            int differing = 0;
            for (int y = 0; y < kRootHeight; ++y)
                for (int x = 0; x < kRootWidth; ++x) differing += got.row(y)[x] != whole[size_t(y) * kRootWidth + x];
            ASSERT_EQ(differing, 0);
            ++cases;
        }
    EXPECT_EQ(cases, 13 * 5);
}

}  // namespace
}  // namespace qel::host
