// Units of the flight player against values worked by hand: one temperature in four
// units, pressures in four, and the refusals (another quantity, a switch, an unknown unit).
#include <gtest/gtest.h>

#include <stdexcept>

#include "host/feed/units.h"

namespace qel::host {
namespace {

struct Worked {
    uint32_t token;
    const char* unit;
    double value;
    double host;  // worked by hand, in the token's host unit
};

// 80 degC = 176 degF = 353.15 K = 635.67 degR; 50 psi = 7200 psf; 1 psf = 47.880259 Pa.
const Worked kWorked[] = {
    {416, "degC", 80, 635.67},        {416, "degF", 176, 635.67},   {416, "degR", 635.67, 635.67},
    {416, "K", 353.15, 635.67},       {416, "degC", -40, 419.67},   {416, "degF", -40, 419.67},
    {416, "degc", 0, 491.67},         {418, "psi", 50, 7200},       {425, "psi", 5, 720},
    {418, "psf", 7200, 7200},         {418, "kPa", 47.880258980335843, 1000},
    {418, "inHg", 29.92, 29.92 * 3386.389 / 47.880258980335843},  // standard pressure: 2116.2 psf
    {390, "rpm", 2300, 2300},         {753, "V", 24, 24},           {753, "", 21.5, 21.5},
    {364, "", 1, 1},
};

TEST(PlayUnits, ConvertIntoTheHostUnitAsWorkedByHand) {
    for (const Worked& w : kWorked) {
        SCOPED_TRACE(std::to_string(w.token) + " from " + w.unit);
        EXPECT_NEAR(conversion_into_host(w.token, w.unit)(w.value), w.host, 1e-9 * std::max(1.0, w.host));
    }
    // Standard sea-level pressure in inches of mercury, as pilots set it, is 2116.2 psf.
    EXPECT_NEAR(conversion_into_host(418, "inHg")(29.92), 2116.2, 0.1);
}

struct Refused {
    uint32_t token;
    const char* unit;
    const char* message;
};

TEST(PlayUnits, RefuseAUnitThatDoesNotFitTheToken) {
    const Refused cases[] = {
        {416, "psi", "'psi' is a unit of pressure, but token 416 is oil temperature (temperature: degR, degF, degC, K)"},
        {390, "V", "'V' is a unit of voltage, but token 390 is engine speed"},
        {364, "V", "token 364 is a switch (zero or non-zero) and takes no unit"},
        {416, "Celsius", "unknown unit 'Celsius': the units are rpm, degR, degF, degC, K, psf, psi, kPa, inHg, V"},
        {999, "psi", "token 999 is none this host knows a unit for"},
    };
    for (const Refused& r : cases) {
        SCOPED_TRACE(r.unit);
        try {
            conversion_into_host(r.token, r.unit);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
        }
    }
    // Without a unit any token takes its values as they stand.
    EXPECT_EQ(conversion_into_host(999, "")(12.5), 12.5);
}

}  // namespace
}  // namespace qel::host
