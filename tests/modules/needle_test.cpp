// Where the tachometer's and the engine gauge's needles come to rest for a token value:
// the host refreshes the source, runs the module's value callback (engine gauge) and
// turns the needle through the module's table. Directions are checked against the
// geometry of the rows themselves, worked out here, and in two cases in the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "host/panel/gauge_module.h"
#include "tests/modules/guest_module.h"
#include "host/draw/renderer.h"

namespace qel::test {
namespace {

constexpr double kTolerance = 0.25;  // degrees

// Degrees clockwise from straight up, from `from` towards `to` (y grows downwards).
double direction(PIXPOINT from, PIXPOINT to) {
    return std::atan2(double(to.x - from.x), double(from.y - to.y)) * 180.0 / M_PI;
}
// a - b folded into (-180, 180].
double angle_between(double a, double b) {
    double d = std::fmod(a - b, 360.0);
    if (d > 180.0) d -= 360.0;
    if (d <= -180.0) d += 360.0;
    return d;
}

struct NeedleCase {
    const char* module_file;
    size_t needle_index;
    uint32_t token;
    double (*token_for)(double shown);  // the token value whose shown value is `shown`
};
double same_unit(double v) { return v; }
double celsius_to_rankine(double c) { return c * 9.0 / 5.0 + 491.67; }
double psi_to_psf(double p) { return p * 144.0; }

const NeedleCase kNeedles[] = {
    {"Qel_RPM.gau", 0, 390, same_unit},
    {"Qel_Oil.gau", 0, 416, celsius_to_rankine},
    {"Qel_Oil.gau", 1, 418, psi_to_psf},
    {"Qel_Oil.gau", 2, 425, psi_to_psf},
};
std::string needle_name(const testing::TestParamInfo<NeedleCase>& info) {
    const char* names[] = {"EngineSpeed", "OilTemperature", "OilPressure", "FuelPressure"};
    return names[info.index];
}

class SettledNeedle : public testing::TestWithParam<NeedleCase> {
protected:
    std::unique_ptr<host::GaugeModule> gauge = host::GaugeModule::load(module_path(GetParam().module_file));

    host::ElementNode needle() const {
        const host::ElementTree tree = gauge->element_tree();
        size_t seen = 0;
        for (const host::ElementNode& n : tree)
            if (n.depth == 1 && seen++ == GetParam().needle_index) return n;
        throw std::runtime_error("no needle " + std::to_string(GetParam().needle_index));
    }
    // The drawn direction once the needle has stopped moving towards `shown`.
    double settled_direction(double shown) {
        gauge->services().set_token(GetParam().token, GetParam().token_for(shown));
        gauge->update_until_settled();
        return gauge->services().needles().at(needle().address).drawn_direction;
    }
    // The rows the callback can reach (the fuel callback stops at 7).
    std::vector<NONLINEARITY> reachable_rows() const {
        std::vector<NONLINEARITY> rows;
        for (const NONLINEARITY& r : needle().curve)
            if (!(GetParam().token == 425 && r.value > 7.0)) rows.push_back(r);
        return rows;
    }
};

INSTANTIATE_TEST_SUITE_P(Gauges, SettledNeedle, testing::ValuesIn(kNeedles), needle_name);

TEST_P(SettledNeedle, PointsThroughEachRowsPointAtThatRowsValue) {
    const host::ElementNode n = needle();
    for (const NONLINEARITY& row : reachable_rows()) {
        const double expected = direction(n.header.position, row.point);
        EXPECT_NEAR(angle_between(settled_direction(row.value), expected), 0.0, kTolerance)
            << "value " << row.value << " should aim at (" << row.point.x << ", " << row.point.y << ")";
    }
}

// Also where the rows are stored in decreasing order (fuel pressure).
TEST_P(SettledNeedle, HalfwayBetweenRowsPointsHalfwayInAngle) {
    const host::ElementNode n = needle();
    std::vector<NONLINEARITY> rows = reachable_rows();
    for (size_t i = 0; i + 1 < rows.size(); ++i) {
        const double a = direction(n.header.position, rows[i].point);
        const double b = direction(n.header.position, rows[i + 1].point);
        const double halfway = a + angle_between(b, a) / 2.0;
        const double value = (rows[i].value + rows[i + 1].value) / 2.0;
        EXPECT_NEAR(angle_between(settled_direction(value), halfway), 0.0, kTolerance)
            << "value " << value << " between rows " << i + 1 << " and " << i + 2;
    }
}

// One update moves the needle by no more than its rate_limit of 6 degrees, so a long
// swing from rest takes many updates.
TEST_P(SettledNeedle, FollowsANewValueNoFasterThanItsRateLimit) {
    const host::ElementNode n = needle();
    std::vector<NONLINEARITY> rows = reachable_rows();
    double highest = rows.front().value;
    for (const NONLINEARITY& r : rows) highest = std::max(highest, r.value);
    gauge->services().set_token(GetParam().token, GetParam().token_for(highest));
    double previous = gauge->services().needle_direction(n);
    int updates = 0;
    for (; updates < 200; ++updates) {
        gauge->services().clear_moved();
        gauge->update();
        double now = gauge->services().needles().at(n.address).drawn_direction;
        EXPECT_LE(std::abs(angle_between(now, previous)), 6.0 + 1e-9) << "update " << updates + 1;
        previous = now;
        if (!gauge->services().last_update_moved()) break;
    }
    double swing = std::abs(angle_between(direction(n.header.position, rows.back().point),
                                          direction(n.header.position, rows.front().point)));
    EXPECT_GE(updates, int(std::floor(swing / 6.0))) << "a swing of " << swing << " degrees";
}

// ---- The edge cases of the two gauges ------------------------------------------------

class TachometerNeedle : public SettledNeedle {};
INSTANTIATE_TEST_SUITE_P(Gauge, TachometerNeedle, testing::Values(kNeedles[0]), needle_name);

// 500 rpm reads on the 400 mark (-102.5 degrees: 5.5 degrees per 100 from the 0 mark at
// -124.5), one minor division short of the 500 mark at -97.2.
TEST_P(TachometerNeedle, FiveHundredRpmLiesOnTheFourHundredMark) {
    const double shown = settled_direction(500.0);
    EXPECT_NEAR(shown, -102.5, 1.0);
    EXPECT_GT(std::abs(angle_between(shown, -97.2)), 4.0) << "not on the 500 mark";
}

class EngineGaugeNeedle : public SettledNeedle {};
INSTANTIATE_TEST_SUITE_P(Gauge, EngineGaugeNeedle, testing::Values(kNeedles[1], kNeedles[2], kNeedles[3]),
                         [](const testing::TestParamInfo<NeedleCase>& info) {
                             return needle_name({kNeedles[info.index + 1], info.index + 1});
                         });

struct EdgeCase {
    uint32_t token;
    double token_value;
    double expected_direction;
    double tolerance;
    const char* what;
};
const EdgeCase kEngineEdgeCases[] = {
    {416, 491.67, -90.0, 0.5, "oil temperature 0: horizontal at 9 o'clock"},
    {416, 671.67, 90.0, 0.5, "oil temperature 100: horizontal at 3 o'clock"},
    {416, 2000.0, 90.0, 0.5, "oil temperature above 100 stays at 3 o'clock"},
    {418, 0.0, 180.0, 1e-9, "oil pressure 0: straight down"},
    {418, 14400.0, 0.0, 1e-9, "oil pressure 100: straight up"},
    // The 60 mark stands at 180 + 1.8 * 60 = 288 degrees about the scale's centre; the row's
    // point lies about 2.7 degrees further on, short of the 65 mark (-63).
    {418, 7200.0, -72.0, 3.0, "oil pressure 50 reads on the 60 mark, not on the 50 mark (-90)"},
    {425, 0.0, 180.0, 1e-9, "fuel pressure 0: straight down"},
    {425, 720.0, direction({173, 205}, {241, 201}), kTolerance, "fuel pressure 5: close to 3 o'clock"},
    {425, 1008.0, direction({173, 205}, {225, 162}), kTolerance, "fuel pressure 7: on the upper red mark"},
    {425, 1440.0, direction({173, 205}, {225, 162}), kTolerance, "fuel pressure 10 stops on the upper red mark"},
    {425, 1e9, direction({173, 205}, {225, 162}), kTolerance, "any fuel pressure above 7 stops there too"},
};

TEST_P(EngineGaugeNeedle, EdgeCasesOfItsScale) {
    for (const EdgeCase& e : kEngineEdgeCases) {
        if (e.token != GetParam().token) continue;
        gauge->services().set_token(e.token, e.token_value);
        gauge->update_until_settled();
        const double shown = gauge->services().needles().at(needle().address).drawn_direction;
        EXPECT_NEAR(angle_between(shown, e.expected_direction), 0.0, e.tolerance) << e.what << ": " << shown;
    }
}

// The fuel pressure table is stored from 10 down to 0. Read as the same rows sorted into
// increasing order (interpolated here, in angle), it must give the same directions.
TEST(FuelPressureNeedle, DecreasingTableGivesTheDirectionsOfItsRowsInIncreasingOrder) {
    auto gauge = host::GaugeModule::load(module_path("Qel_Oil.gau"));
    const host::ElementNode fuel = gauge->element_tree().at(3);
    ASSERT_EQ(fuel.needle.source.token, 425u);
    std::vector<NONLINEARITY> rows = fuel.curve;
    ASSERT_GT(rows.front().value, rows.back().value) << "the table is no longer stored decreasing";
    std::sort(rows.begin(), rows.end(), [](const NONLINEARITY& a, const NONLINEARITY& b) { return a.value < b.value; });
    std::vector<double> angles;
    for (const NONLINEARITY& r : rows) {
        const double a = direction(fuel.header.position, r.point);
        angles.push_back(angles.empty() ? a : angles.back() + angle_between(a, angles.back()));
    }
    for (double psi = 0.0; psi <= 7.0; psi += 0.125) {
        size_t k = 0;
        while (k + 2 < rows.size() && psi > rows[k + 1].value) ++k;
        const double t = (psi - rows[k].value) / (rows[k + 1].value - rows[k].value);
        const double expected = angles[k] + t * (angles[k + 1] - angles[k]);
        gauge->services().set_token(425, psi * 144.0);
        gauge->update_until_settled();
        EXPECT_NEAR(angle_between(gauge->services().needles().at(fuel.address).drawn_direction, expected), 0.0, kTolerance)
            << psi << " psi";
    }
}

// ---- In the picture ------------------------------------------------------------------

// The pixel `distance` pixels from the pivot along `degrees` in a rendered gauge.
const uint8_t* pixel_along(const host::Raster& raster, PIXPOINT pivot, double degrees, double distance) {
    const double radians = degrees * M_PI / 180.0;
    const int x = int(std::floor(pivot.x + 0.5 + distance * std::sin(radians)));
    const int y = int(std::floor(pivot.y + 0.5 - distance * std::cos(radians)));
    return raster.at(x, y);
}
bool near_white(const uint8_t* p) { return p[0] > 200 && p[1] > 200 && p[2] > 200 && p[3] == 255; }

struct PictureCase {
    const char* module_file;
    uint32_t token;
    double token_value;
    PIXPOINT pivot, aimed_at;
};

TEST(NeedleInThePicture, BladeLiesAlongTheRowDirection) {
    const PictureCase cases[] = {
        {"Qel_RPM.gau", 390, 0.0, {150, 150}, {52, 218}},      // the 0 mark, lower left
        {"Qel_Oil.gau", 416, 671.67, {151, 151}, {275, 150}},  // oil temperature 100
    };
    for (const PictureCase& c : cases) {
        SCOPED_TRACE(c.module_file);
        auto gauge = host::GaugeModule::load(module_path(c.module_file));
        gauge->services().set_token(c.token, c.token_value);
        gauge->update_until_settled();
        gauge->draw();
        host::Raster raster = host::render(gauge->services().last_plot(),
                                           [&](uint32_t id) -> const host::DecodedBitmap& { return gauge->bitmap(id); });
        const double aim = direction(c.pivot, c.aimed_at);
        for (double distance : {40.0, 70.0, 95.0})
            EXPECT_TRUE(near_white(pixel_along(raster, c.pivot, aim, distance))) << "no blade " << distance << " px out";
        // 25 degrees either side, inside the marks, lies the dark face.
        for (double side : {-25.0, 25.0}) {
            const uint8_t* p = pixel_along(raster, c.pivot, aim + side, 50.0);
            EXPECT_FALSE(near_white(p)) << "blade-coloured pixel " << side << " degrees off the needle";
        }
    }
}

}  // namespace
}  // namespace qel::test
