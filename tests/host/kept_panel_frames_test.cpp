// The live panel's kept frames on the built modules: while needles move, a frame that lays
// only the boxes the gauges changed has the very bytes of one composed whole (overlapping
// gauges included, and after an overlaid frame in between), the boxes it reports cover every
// pixel that changed, and a frame a caller still holds is never written by later ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "host/serve/live_panel.h"
#include "tests/support/scratch_folder.h"

namespace qel::host::serve {
namespace {

namespace fs = std::filesystem;

bool modules_built() { return fs::exists(std::string(QEL_MODULE_DIR) + "/Qel_RPM.gau"); }

// The engine gauge over a corner of the tachometer, and a light over the engine gauge.
std::unique_ptr<LivePanel> overlapping_panel() {
    static const test::ScratchFolder scratch("qel_kept_panel_frames_test");
    const fs::path layout = scratch.path() / "overlap.ini";
    std::ofstream(layout) << "[Window00]\n"
                             "gauge00=Qel_RPM!qel_rpm, 0, 0, 200\n"
                             "gauge01=Qel_Oil!Qel_Oil, 150, 40, 200\n"
                             "gauge02=Qel_Oil_Warn!Qel_Oil_Warn, 300, 20\n";
    return std::make_unique<LivePanel>(load_panel(layout.string(), QEL_MODULE_DIR), 0x303840);
}

// Pixels of `after` that differ from `before` and lie in none of `boxes`.
int uncovered_changes(const Raster& before, const Raster& after, const std::vector<PixelBox>& boxes) {
    int uncovered = 0;
    for (int y = 0; y < after.height; ++y)
        for (int x = 0; x < after.width; ++x) {
            if (std::memcmp(before.at(x, y), after.at(x, y), 4) == 0) continue;
            const bool covered = std::any_of(boxes.begin(), boxes.end(), [&](const PixelBox& b) {
                return x >= b.left && x < b.right && y >= b.top && y < b.bottom;
            });
            uncovered += !covered;
        }
    return uncovered;
}

TEST(KeptPanelFrames, LayingTheChangedBoxesGivesTheWholeComposition) {
    if (!modules_built()) GTEST_SKIP() << "modules not built";
    constexpr int kScale = 2;
    auto kept = overlapping_panel();   // a frame every update: only the changed boxes laid
    auto whole = overlapping_panel();  // an overlaid frame first each time: composed whole
    std::shared_ptr<const Raster> previous = kept->frame(kScale, false);
    whole->frame(kScale, false);
    std::shared_ptr<const Raster> held;
    std::vector<uint8_t> held_bytes;
    int compared = 0, moved = 0;
    for (int update = 1; update <= 48; ++update) {
        if (update % 16 == 1) {  // a swing of both needles, end to end and back
            const double rpm = update % 32 == 1 ? 3000 : 0;
            for (LivePanel* panel : {kept.get(), whole.get()}) panel->set_tokens({{390, rpm}, {418, rpm * 4}, {416, 600}});
        }
        kept->step();
        whole->step();
        std::vector<PixelBox> changed;
        std::shared_ptr<const Raster> frame = kept->frame(kScale, false, &changed);
        ASSERT_NE(frame, previous);
        EXPECT_EQ(uncovered_changes(*previous, *frame, changed), 0) << "update " << update;
        moved += previous->rgba != frame->rgba;
        if (update % 4 == 0) {
            whole->frame(kScale, true);
            const std::shared_ptr<const Raster> reference = whole->frame(kScale, false);
            ASSERT_EQ(frame->width, reference->width);
            EXPECT_TRUE(frame->rgba == reference->rgba) << "update " << update;
            ++compared;
        }
        if (update == 5) {  // held across the rest: no later frame may write into it
            held = frame;
            held_bytes = frame->rgba;
        }
        previous = frame;
    }
    EXPECT_GT(moved, 20) << "the needles moved in most updates";
    EXPECT_EQ(compared, 12);
    EXPECT_TRUE(held->rgba == held_bytes);
}

}  // namespace
}  // namespace qel::host::serve
