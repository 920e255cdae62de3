// Directions from calibration rows: exact rows, halfway in angle, decreasing tables,
// values outside the table, tables running across straight down, and the rate limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "host/records/needle_calibration.h"

namespace qel::host {
namespace {

constexpr PIXPOINT kPivot{100, 100};

NONLINEARITY row(int x, int y, double value) { return NONLINEARITY{{x, y}, value, 0.0}; }

TEST(NeedleCalibration, DirectionIsClockwiseFromUp) {
    EXPECT_DOUBLE_EQ(direction_through(kPivot, {100, 50}), 0.0);
    EXPECT_DOUBLE_EQ(direction_through(kPivot, {150, 100}), 90.0);
    EXPECT_DOUBLE_EQ(direction_through(kPivot, {50, 100}), -90.0);
    EXPECT_DOUBLE_EQ(direction_through(kPivot, {50, 150}), -135.0);
}

// Left (-90), up (0), right (+90): 0, 10, 30 in value.
const std::vector<NONLINEARITY> kIncreasing = {row(50, 100, 0), row(100, 40, 10), row(160, 100, 30)};

struct ValueCase {
    double value;
    double direction;
};

class IncreasingTable : public ::testing::TestWithParam<ValueCase> {};

TEST_P(IncreasingTable, GivesTheDirection) {
    Calibration table(kPivot, kIncreasing);
    EXPECT_DOUBLE_EQ(table.direction_for_value(GetParam().value), GetParam().direction);
    std::vector<NONLINEARITY> decreasing(kIncreasing.rbegin(), kIncreasing.rend());
    EXPECT_DOUBLE_EQ(Calibration(kPivot, decreasing).direction_for_value(GetParam().value), GetParam().direction);
    // Read backwards: the direction gives the value again, clamped to the table's ends.
    const double on_dial = std::isnan(GetParam().value) ? 0.0 : std::clamp(GetParam().value, 0.0, 30.0);
    EXPECT_DOUBLE_EQ(table.value_for_direction(GetParam().direction), on_dial);
    EXPECT_DOUBLE_EQ(Calibration(kPivot, decreasing).value_for_direction(GetParam().direction), on_dial);
}

INSTANTIATE_TEST_SUITE_P(NeedleCalibration, IncreasingTable,
                         ::testing::Values(ValueCase{0, -90}, ValueCase{10, 0}, ValueCase{30, 90},  // rows exactly
                                           ValueCase{5, -45}, ValueCase{20, 45},    // halfway in angle
                                           ValueCase{27.5, 78.75},                  // linear in value
                                           ValueCase{-1e9, -90}, ValueCase{45, 90},  // outside: end rows
                                           ValueCase{NAN, -90}));                   // NaN: the rest row

TEST(NeedleCalibration, TableCrossingStraightDownStaysContinuous) {
    // 170 degrees, then -170 (= 190): the halfway value points straight down, not up.
    double a = 170 * M_PI / 180, b = -170 * M_PI / 180;
    std::vector<NONLINEARITY> rows = {row(100 + int(std::lround(1000 * std::sin(a))), 100 - int(std::lround(1000 * std::cos(a))), 0),
                                      row(100 + int(std::lround(1000 * std::sin(b))), 100 - int(std::lround(1000 * std::cos(b))), 2)};
    Calibration table(kPivot, rows);
    EXPECT_NEAR(table.direction_for_value(1), 180.0, 0.1);
    EXPECT_NEAR(table.points()[1].direction - table.points()[0].direction, 20.0, 0.2);
    EXPECT_NEAR(table.rest_direction(), 170.0, 0.1);
}

TEST(NeedleCalibration, ACounterClockwiseTableReadsBackwards) {
    // Right (+90) is 0, up is 10, left (-90) is 30: the needle turns anticlockwise.
    const std::vector<NONLINEARITY> rows = {row(160, 100, 0), row(100, 40, 10), row(50, 100, 30)};
    Calibration table(kPivot, rows);
    EXPECT_DOUBLE_EQ(table.value_for_direction(45), 5);
    EXPECT_DOUBLE_EQ(table.value_for_direction(-45), 20);
    EXPECT_DOUBLE_EQ(table.value_for_direction(120), 0);   // past the low end
    EXPECT_DOUBLE_EQ(table.value_for_direction(-100), 30); // past the high end
}

TEST(NeedleCalibration, RestIsTheLowestValueEvenInADecreasingTable) {
    std::vector<NONLINEARITY> decreasing(kIncreasing.rbegin(), kIncreasing.rend());
    EXPECT_DOUBLE_EQ(Calibration(kPivot, decreasing).rest_direction(), -90.0);
}

TEST(NeedleCalibration, StepTowardMovesAtMostTheLimitAndLandsExactly) {
    EXPECT_DOUBLE_EQ(step_toward(0, 20, 6), 6);
    EXPECT_DOUBLE_EQ(step_toward(0, -20, 6), -6);
    EXPECT_DOUBLE_EQ(step_toward(18, 20, 6), 20);
    EXPECT_DOUBLE_EQ(step_toward(20, 20, 6), 20);
}

}  // namespace
}  // namespace qel::host
