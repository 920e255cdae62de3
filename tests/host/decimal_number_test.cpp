// The one reader of decimal numbers, for the command line and a log's cells alike.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "host/base/decimal_number.h"

namespace qel::host {
namespace {

TEST(DecimalNumber, ReadsDecimalOnlyAndWordsOnlyWhereAllowed) {
    const std::optional<double> none;
    struct Case {
        const char* text;
        DecimalForm form;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {"12.5", {}, 12.5},          {"-3e2", {}, -300},          {"+0.25", {}, 0.25},
        {"1e-310", {}, 1e-310},      {"0416", {}, 416},           {"0x10", {}, none},
        {"0x1p3", {}, none},         {"1e400", {}, none},         {" 1", {}, none},
        {"1 ", {}, none},            {"", {}, none},              {"12,5", {}, none},
        {"nan", {}, none},           {"inf", {}, none},           {"12,5", {.decimal = ','}, 12.5},
        {"12.5", {.decimal = ','}, none},
        {"-INF", {.words = true}, -HUGE_VAL},
        {"Infinity", {.words = true}, HUGE_VAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_decimal(c.text, c.form), c.expected);
    }
    const std::optional<double> nan = read_decimal("NaN", {.words = true});
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan));
}

}  // namespace
}  // namespace qel::host
