#include "host/serve/token_catalogue.h"

#include <map>

#include "host/feed/units.h"

namespace qel::host::serve {
namespace {

// The page writes units as a pilot reads them; the tables of units.h name them as the
// command line takes them.
std::string shown_unit(std::string_view name) {
    static const std::map<std::string_view, std::string> signs = {{"degC", "°C"}, {"degF", "°F"}, {"degR", "°R"}};
    auto it = signs.find(name);
    return it != signs.end() ? it->second : std::string(name);
}

// What a key press on a slider moves in each unit: a step a pilot reads on a dial.
double keyboard_step(std::string_view name) {
    static const std::map<std::string_view, double> steps = {{"rpm", 10}, {"degR", 1}, {"degF", 1}, {"degC", 1},
                                                             {"K", 1},    {"psf", 10}, {"psi", 1},  {"kPa", 1},
                                                             {"inHg", 0.1}, {"V", 0.1}};
    auto it = steps.find(name);
    return it != steps.end() ? it->second : 0;
}

// A slider's range where no needle's table gives one, in the host unit.
std::pair<double, double> usual_range(Quantity quantity) {
    switch (quantity) {
    case Quantity::engine_speed: return {0, 3500};
    case Quantity::temperature: return {459.67, 700};  // 0 to about 240 degF
    case Quantity::pressure: return {0, 15000};
    case Quantity::voltage: return {0, 32};
    case Quantity::switch_state: return {0, 1};
    }
    return {0, 100};
}

}  // namespace

TokenKind token_kind(uint32_t token) {
    TokenKind kind;
    kind.token = token;
    const std::optional<TokenUnit> known = token_unit(token);
    if (!known) {
        kind.quantity = "token " + std::to_string(token);
        return kind;
    }
    kind.quantity = std::string(known->meaning);
    kind.host_unit = shown_unit(known->host_unit);
    kind.is_switch = known->quantity == Quantity::switch_state;
    std::tie(kind.usual_min, kind.usual_max) = usual_range(known->quantity);
    for (const Unit& unit : known_units())
        if (unit.quantity == known->quantity && !kind.is_switch) {
            UnitConversion conversion{shown_unit(unit.name), unit.scale, unit.offset, keyboard_step(unit.name)};
            if (unit.name == known->host_unit)
                kind.units.insert(kind.units.begin(), conversion);
            else
                kind.units.push_back(conversion);
        }
    return kind;
}

}  // namespace qel::host::serve
