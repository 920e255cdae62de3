// The animation writers on small synthetic frames, read back as a viewer shows them:
// frames after the first hold only what changed, pixels that turn transparent are
// transparent when shown (in a GIF that needs the frame before to be disposed), frames
// that change nothing add their time to the one before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/draw/animation.h"
#include "picture_files.h"
#include "run_gauge_host.h"

namespace qel::test {
namespace {

using host::Raster;

struct Block {
    int left, top, right, bottom;
    uint8_t r, g, b, a;
};

Raster frame_of(std::initializer_list<Block> blocks) {
    Raster f{20, 10, std::vector<uint8_t>(20 * 10 * 4, 0)};
    for (const Block& k : blocks)
        for (int y = k.top; y < k.bottom; ++y)
            for (int x = k.left; x < k.right; ++x) {
                uint8_t* p = &f.rgba[(size_t(y) * f.width + x) * 4];
                p[0] = k.r, p[1] = k.g, p[2] = k.b, p[3] = k.a;
            }
    return f;
}

// A: the left block, B: the right one, drawn and cleared in turn; C half transparent.
const Block kA{1, 1, 6, 6, 200, 40, 40, 255}, kB{12, 2, 18, 8, 40, 200, 40, 255}, kSmallB{14, 4, 16, 6, 40, 40, 200, 255};
const Block kFaint{6, 0, 9, 3, 250, 250, 250, 100}, kStrong{6, 6, 9, 9, 250, 250, 0, 200};
const std::vector<Raster> kFrames = {
    frame_of({kA, kB}),
    frame_of({kA, kB, kSmallB}),   // only B changes
    frame_of({kA, kB, kSmallB}),   // nothing changes
    frame_of({kB, kSmallB}),       // A, drawn two frames back, turns transparent
    frame_of({kB}),                // part of B changes colour
    frame_of({kFaint, kStrong}),   // everything else clears; half-transparent pixels
    frame_of({}),                  // all clear
    frame_of({kA}),
};

std::vector<Picture> as_pictures(const std::vector<Raster>& frames) {
    std::vector<Picture> out;
    for (const Raster& f : frames) out.push_back({f.width, f.height, f.rgba});
    return out;
}

std::string write(const std::string& name) {
    const std::string path = scratch_dir() + "/" + name;
    auto writer = host::open_animation(path, 18);
    for (const Raster& f : kFrames) writer->add_frame(f);
    EXPECT_EQ(writer->finish(), int(kFrames.size()));
    return path;
}

TEST(AnimationWriter, AnimatedPngShowsEveryFrameExactly) {
    Animation a = read_apng(write("a.png"));
    EXPECT_LT(a.frames.size(), kFrames.size()) << "the unchanged frame is merged into the one before";
    EXPECT_EQ(a.declared_frames, int(a.frames.size()));
    const std::vector<Picture> shown = frames_at_ticks(a, 18, false);
    const std::vector<Picture> expected = as_pictures(kFrames);
    ASSERT_EQ(shown.size(), expected.size());
    for (size_t i = 0; i < shown.size(); ++i) EXPECT_TRUE(shown[i] == expected[i]) << "frame " << i;
}

TEST(AnimationWriter, GifShowsEveryFrameWithItsTransparency) {
    Animation a = read_gif(write("a.gif"));
    EXPECT_LT(a.frames.size(), kFrames.size()) << "the unchanged frame is merged into the one before";
    const std::vector<Picture> shown = frames_at_ticks(a, 18, true);
    ASSERT_EQ(shown.size(), kFrames.size());
    for (size_t i = 0; i < shown.size(); ++i)
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 20; ++x) {
                const uint8_t* want = kFrames[i].at(x, y);
                const uint8_t* got = shown[i].at(x, y);
                // A pixel under half opacity is transparent, any other opaque in its colour
                // (a handful of colours quantise exactly).
                ASSERT_EQ(got[3], want[3] >= 128 ? 255 : 0) << "frame " << i << " at " << x << ", " << y;
                if (want[3] >= 128)
                    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 2) << "frame " << i << " at " << x << ", " << y;
            }
}

}  // namespace
}  // namespace qel::test
