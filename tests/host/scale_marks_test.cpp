// The marks finder on pictures unlike our dials: any centre, radii, spacing and polarity.
// Each picture is drawn here with 4 x 4 supersampling, as an anti-aliasing painter would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "host/check/scale_marks.h"

namespace qel::host {
namespace {

using Rgb = std::array<uint8_t, 3>;

struct Stroke {
    double degrees, inner, outer, width;
    Rgb colour;
};

struct Ring {
    double from, to, inner, outer;  // degrees clockwise from `from` to `to`, radii
    Rgb colour;
};

// A square picture of `face` with rings (arc lines, bands) and radial strokes over them,
// about (cx, cy) in continuous coordinates.
DecodedBitmap picture_with(int size, double cx, double cy, Rgb face, const std::vector<Stroke>& strokes,
                           const std::vector<Ring>& rings = {}) {
    DecodedBitmap b;
    b.width = b.height = size;
    b.rgba.resize(size_t(size) * size * 4);
    constexpr int kSub = 4;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            double sum[3] = {0, 0, 0};
            for (int sy = 0; sy < kSub; ++sy)
                for (int sx = 0; sx < kSub; ++sx) {
                    const double px = x + (sx + 0.5) / kSub - cx, py = y + (sy + 0.5) / kSub - cy;
                    const double r = std::hypot(px, py), d = std::atan2(px, -py) * 180 / M_PI;
                    Rgb c = face;
                    for (const Ring& g : rings)
                        if (r >= g.inner && r <= g.outer && std::fmod(d - g.from + 720, 360) <= g.to - g.from) c = g.colour;
                    for (const Stroke& s : strokes) {
                        const double a = s.degrees * M_PI / 180, ux = std::sin(a), uy = -std::cos(a);
                        const double along = px * ux + py * uy, across = std::fabs(px * uy - py * ux);
                        if (along >= s.inner && along <= s.outer && across <= s.width / 2) c = s.colour;
                    }
                    for (int k = 0; k < 3; ++k) sum[k] += c[k];
                }
            uint8_t* p = &b.rgba[(size_t(y) * size + x) * 4];
            for (int k = 0; k < 3; ++k) p[k] = uint8_t(std::lround(sum[k] / (kSub * kSub)));
            p[3] = 255;
        }
    return b;
}

TEST(ScaleMarks, FindsEvenlySpacedDarkMarksOnALightFaceAndTheOneMissing) {
    // 13 places 20 degrees apart from -120, the one at +20 left out, about an off-centre pivot.
    const double cx = 90.5, cy = 110.5;
    std::vector<Stroke> strokes;
    for (int k = 0; k <= 12; ++k)
        if (k != 7) strokes.push_back({-120.0 + 20 * k, 40, k % 2 ? 52.0 : 58.0, 2.5, {20, 30, 90}});
    const DecodedBitmap picture = picture_with(200, cx, cy, {230, 225, 200}, strokes);
    const std::vector<ScaleMark> found = find_scale_marks(picture, {cx, cy, 30, 70});
    ASSERT_EQ(found.size(), strokes.size());
    for (size_t i = 0; i < found.size(); ++i) {
        SCOPED_TRACE(strokes[i].degrees);
        EXPECT_NEAR(found[i].degrees, strokes[i].degrees, 0.2);
        EXPECT_NEAR(found[i].inner_radius, strokes[i].inner, 1.0);
        EXPECT_NEAR(found[i].outer_radius, strokes[i].outer, 1.0);
        EXPECT_NEAR(found[i].width, strokes[i].width, 1.0);
    }
    const NumberedScale scale = number_scale_marks(found);
    ASSERT_EQ(scale.marks.size(), found.size());
    EXPECT_EQ(scale.marks.front().step, 0);
    EXPECT_EQ(scale.marks.back().step, 12);
    ASSERT_EQ(scale.missing.size(), 1u);
    EXPECT_EQ(scale.missing[0].step, 7);
    EXPECT_NEAR(scale.missing[0].unwrapped, 20.0, 0.3);
}

TEST(ScaleMarks, ArcLinesBandsAndBlobsAreNoMarksAndAStrokeBesideAMarkHasNoStep) {
    // A scale across straight down (+-180): white marks on a grey arc line and a blue band,
    // a red bar touching one mark, and a square blob in the annulus.
    const double cx = 100.5, cy = 100.5;
    std::vector<Stroke> strokes;
    for (double a = 120; a <= 240; a += 10) {
        const double d = std::remainder(a, 360.0);
        strokes.push_back({d, 50, 70, 2.0, {247, 247, 247}});
    }
    const size_t marks = strokes.size();
    strokes.push_back({-147.4, 46, 70, 4.0, {198, 0, 0}});  // against the clockwise side of the 210 mark
    const std::vector<Ring> rings = {{110, 250, 46, 50, {150, 150, 150}}, {150, 190, 55, 70, {38, 80, 144}}};
    DecodedBitmap picture = picture_with(200, cx, cy, {8, 8, 8}, strokes, rings);
    for (int y = 30; y < 38; ++y)  // a blob up and to the right, inside the annulus
        for (int x = 150; x < 158; ++x)
            for (int k = 0; k < 3; ++k) picture.rgba[(size_t(y) * 200 + x) * 4 + k] = 247;

    const std::vector<ScaleMark> found = find_scale_marks(picture, {cx, cy, 30, 75});
    ASSERT_EQ(found.size(), marks + 1);
    const NumberedScale scale = number_scale_marks(found);
    EXPECT_TRUE(scale.missing.empty());
    ASSERT_EQ(scale.marks.size(), marks + 1);
    int without_step = 0;
    for (const NumberedMark& m : scale.marks) {
        if (m.step) continue;
        ++without_step;
        EXPECT_EQ(m.mark.colour, (Rgb{198, 0, 0}));
    }
    EXPECT_EQ(without_step, 1);
    // Clockwise from 120 across 180 to 240, continuous.
    EXPECT_NEAR(scale.marks.front().unwrapped, 120.0, 0.2);
    EXPECT_NEAR(scale.marks.back().unwrapped, 240.0, 0.2);
    EXPECT_EQ(scale.marks.back().step, int(marks) - 1);
}

// A search that wants only strokes reaching a radius finds exactly those a whole search
// finds, field for field: long marks that run far in, short ones wholly in the outer rows,
// a red bar against a white mark, ink in the middle joined to no mark.
TEST(ScaleMarks, ASearchForStrokesReachingARadiusFindsWhatTheWholeSearchFindsOfThem) {
    const double cx = 100.5, cy = 100.5;
    std::vector<Stroke> strokes;
    for (double a = -150; a <= 150; a += 15) strokes.push_back({a, std::fmod(a + 600, 45) == 0 ? 35 : 62, 72, 2.0, {240, 240, 240}});
    strokes.push_back({-92.6, 50, 72, 4.0, {198, 0, 0}});  // against the -90 mark
    strokes.push_back({170, 40, 56, 2.0, {240, 240, 240}});  // a stroke that ends short of the outer rows
    DecodedBitmap picture = picture_with(200, cx, cy, {20, 20, 20}, strokes, {{-160, 160, 44, 47, {120, 120, 120}}});
    for (int y = 92; y < 110; ++y)  // a blob at the centre
        for (int x = 94; x < 108; ++x)
            for (int k = 0; k < 3; ++k) picture.rgba[(size_t(y) * 200 + x) * 4 + k] = 240;
    const std::vector<ScaleMark> all = find_scale_marks(picture, {cx, cy, 20, 76});
    for (double reach : {0.0, 30.0, 56.0, 60.0, 70.0, 74.0, 80.0}) {
        SCOPED_TRACE(reach);
        std::vector<ScaleMark> expected;
        for (const ScaleMark& m : all)
            if (m.outer_radius >= reach) expected.push_back(m);
        const std::vector<ScaleMark> found = find_scale_marks(picture, {cx, cy, 20, 76, reach});
        ASSERT_EQ(found.size(), expected.size());
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].degrees, expected[i].degrees);
            EXPECT_EQ(found[i].inner_radius, expected[i].inner_radius);
            EXPECT_EQ(found[i].outer_radius, expected[i].outer_radius);
            EXPECT_EQ(found[i].width, expected[i].width);
            EXPECT_EQ(found[i].colour, expected[i].colour);
        }
    }
    // The search found the long marks whole, from 35 in, and the stroke short of the rows.
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const ScaleMark& m) { return m.inner_radius < 37; }));
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const ScaleMark& m) { return m.outer_radius < 58; }));
}

}  // namespace
}  // namespace qel::host
