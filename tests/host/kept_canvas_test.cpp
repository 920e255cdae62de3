// Kept canvases on the real modules: frame after frame, a FrameRenderer that redraws only
// what changed holds exactly the pixels of a full redraw of the same list at the same
// size, while needles move a lot, a little, not at all, cross each other, and while a
// lamp goes on and off; at 1x, 2x, 4x, a width that is no multiple of the picture and a
// smaller one.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/draw/renderer.h"
#include "host/panel/gauge_module.h"
#include "tests/support/module_files.h"

namespace qel::host {
namespace {

using Tokens = std::map<uint32_t, double>;

struct Sequence {
    const char* name;
    const char* module;
    std::vector<Tokens> frames;  // the tokens set before each frame's update
};

std::vector<Tokens> repeat(const Tokens& tokens, int frames) { return std::vector<Tokens>(size_t(frames), tokens); }

std::vector<Tokens> concat(std::initializer_list<std::vector<Tokens>> parts) {
    std::vector<Tokens> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A token moving in a straight line over `frames` frames, the others held.
std::vector<Tokens> ramp(Tokens held, uint32_t token, double from, double to, int frames) {
    std::vector<Tokens> out;
    for (int i = 0; i < frames; ++i) {
        held[token] = from + (to - from) * i / (frames - 1);
        out.push_back(held);
    }
    return out;
}

const Sequence kSequences[] = {
    // A jump (the needle moves its full rate every frame), a few rpm (a fraction of a
    // degree), then nothing.
    {"tachometer", "Qel_RPM",
     concat({repeat({{390, 0}}, 2), repeat({{390, 6500}}, 8), ramp({}, 390, 3000, 3003, 4), repeat({{390, 3003}}, 3)})},
    // The oil pressure needle rises to full scale (100 psi, pointing up) through the oil
    // temperature needle at rest, the temperature needle then sweeps up across it, and the
    // pressure needle falls back; the fuel pressure needle stays.
    {"engine_crossing", "Qel_Oil",
     concat({repeat({{418, 14400}, {425, 720}}, 32), ramp({{418, 14400}, {425, 720}}, 416, 460, 700, 16),
             repeat({{416, 560}, {418, 0}, {425, 720}}, 32)})},
    // The lamp on, off, on again, with frames where nothing changes between.
    {"oil_lamp", "Qel_Oil_Warn",
     concat({repeat({{364, 1}}, 3), repeat({{364, 0}}, 3), repeat({{364, 1}}, 2), repeat({{364, 0}, {418, 2000}, {363, 1}}, 2),
             repeat({{364, 0}, {418, 1000}, {363, 1}}, 2)})},
};

std::ostream& operator<<(std::ostream& os, const Sequence& s) { return os << s.name; }

using test::module_path;

bool same_pixels(const CanvasView& a, const CanvasView& b) {
    if (a.width != b.width || a.height != b.height) return false;
    for (int y = 0; y < a.height; ++y)
        if (std::memcmp(a.row(y), b.row(y), size_t(a.width) * 4) != 0) return false;
    return true;
}

// Whether the two needles' blades, as lines from the pivot along the direction for the
// picture's length past the anchor, cross.
bool blades_cross(const DrawItem& a, const DrawItem& b, GaugeModule& module) {
    auto end = [&](const DrawItem& n) {
        const double length = module.bitmap(n.bitmap_id).width - n.anchor.x;
        const double rad = n.direction * M_PI / 180.0;
        return std::pair<double, double>{n.position.x + length * std::sin(rad), n.position.y - length * std::cos(rad)};
    };
    auto side = [](double ax, double ay, double bx, double by, double px, double py) {
        return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
    };
    auto [ax2, ay2] = end(a);
    auto [bx2, by2] = end(b);
    const double ax = a.position.x, ay = a.position.y, bx = b.position.x, by = b.position.y;
    return side(ax, ay, ax2, ay2, bx, by) * side(ax, ay, ax2, ay2, bx2, by2) < 0 &&
           side(bx, by, bx2, by2, ax, ay) * side(bx, by, bx2, by2, ax2, ay2) < 0;
}

class KeptCanvas : public ::testing::TestWithParam<Sequence> {};

TEST_P(KeptCanvas, EveryFrameIsAFullRedrawsPixels) {
    const Sequence& seq = GetParam();
    const std::string path = module_path(seq.module);
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " not built";
    auto module = GaugeModule::load(path);
    module->install(0);
    module->initialize();
    auto pictures = [&](uint32_t id) -> const DecodedBitmap& { return module->bitmap(id); };
    const int own = module->bitmap(module->root_element() ? module->element_tree().front().header.bitmap_id : 0).width;

    std::vector<DrawList> lists;
    for (const Tokens& tokens : seq.frames) {
        for (const auto& [token, value] : tokens) module->services().set_token(token, value);
        module->update();
        module->draw();
        lists.push_back(module->services().last_plot());
    }
    // The sequence shows what it claims: frames with no change, and where it says so,
    // crossing needles and a lamp that comes and goes.
    int unchanged = 0, crossing = 0, lamp_changes = 0;
    for (size_t i = 1; i < lists.size(); ++i) {
        const DrawList& a = lists[i - 1];
        const DrawList& b = lists[i];
        bool same = a.items.size() == b.items.size();
        for (size_t j = 0; same && j < a.items.size(); ++j)
            same = a.items[j].element == b.items[j].element &&
                   std::bit_cast<uint64_t>(a.items[j].direction) == std::bit_cast<uint64_t>(b.items[j].direction);
        unchanged += same;
        lamp_changes += a.items.size() != b.items.size();
        if (b.items.size() >= 3 && b.items[1].rotated && b.items[2].rotated)
            crossing += blades_cross(b.items[1], b.items[2], *module);
    }
    EXPECT_GT(unchanged, 0);
    if (std::string(seq.name) == "engine_crossing") EXPECT_GT(crossing, 0) << "the needles never cross";
    if (std::string(seq.name) == "oil_lamp") EXPECT_GE(lamp_changes, 3) << "the lamp does not go on and off";

    for (int width : {0, 2 * own, 4 * own, own + 37, own * 2 / 3}) {
        FrameRenderer kept(pictures);
        for (size_t i = 0; i < lists.size(); ++i) {
            const RenderOptions options{width, std::nullopt};
            const CanvasView got = kept.draw(lists[i], options);
            FrameRenderer fresh(pictures);
            ASSERT_TRUE(same_pixels(got, fresh.draw(lists[i], options))) << "width " << width << ", frame " << i;
            if (i > 0 && kept.changed().empty()) {
                // Nothing redrawn: the list must be the last one's.
                FrameRenderer before(pictures);
                EXPECT_TRUE(same_pixels(before.draw(lists[i - 1], options), got)) << "width " << width << ", frame " << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modules, KeptCanvas, ::testing::ValuesIn(kSequences),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qel::host
