// The calibration rule of `gauge-host check`, fed small tables directly.
#include <gtest/gtest.h>

#include <cmath>

#include "host/check/contract_check.h"

namespace qel::test {
namespace {

host::ElementNode needle_at(PIXPOINT pivot, std::vector<NONLINEARITY> rows) {
    host::ElementNode e;
    e.header.kind = ELEMENT_KIND_NEEDLE;
    e.header.position = pivot;
    e.curve = std::move(rows);
    return e;
}

NONLINEARITY row(int x, int y, double value) { return NONLINEARITY{{x, y}, value, 0.0}; }

TEST(CalibrationRule, NamesEachKindOfBadTable) {
    const PIXPOINT pivot{100, 100};
    struct Case {
        const char* name;
        std::vector<NONLINEARITY> rows;
        const char* problem;  // "" for a good table
    };
    const Case cases[] = {
        {"rising, clockwise", {row(0, 100, 0), row(100, 0, 50), row(200, 100, 100)}, ""},
        {"falling, stored backwards", {row(200, 100, 100), row(100, 0, 50), row(0, 100, 0)}, ""},
        // From half past four clockwise through 6 o'clock to half past seven: directions 135
        // then -135, a 90-degree step across the +-180 seam.
        {"across straight down", {row(200, 200, 0), row(0, 200, 10)}, ""},
        {"a repeated value", {row(0, 100, 0), row(100, 0, 50), row(200, 100, 50)}, "have the same value"},
        {"values turn back", {row(0, 100, 0), row(100, 0, 50), row(200, 100, 40)}, "falls after"},
        {"a point on the pivot", {row(0, 100, 0), row(100, 100, 50)}, "on the pivot"},
        {"a half turn", {row(100, 0, 0), row(100, 200, 50)}, "more than 180"},
        // From 9 o'clock clockwise to 12, then 260 more degrees clockwise to just below 9
        // o'clock: the host would take the short way back, 100 degrees anticlockwise.
        {"a jump the short way back", {row(0, 100, 0), row(100, 0, 50), row(0, 118, 100)}, "between row 1"},
        {"no rows", {}, "no rows"},
        {"a NaN value", {row(0, 100, 0), row(200, 100, std::nan(""))}, "NaN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> problems = host::calibration_problems(needle_at(pivot, c.rows));
        if (std::string(c.problem).empty()) {
            EXPECT_TRUE(problems.empty()) << problems.front();
            continue;
        }
        ASSERT_FALSE(problems.empty());
        bool named = false;
        for (const std::string& p : problems) named = named || p.find(c.problem) != std::string::npos;
        EXPECT_TRUE(named) << problems.front();
    }
}

}  // namespace
}  // namespace qel::test
