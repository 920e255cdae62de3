// Colour ranges: which colour a value takes, and the check that a list of ranges covers a
// scale end to end, as the dials' geometry headers assert at compile time.
#include "art/colour.h"

#include "tests/art/picture_probe.h"

#include <gtest/gtest.h>

#include <vector>

namespace qel::art {
namespace {

constexpr Rgb white{247, 247, 247}, green{8, 115, 8}, red{198, 0, 0};
const ColourRange<double> scale[] = {{0, 40, white}, {40, 85, green}, {85, 100, red}};

TEST(ColourRanges, AValueOnABoundaryTakesTheColourOfTheRangeItOpens) {
    const struct {
        double value;
        Rgb colour;
    } cases[] = {
        {0, white}, {39.999, white}, {40, green}, {84.999, green}, {85, red}, {100, red}, {250, red},
    };
    for (const auto& c : cases) EXPECT_EQ(colour_in<double>(scale, c.value), c.colour) << c.value;
}

TEST(ColourRanges, CoverAScaleOnlyEndToEndFromItsFirstToItsLastValue) {
    EXPECT_TRUE(ranges_cover<double>(scale, 0, 100));
    const struct {
        const char* what;
        std::vector<ColourRange<double>> ranges;
    } broken[] = {
        {"a gap", {{0, 40, white}, {45, 100, red}}},
        {"an overlap", {{0, 40, white}, {35, 100, red}}},
        {"a range of no length", {{0, 40, white}, {40, 40, green}, {40, 100, red}}},
        {"a range backwards", {{0, 40, white}, {40, 30, green}, {30, 100, red}}},
        {"short of the end", {{0, 40, white}, {40, 90, red}}},
        {"past the end", {{0, 40, white}, {40, 110, red}}},
        {"a late start", {{5, 40, white}, {40, 100, red}}},
        {"no ranges", {}},
    };
    for (const auto& b : broken) EXPECT_FALSE(ranges_cover<double>(b.ranges, 0, 100)) << b.what;
}

}  // namespace
}  // namespace qel::art
