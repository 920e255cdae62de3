// The two round dials, painted onto a surface and looked at pixel by pixel: transparent
// corners, marks where the needle tables aim, band and red-line colours, and numerals
// that fill their boxes. Positions here are written out independently of the painters'
// geometry headers, so a wrong constant there shows up as a wrong pixel here.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "art/picture.h"
#include "engine_gauge/dial_artwork.h"
#include "tachometer/dial_artwork.h"

namespace {

using qel::art::Box;
using qel::art::Rgb;

// Colours compare and print as tuples.
std::tuple<int, int, int> rgb(Rgb c) { return {c.r, c.g, c.b}; }
bool same(Rgb a, Rgb b) { return rgb(a) == rgb(b); }

std::string describe(Rgb c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

// The channels are compared one by one, so a large error in one is not averaged away by the
// others. They widen to int before the subtraction, so a negative difference is handled by abs.
bool near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

constexpr Rgb black{0, 0, 0};
// Side length of both dials in pixels, and the limit for every coordinate passed to
// PaintedDial::at.
constexpr int size = 302;

// Runs one painter in its constructor and afterwards only reads the pixels back, so a dial can be
// shared by several tests without their order mattering.
class PaintedDial {
  public:
    explicit PaintedDial(void (*paint)(cairo_t*))
        : surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, size, size), cairo_surface_destroy) {
        cairo_t* cr = cairo_create(surface_.get());
        // The painter expects to start on exact black. Whatever it leaves untouched then reads
        // back as black, which the corner checks take for transparent.
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        paint(cr);
        cairo_destroy(cr);
        // Cairo requires a flush before the pixel memory is read directly, as at() and bytes() do.
        cairo_surface_flush(surface_.get());
    }
    // There is no range check, so x and y must lie in 0 to 301.
    Rgb at(int x, int y) const {
        const unsigned char* data = cairo_image_surface_get_data(surface_.get());
        uint32_t p;
        // An RGB24 pixel is a 32-bit word in the machine's own byte order with red in bits 16 to
        // 23, so reading it as a whole word works on either byte order. The top byte is unused and
        // is dropped.
        std::memcpy(&p, data + y * cairo_image_surface_get_stride(surface_.get()) + 4 * x, 4);
        return {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)};
    }
    // Copies whole rows by stride, for comparing two complete paintings at once.
    std::vector<unsigned char> bytes() const {
        const unsigned char* data = cairo_image_surface_get_data(surface_.get());
        return {data, data + size_t(cairo_image_surface_get_stride(surface_.get())) * size};
    }

  private:
    // The deleter is part of the type, so the surface is released with the object. That also makes
    // the class impossible to copy, and the pixels have one owner.
    std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surface_;
};

// Painted on the first call and kept until the program ends, so the tests that look at this dial
// share one painting.
const PaintedDial& tachometer() {
    static const PaintedDial dial(qel::tachometer::paint_dial);
    return dial;
}

const PaintedDial& engine() {
    static const PaintedDial dial(qel::engine_gauge::paint_dial);
    return dial;
}

// A centre named as pixel (x, y) is the middle of that pixel.
struct Centre {
    double x, y;
};
// Pixel (150, 150) gives (150.5, 150.5), because pixel 150 covers 150 to 151 in cairo's
// coordinates.
Centre pixel_centre(int x, int y) { return {x + 0.5, y + 0.5}; }

// The pixel whose middle lies closest to the ray at `clock_degrees` between radii r0 and
// r1: on a thin mark that is the pixel the mark covers best.
std::pair<int, int> pixel_on_ray(Centre c, double clock_degrees, double r0, double r1) {
    double a = clock_degrees * M_PI / 180;
    // Unit vector of the ray with y pointing down: 0 degrees gives (0, -1), straight up, and 90
    // degrees gives (1, 0), to the right.
    double ux = std::sin(a), uy = -std::cos(a);
    std::pair<int, int> best{0, 0};
    double best_offset = 1e9;
    // A step of a tenth of a pixel visits most pixels on the ray several times. That does no harm,
    // since a repeat never beats its own offset.
    for (double r = r0; r <= r1; r += 0.1) {
        int x = int(std::floor(c.x + r * ux)), y = int(std::floor(c.y + r * uy));
        double dx = x + 0.5 - c.x, dy = y + 0.5 - c.y;
        // The cross product with a unit vector is the distance from the ray. For a ray straight up
        // and a pixel 3 right and 10 above, it is |3 * -1 - (-10 * 0)| = 3.
        double offset = std::abs(dx * uy - dy * ux);
        // The strict comparison keeps the pixel nearest to r0 when two lie equally close.
        if (offset < best_offset) best_offset = offset, best = {x, y};
    }
    return best;
}

Rgb on_ray(const PaintedDial& dial, Centre c, double clock_degrees, double r) {
    // The sample may come from anywhere within 1.5 pixels of r along the ray, so a radius under
    // test has to stay at least that far from the end of a mark. Radius 87 looks at 85.5 to 88.5.
    auto [x, y] = pixel_on_ray(c, clock_degrees, r - 1.5, r + 1.5);
    return dial.at(x, y);
}

// The pixel that holds the point itself: for areas such as an arc line or a band.
Rgb at_polar(const PaintedDial& dial, Centre c, double clock_degrees, double r) {
    // No search is made here, because a thin arc could be missed if the sample moved along the
    // radius.
    double a = clock_degrees * M_PI / 180;
    return dial.at(int(std::floor(c.x + r * std::sin(a))), int(std::floor(c.y - r * std::cos(a))));
}

// Transparent outside the bezel and the screw heads, never exact black inside the bezel.
void expect_round_with_transparent_corners(const PaintedDial& dial, Centre pivot, double bezel_edge,
                                           const std::vector<Centre>& screws, double screw_radius) {
    // Faults are counted and only the first of each kind is described, so a badly placed dial
    // gives one message per kind instead of thousands.
    int stray = 0, holes = 0;
    std::string first_stray, first_hole;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            double r = std::hypot(x + 0.5 - pivot.x, y + 0.5 - pivot.y);
            // Each head is widened by one pixel to take in its anti-aliased edge.
            bool on_screw = false;
            for (Centre s : screws)
                on_screw |= std::hypot(x + 0.5 - s.x, y + 0.5 - s.y) <= screw_radius + 1;
            Rgb c = dial.at(x, y);
            // The one-pixel allowance is for the blended rim. With an edge of 150, only pixels
            // beyond 151 have to be black.
            if (r > bezel_edge + 1 && !on_screw && !same(c, black)) {
                if (stray++ == 0) first_stray = std::to_string(x) + "," + std::to_string(y) + " " + describe(c);
            }
            // The limit of 149 is fixed for both dials. Between it and the stray limit lies the
            // rim, where either black or paint is accepted.
            if (r <= 149 && same(c, black)) {
                if (holes++ == 0) first_hole = std::to_string(x) + "," + std::to_string(y);
            }
        }
    }
    EXPECT_EQ(stray, 0) << "painted pixels in the corners, first at " << first_stray;
    EXPECT_EQ(holes, 0) << "exact black (transparent) inside the bezel, first at " << first_hole;
    // Truncation turns a centre such as 275.5 back into pixel 275. Without this check a missing
    // screw would pass, since the stray test merely tolerates paint there.
    for (Centre s : screws)
        EXPECT_FALSE(same(dial.at(int(s.x), int(s.y)), black)) << "no screw at " << s.x << "," << s.y;
}

// Bounding box of the pixels that `is_ink` accepts inside `box` widened by `margin`.
template <class IsInk>
Box ink_bounds(const PaintedDial& dial, Box box, int margin, IsInk is_ink) {
    // The bounds start inside out, so the first ink pixel sets all four. If no ink is found they
    // stay at 302 and -1, which no wanted box comes near.
    Box found{size, size, -1, -1};
    // The search goes past the box so that spilled ink can be seen. The box with its margin must
    // stay inside the picture.
    for (int y = box.y0 - margin; y <= box.y1 + margin; ++y)
        for (int x = box.x0 - margin; x <= box.x1 + margin; ++x)
            if (is_ink(x, y, dial.at(x, y))) {
                found.x0 = std::min(found.x0, x), found.y0 = std::min(found.y0, y);
                found.x1 = std::max(found.x1, x), found.y1 = std::max(found.y1, y);
            }
    return found;
}

// One exact match is enough. Edge pixels are blends with the ground, so the pure colour appears
// only where a glyph covers a pixel completely.
bool box_contains_colour(const PaintedDial& dial, Box box, Rgb colour) {
    for (int y = box.y0; y <= box.y1; ++y)
        for (int x = box.x0; x <= box.x1; ++x)
            if (same(dial.at(x, y), colour)) return true;
    return false;
}

// Each side may be off by one pixel by itself, which leaves room for anti-aliasing but still
// catches a shifted or wrongly scaled glyph.
void expect_box_near(Box found, Box wanted, const std::string& what) {
    EXPECT_NEAR(found.x0, wanted.x0, 1) << what;
    EXPECT_NEAR(found.x1, wanted.x1, 1) << what;
    EXPECT_NEAR(found.y0, wanted.y0, 1) << what;
    EXPECT_NEAR(found.y1, wanted.y1, 1) << what;
}

// A plain bar for the digit one: the first ink run of every row of the box starts and ends
// in the same columns. A flag at the top or a foot at the bottom changes the run there.
template <class IsInk>
void expect_leading_one_is_bar(const PaintedDial& dial, Box box, IsInk is_ink, const std::string& what) {
    std::pair<int, int> first_run{-1, -1};
    for (int y = box.y0; y <= box.y1; ++y) {
        // The first loop skips the ground to the left of the digit and the second runs to the end
        // of its ink. Later digits in the same box are never reached.
        int x = box.x0;
        while (x <= box.x1 && !is_ink(x, y, dial.at(x, y))) ++x;
        int start = x;
        while (x <= box.x1 && is_ink(x, y, dial.at(x, y))) ++x;
        std::pair<int, int> run{start, x - 1};
        // The top row sets the reference, so a flag there makes the plain rows below it differ.
        if (y == box.y0) first_run = run;
        EXPECT_EQ(run, first_run) << what << ": row " << y << " differs from the top row";
    }
}

// ---- Tachometer ---------------------------------------------------------------------

const Centre tach_pivot = pixel_centre(150, 150);
constexpr Rgb tach_face{8, 8, 8};
// Angles of the marks for 0, 500 and so on up to 3500 rpm, indexed by hundreds / 5.
constexpr double tach_majors[8] = {-124.5, -97.2, -60.3, -20.8, 18.0, 57.5, 93.6, 129.3};

// Splits each interval between majors into five equal angles. For 2300 rpm, major is 4 and step is
// 3, giving 18.0 + 39.5 * 3 / 5 = 41.7 degrees. Valid input is 0 to 35.
double tach_mark_angle(int hundreds) {
    int major = hundreds / 5, step = hundreds % 5;
    // This return also keeps 35 from reading a ninth angle past the end of the array.
    if (step == 0) return tach_majors[major];
    return tach_majors[major] + (tach_majors[major + 1] - tach_majors[major]) * step / 5;
}

// Halfway between two neighbouring marks, where a band or the face shows uncovered. For 16 it is
// about -9.2 degrees. The argument may go up to 34, since the next mark is needed as well.
double between_tach_marks(int hundreds) { return (tach_mark_angle(hundreds) + tach_mark_angle(hundreds + 1)) / 2; }

TEST(TachometerDial, RoundWithTransparentCornersAndThreeScrews) {
    expect_round_with_transparent_corners(
        tachometer(), tach_pivot, 150, {pixel_centre(275, 25), pixel_centre(28, 275), pixel_centre(276, 275)},
        15.5);
}

TEST(TachometerDial, MarksStandAtTheirAnglesAndLengths) {
    for (int hundreds = 0; hundreds <= 35; ++hundreds) {
        double angle = tach_mark_angle(hundreds);
        bool major = hundreds % 5 == 0;
        // All three radii lie in the part that long and short marks share, 93 to 118, and stay
        // clear of both ends by the 1.5 pixels that on_ray may move.
        for (double r : {96.0, 106.0, 113.0}) {
            Rgb c = on_ray(tachometer(), tach_pivot, angle, r);
            // The test takes the weakest channel, so a tinted mark fails. Marks are slightly
            // shaded at their inner end, hence a floor of 225 and not full white.
            EXPECT_GE(std::min({c.r, c.g, c.b}), 225) << hundreds << "00 mark at radius " << r << ": " << describe(c);
        }
        // Only the majors reach inside the band of the minors.
        Rgb inner = on_ray(tachometer(), tach_pivot, angle, 87);
        // Radius 87 separates the two kinds: major marks begin at 84, minor ones at 93.
        if (major)
            EXPECT_GE(std::min({inner.r, inner.g, inner.b}), 225) << hundreds << "00 major mark at radius 87";
        else
            EXPECT_EQ(rgb(inner), rgb(tach_face)) << hundreds << "00 minor mark reaches radius 87: " << describe(inner);
        // The sample spans 119.5 to 122.5, past the marks and still short of the bezel at 127.
        EXPECT_EQ(rgb(on_ray(tachometer(), tach_pivot, angle, 121)), rgb(tach_face)) << hundreds << "00 mark past radius 118";
    }
}

TEST(TachometerDial, BandsRedLineAndFaceColours) {
    // These colours are compared exactly, so each point below must lie well inside its flat area.
    // The red line is probed at 43.7 degrees, the middle of its 42.4 to 45.0.
    constexpr Rgb blue{38, 80, 144}, green{8, 114, 8}, red{192, 0, 0};
    struct Case {
        const char* where;
        double angle, radius;
        Rgb expected;
    } cases[] = {
        {"blue band, 1600-1700", between_tach_marks(16), 105, blue},
        {"blue band, 1900-2000", between_tach_marks(19), 96, blue},
        {"green band, 2000-2100", between_tach_marks(20), 105, green},
        {"green band, 2100-2200", between_tach_marks(21), 115, green},
        {"face before the blue band", between_tach_marks(15), 105, tach_face},
        {"face after the green band", between_tach_marks(22), 105, tach_face},
        {"face inside the bands", between_tach_marks(18), 90, tach_face},
        {"face between low marks", between_tach_marks(2), 110, tach_face},
        {"face between high marks", between_tach_marks(30), 110, tach_face},
        {"red line inner end", 43.7, 82, red},
        {"red line middle", 43.7, 100, red},
        {"red line outer end", 43.7, 114, red},
        {"face inside the red line", 43.7, 77, tach_face},
        {"face outside the red line", 43.7, 121, tach_face},
        {"face beyond the red line", 47.0, 100, tach_face},
        {"face at the pivot", 0, 0, tach_face},
    };
    for (const Case& c : cases) {
        // For the pivot case the radius runs from -1.5 to 1.5, which simply crosses to the other
        // side of the centre.
        Rgb got = on_ray(tachometer(), tach_pivot, c.angle, c.radius);
        EXPECT_EQ(rgb(got), rgb(c.expected)) << c.where;
    }
}

// Box edges are inclusive pixel numbers: 88 to 100 is 13 pixels wide.
struct Lettering {
    const char* text;
    Box box;
    Rgb colour;
};

// The digit-one test picks "10" and "15" by their positions 2 and 3, so new entries belong at the
// end.
const Lettering tach_lettering[] = {
    {"0", {88, 187, 100, 205}, {199, 201, 205}},     {"5", {73, 147, 86, 165}, {231, 231, 234}},
    {"10", {85, 107, 105, 126}, {247, 247, 251}},    {"15", {122, 81, 142, 99}, {247, 247, 251}},
    {"20", {164, 81, 193, 99}, {247, 247, 251}},     {"25", {190, 108, 220, 127}, {247, 247, 251}},
    {"30", {201, 148, 231, 167}, {231, 231, 234}},   {"35", {185, 189, 212, 207}, {199, 201, 205}},
    {"RPM", {121, 212, 176, 230}, {181, 181, 184}},  {"X 100", {119, 243, 178, 259}, {147, 147, 150}},
};

// Ink is anything but the face, leaving out the inner ends of the major marks, which come
// within two pixels of some numerals.
auto tach_ink = [](int x, int y, Rgb c) {
    double dx = x + 0.5 - tach_pivot.x, dy = y + 0.5 - tach_pivot.y;
    // With the arguments in this order atan2 gives clock angles: 0 straight up, 90 to the right,
    // negative on the left.
    double angle = std::atan2(dx, -dy) * 180 / M_PI;
    // The ring begins just inside the major marks' inner radius of 84. The angles reach over 3
    // degrees past the first and last marks, at -124.5 and 129.3, but leave the bottom open so
    // that the legends there still count as ink.
    bool on_mark_ring = std::hypot(dx, dy) > 83.3 && angle > -128 && angle < 133;
    return !same(c, tach_face) && !on_mark_ring;
};

TEST(TachometerDial, NumeralsAndLegendsFillTheirBoxesInTheirGreys) {
    for (const Lettering& l : tach_lettering) {
        // The margin of 2 is wider than the tolerance of 1, so ink two pixels outside the box is
        // found and fails.
        expect_box_near(ink_bounds(tachometer(), l.box, 2, tach_ink), l.box, l.text);
        EXPECT_TRUE(box_contains_colour(tachometer(), l.box, l.colour)) << l.text << " has no " << describe(l.colour);
    }
}

TEST(TachometerDial, DigitOneIsAPlainBar) {
    expect_leading_one_is_bar(tachometer(), tach_lettering[2].box, tach_ink, "10");
    expect_leading_one_is_bar(tachometer(), tach_lettering[3].box, tach_ink, "15");
}

// ---- Engine dial --------------------------------------------------------------------

const Centre engine_pivot = pixel_centre(151, 151);
const Centre oil_pressure_centre = pixel_centre(128, 204);
// The two small scales stand 23 pixels to either side of the pivot column, at the same height.
const Centre fuel_pressure_centre = pixel_centre(174, 204);
constexpr Rgb white{247, 247, 247}, green{8, 115, 8}, red{198, 0, 0}, legend_grey{231, 231, 231};
// The mottled face may show any of these four near-black shades, so face pixels are looked up in
// the set and not compared with a single colour.
const std::set<std::tuple<int, int, int>> face_colours = {{8, 16, 16}, {8, 8, 8}, {8, 16, 8}, {16, 16, 16}};

bool is_face(Rgb c) { return face_colours.count({c.r, c.g, c.b}) != 0; }
// Runs clockwise over the top: 0 is at -89 degrees, 50 straight up and 100 at 89.
double oil_temperature_angle(double celsius) { return -89 + 1.78 * celsius; }
// Runs clockwise up the left side: 0 at the bottom, 50 at 270 degrees, 100 at the top.
double oil_pressure_angle(double psi) { return 180 + 1.8 * psi; }
// Runs the other way, up the right side: 0 at the bottom, 5 at 90 degrees, 10 at the top.
double fuel_pressure_angle(double psi) { return 180 - 18 * psi; }

// Pixels of the scale lines themselves, which run close by some numerals.
bool on_scale_line(int x, int y) {
    auto r = [x, y](Centre c) { return std::hypot(x + 0.5 - c.x, y + 0.5 - c.y); };
    auto within = [](double v, double lo, double hi) { return v >= lo && v <= hi; };
    double px = x + 0.5;
    // Each ring counts only on the side where its scale is drawn. The two pixels past each small
    // centre take in the width of the marks at the top and bottom of the half circles.
    return (y < 155 && within(r(engine_pivot), 102.5, 123)) ||
           (px < oil_pressure_centre.x + 2 && within(r(oil_pressure_centre), 53, 72)) ||
           (px > fuel_pressure_centre.x - 2 && within(r(fuel_pressure_centre), 53, 72));
}
// Light ink on the dark face; over the blue-grey ring at the rim (the foot of the I stands
// on it) only clearly light pixels count.
auto engine_light = [](int x, int y, Rgb c) {
    bool on_face = std::hypot(x + 0.5 - engine_pivot.x, y + 0.5 - engine_pivot.y) < 122.5;
    // No face shade has a channel above 16, so over 24 is lettering. Outside the face all three
    // channels must exceed 80.
    return on_face ? std::max({c.r, c.g, c.b}) > 24 : std::min({c.r, c.g, c.b}) > 80;
};
// Scale lines are left out here so that a nearby arc or mark does not widen the measured box of a
// numeral.
auto engine_ink = [](int x, int y, Rgb c) { return engine_light(x, y, c) && !on_scale_line(x, y); };

TEST(EngineDial, RoundWithTransparentCornersAndFourScrews) {
    expect_round_with_transparent_corners(engine(), engine_pivot, 150.5,
                                          {pixel_centre(31, 33), pixel_centre(272, 33), pixel_centre(31, 272),
                                           pixel_centre(271, 272)},
                                          12.5);
}

TEST(EngineDial, FaceIsFaintlyMottledAndTheSameEveryTime) {
    std::set<std::tuple<int, int, int>> seen;
    // Three patches of bare face, away from lettering and scales.
    for (Box patch : {Box{140, 127, 162, 146}, Box{142, 180, 162, 200}, Box{60, 120, 90, 130}})
        for (int y = patch.y0; y <= patch.y1; ++y)
            for (int x = patch.x0; x <= patch.x1; ++x) {
                Rgb c = engine().at(x, y);
                // ASSERT leaves the test at the first wrong pixel, so a misplaced patch does not
                // flood the output.
                ASSERT_TRUE(is_face(c)) << "face at " << x << "," << y << " is " << describe(c);
                seen.insert({c.r, c.g, c.b});
            }
    EXPECT_GE(seen.size(), 2u) << "the face shows no mottling";
    // Paints a second dial from scratch and compares all its bytes with the shared one, so
    // mottling that changed from run to run would fail.
    EXPECT_EQ(PaintedDial(qel::engine_gauge::paint_dial).bytes(), engine().bytes());
}

TEST(EngineDial, ScaleMarksArcsAndBarsInTheirColours) {
    struct Case {
        const char* where;
        Centre centre;
        double angle, radius;
        Rgb expected;  // black stands for "the face shows here"
    } cases[] = {
        {"oil temp 0 mark", engine_pivot, oil_temperature_angle(0), 115, white},
        {"oil temp 30 mark", engine_pivot, oil_temperature_angle(30), 115, white},
        {"oil temp 40 mark", engine_pivot, oil_temperature_angle(40), 115, green},
        {"oil temp 60 long mark end", engine_pivot, oil_temperature_angle(60), 120, green},
        {"oil temp 85 mark", engine_pivot, oil_temperature_angle(85), 112, red},
        {"oil temp 100 mark", engine_pivot, oil_temperature_angle(100), 115, red},
        {"oil temp 35 short mark", engine_pivot, oil_temperature_angle(35), 112, white},
        {"oil temp 35 short mark ends", engine_pivot, oil_temperature_angle(35), 120, black},
        {"oil temp arc 20-25", engine_pivot, oil_temperature_angle(22.5), 106, white},
        {"oil temp arc 60-65", engine_pivot, oil_temperature_angle(62.5), 106, green},
        {"oil temp arc 90-95", engine_pivot, oil_temperature_angle(92.5), 106, red},
        {"oil temp between marks", engine_pivot, oil_temperature_angle(22.5), 114, black},
        {"oil temp inside the arc", engine_pivot, oil_temperature_angle(50), 100, black},
        {"oil press 0 mark", oil_pressure_centre, oil_pressure_angle(0), 65, white},
        {"oil press 25 long mark end", oil_pressure_centre, oil_pressure_angle(25), 67, white},
        {"oil press 45 short mark", oil_pressure_centre, oil_pressure_angle(45), 61, white},
        {"oil press 45 short mark ends", oil_pressure_centre, oil_pressure_angle(45), 67, black},
        {"oil press 50 mark", oil_pressure_centre, oil_pressure_angle(50), 62, green},
        {"oil press 75 mark", oil_pressure_centre, oil_pressure_angle(75), 66, green},
        {"oil press 90 mark", oil_pressure_centre, oil_pressure_angle(90), 62, red},
        {"oil press 100 mark", oil_pressure_centre, oil_pressure_angle(100), 66, red},
        {"oil press arc 20-25", oil_pressure_centre, oil_pressure_angle(22.5), 55.5, white},
        {"oil press arc 70-75", oil_pressure_centre, oil_pressure_angle(72.5), 55.5, green},
        {"oil press arc 95-100", oil_pressure_centre, oil_pressure_angle(97.5), 55.5, red},
        {"oil press between marks", oil_pressure_centre, oil_pressure_angle(22.5), 61, black},
        {"fuel 0 mark", fuel_pressure_centre, fuel_pressure_angle(0), 66, white},
        {"fuel 1 short mark", fuel_pressure_centre, fuel_pressure_angle(1), 61, white},
        {"fuel 9 short mark ends", fuel_pressure_centre, fuel_pressure_angle(9), 67, black},
        {"fuel 2 mark", fuel_pressure_centre, fuel_pressure_angle(2), 66, white},
        {"fuel 3 red bar", fuel_pressure_centre, fuel_pressure_angle(3), 59, red},
        {"fuel 3 red bar ends", fuel_pressure_centre, fuel_pressure_angle(3), 67, black},
        {"fuel 4 mark", fuel_pressure_centre, fuel_pressure_angle(4), 61, green},
        {"fuel 5 mark", fuel_pressure_centre, fuel_pressure_angle(5), 66, green},
        {"fuel 6 mark", fuel_pressure_centre, fuel_pressure_angle(6), 61, green},
        {"fuel 7 red bar", fuel_pressure_centre, fuel_pressure_angle(7), 59, red},
        {"fuel 8 mark", fuel_pressure_centre, fuel_pressure_angle(8), 66, white},
        {"fuel 9 mark", fuel_pressure_centre, fuel_pressure_angle(9), 61, white},
        {"fuel 10 mark", fuel_pressure_centre, fuel_pressure_angle(10), 66, white},
        {"fuel arc 1-2", fuel_pressure_centre, fuel_pressure_angle(1.5), 55.5, white},
        {"fuel arc 5-6", fuel_pressure_centre, fuel_pressure_angle(5.5), 55.5, green},
        {"fuel arc 8-9", fuel_pressure_centre, fuel_pressure_angle(8.5), 55.5, white},
        {"fuel between marks", fuel_pressure_centre, fuel_pressure_angle(5.5), 61, black},
    };
    for (const Case& c : cases) {
        // The case's name chooses the sampling method. The spaces matter: "oil temp arc 20-25"
        // counts as an arc, while "oil temp inside the arc" ends without a space and is sampled
        // along the ray.
        bool on_arc = std::string(c.where).find(" arc ") != std::string::npos;
        Rgb got = on_arc ? at_polar(engine(), c.centre, c.angle, c.radius)
                         : on_ray(engine(), c.centre, c.angle, c.radius);
        // Black is only a marker in the table, because the face has several shades and none of
        // them is exact black.
        if (same(c.expected, black))
            EXPECT_TRUE(is_face(got)) << c.where << ": " << describe(got);
        else
            EXPECT_TRUE(near(got, c.expected, 50)) << c.where << ": " << describe(got);
    }
}

// The digit-one test uses positions 5 (the "100" of the oil temperature) and 13 (the fuel "10"),
// so the order has to be kept.
const Lettering engine_lettering[] = {
    {"0", {49, 137, 61, 156}, white},      {"20", {72, 83, 99, 102}, white},
    {"40", {106, 56, 134, 75}, white},     {"60", {165, 56, 192, 75}, white},
    {"80", {204, 83, 231, 102}, white},    {"100", {219, 138, 253, 157}, white},
    {"0", {124, 242, 133, 256}, white},    {"25", {93, 226, 114, 240}, white},
    {"50", {78, 197, 98, 211}, white},     {"75", {88, 173, 109, 187}, white},
    {"100", {116, 153, 144, 167}, white},  {"0", {169, 242, 178, 256}, white},
    {"5", {214, 197, 223, 211}, white},    {"10", {167, 153, 183, 167}, white},
    {"OIL", {133, 77, 159, 98}, legend_grey},   {"TEMP °C", {115, 101, 182, 123}, legend_grey},
    {"OIL", {117, 173, 138, 190}, legend_grey}, {"FUEL", {168, 173, 203, 190}, legend_grey},
    {"P", {148, 204, 157, 222}, legend_grey},   {"S", {149, 232, 154, 249}, legend_grey},
    {"I", {151, 259, 153, 276}, legend_grey},
};

TEST(EngineDial, NumeralsAndLegendsFillTheirBoxes) {
    for (const Lettering& l : engine_lettering) {
        // Texts such as "0" and "100" occur more than once, so the left edge is added to tell them
        // apart in a failure.
        std::string what = std::string(l.text) + " at x " + std::to_string(l.box.x0);
        expect_box_near(ink_bounds(engine(), l.box, 1, engine_ink), l.box, what);
        EXPECT_TRUE(box_contains_colour(engine(), l.box, l.colour)) << what << " has no " << describe(l.colour);
    }
}

TEST(EngineDial, DigitOneIsAPlainBar) {
    // Both boxes start with a one, which the check needs because it looks at the leftmost ink of
    // each row.
    expect_leading_one_is_bar(engine(), engine_lettering[5].box, engine_light, "oil temperature 100");
    expect_leading_one_is_bar(engine(), engine_lettering[13].box, engine_light, "fuel 10");
}

}  // namespace
