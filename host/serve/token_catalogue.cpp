#include "host/serve/token_catalogue.h"

namespace qel::host::serve {
namespace {

const std::vector<UnitConversion> kTemperatureFromRankine = {
    {"°R", 1, 0}, {"°C", 5.0 / 9.0, -273.15}, {"°F", 1, -459.67}, {"K", 5.0 / 9.0, 0}};
const std::vector<UnitConversion> kPressureFromPsf = {
    {"psf", 1, 0}, {"psi", 1.0 / 144.0, 0}, {"kPa", 0.0478802589803, 0}, {"inHg", 1.0 / 70.726240, 0}};

}  // namespace

TokenKind token_kind(uint32_t token) {
    TokenKind kind;
    kind.token = token;
    auto set = [&](const char* quantity, const char* unit, double usual_min, double usual_max,
                   std::vector<UnitConversion> units) {
        kind.quantity = quantity;
        kind.host_unit = unit;
        kind.usual_min = usual_min;
        kind.usual_max = usual_max;
        kind.units = std::move(units);
    };
    switch (token) {
    case 363: set("switch (oil warning)", "", 0, 1, {}), kind.is_switch = true; break;
    case 364: set("switch (warning lights on)", "", 0, 1, {}), kind.is_switch = true; break;
    case 390: set("engine speed", "rpm", 0, 3500, {{"rpm", 1, 0}}); break;
    case 416: set("oil temperature", "°R", 459.67, 700, kTemperatureFromRankine); break;
    case 418: set("oil pressure", "psf", 0, 15000, kPressureFromPsf); break;
    case 425: set("fuel pressure", "psf", 0, 1500, kPressureFromPsf); break;
    case 753: set("voltage", "V", 0, 32, {{"V", 1, 0}}); break;
    default: set("", "", 0, 100, {}), kind.quantity = "token " + std::to_string(token); break;
    }
    return kind;
}

}  // namespace qel::host::serve
