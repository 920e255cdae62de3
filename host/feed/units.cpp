#include "host/feed/units.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "host/base/join.h"

namespace qel::host {
namespace {

// Pascals in one pound per square foot: a pound-force (4.4482216152605 N) over a square
// foot (0.09290304 m^2).
constexpr double kPascalPerPsf = 4.4482216152605 / 0.09290304;
constexpr double kPascalPerInHg = 3386.389;

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string unit_list(std::optional<Quantity> of) {
    std::vector<std::string_view> names;
    for (const Unit& u : known_units())
        if (!of || u.quantity == *of) names.push_back(u.name);
    return join(names, ", ");
}

}  // namespace

std::string_view quantity_name(Quantity q) {
    switch (q) {
        case Quantity::engine_speed: return "engine speed";
        case Quantity::temperature: return "temperature";
        case Quantity::pressure: return "pressure";
        case Quantity::voltage: return "voltage";
        case Quantity::switch_state: return "switch";
    }
    return "";
}

const std::vector<Unit>& known_units() {
    static const std::vector<Unit> units = {
        {.name = "rpm", .spelled = "revolutions per minute", .symbol = "rpm", .quantity = Quantity::engine_speed, .scale = 1, .offset = 0},
        // Rankine is Fahrenheit from absolute zero: 459.67 degF below 0 degF, 491.67 below 0 degC.
        {.name = "degR", .spelled = "degrees Rankine", .symbol = "°R", .quantity = Quantity::temperature, .scale = 1, .offset = 0},
        {.name = "degF", .spelled = "degrees Fahrenheit", .symbol = "°F", .quantity = Quantity::temperature, .scale = 1, .offset = 459.67},
        {.name = "degC", .spelled = "degrees Celsius", .symbol = "°C", .quantity = Quantity::temperature, .scale = 1.8, .offset = 491.67},
        {.name = "K", .spelled = "kelvins", .symbol = "K", .quantity = Quantity::temperature, .scale = 1.8, .offset = 0},
        {.name = "psf", .spelled = "pounds per square foot", .symbol = "psf", .quantity = Quantity::pressure, .scale = 1, .offset = 0},
        {.name = "psi", .spelled = "pounds per square inch", .symbol = "psi", .quantity = Quantity::pressure, .scale = 144, .offset = 0},
        {.name = "kPa", .spelled = "kilopascals", .symbol = "kPa", .quantity = Quantity::pressure, .scale = 1000 / kPascalPerPsf, .offset = 0},
        {.name = "inHg",
         .spelled = "inches of mercury",
         .symbol = "inHg",
         .quantity = Quantity::pressure,
         .scale = kPascalPerInHg / kPascalPerPsf,
         .offset = 0},
        {.name = "V", .spelled = "volts", .symbol = "V", .quantity = Quantity::voltage, .scale = 1, .offset = 0},
    };
    return units;
}

std::string unit_names() {
    std::string names;
    const Unit* previous = nullptr;
    for (const Unit& u : known_units()) {
        if (previous) names += previous->quantity == u.quantity ? ", " : "; ";
        names += u.name;
        previous = &u;
    }
    return names;
}

const Unit* find_unit(std::string_view name) {
    // The degree sign as logs write it, in UTF-8 or Latin-1: "°F" is degF.
    std::string spelled(name);
    for (std::string_view degree : {std::string_view("\xC2\xB0"), std::string_view("\xB0")})
        if (spelled.size() > degree.size() && spelled.compare(0, degree.size(), degree) == 0) {
            spelled = "deg" + spelled.substr(degree.size());
            break;
        }
    for (const Unit& u : known_units())
        if (same_name(u.name, spelled)) return &u;
    return nullptr;
}

std::string unit_symbol(std::string_view name) {
    const Unit* u = find_unit(name);
    return std::string(u ? u->symbol : name);
}

const Unit* unit_in_column_name(std::string_view column) {
    // The name's words (letters, digits, the degree sign), the last one or two of which may be a
    // unit: "E1 OilP (PSI)" ends in psi, "Oil Temp (deg F)" in deg F, "oil_temp_degf" in degf.
    std::vector<std::string> words(1);
    bool bracketed = false;
    for (size_t i = 0; i < column.size(); ++i) {
        const auto c = static_cast<unsigned char>(column[i]);
        if (std::isalnum(c) || c >= 0x80) {
            words.back() += char(c);
        } else if (!words.back().empty()) {
            words.emplace_back();
        }
        bracketed = bracketed || c == '(' || c == '[';
    }
    if (words.back().empty()) words.pop_back();
    if (words.size() < 2) return nullptr;  // a name that is only a unit ("rpm") names no other thing
    const std::string last = words.back(), two = words[words.size() - 2] + last;
    if (const Unit* u = find_unit(two); u && same_name(words[words.size() - 2], "deg")) return u;
    // "K" alone and a bare letter are too short to be sure of, unless in brackets: "(F)".
    if (last.size() == 1 && !bracketed) return nullptr;
    if (bracketed && (same_name(last, "F") || same_name(last, "C"))) return find_unit("deg" + last);
    if (same_name(last, "volts")) return find_unit("V");
    return find_unit(last);
}

const std::vector<TokenUnit>& known_tokens() {
    static const std::vector<TokenUnit> tokens = {
        {.token = 363, .quantity = Quantity::switch_state, .host_unit = "", .meaning = "switch read by the oil-pressure light"},
        {.token = 364, .quantity = Quantity::switch_state, .host_unit = "", .meaning = "switch that enables the warning lights"},
        {.token = 390,
         .quantity = Quantity::engine_speed,
         .host_unit = "rpm",
         .meaning = "engine speed",
         .worked = {2300, "rpm"}},
        {.token = 416,
         .quantity = Quantity::temperature,
         .host_unit = "degR",
         .meaning = "oil temperature",
         .worked = {80, "degC"}},
        {.token = 418, .quantity = Quantity::pressure, .host_unit = "psf", .meaning = "oil pressure", .worked = {50, "psi"}},
        {.token = 425, .quantity = Quantity::pressure, .host_unit = "psf", .meaning = "fuel pressure", .worked = {5, "psi"}},
        {.token = 753,
         .quantity = Quantity::voltage,
         .host_unit = "V",
         .meaning = "electrical voltage",
         .worked = {12, "V"}},
    };
    return tokens;
}

std::optional<TokenUnit> token_unit(uint32_t token) {
    for (const TokenUnit& t : known_tokens())
        if (t.token == token) return t;
    return std::nullopt;
}

Conversion conversion_into_host(uint32_t token, std::string_view unit) {
    if (unit.empty()) return {};
    const Unit* from = find_unit(unit);
    if (!from) throw std::invalid_argument("unknown unit '" + std::string(unit) + "': the units are " + unit_list({}));
    const std::optional<TokenUnit> to = token_unit(token);
    const std::string id = std::to_string(token);
    if (!to)
        throw std::invalid_argument("token " + id + " is none this host knows a unit for; give its values without a unit");
    if (to->quantity == Quantity::switch_state)
        throw std::invalid_argument("token " + id + " is a switch (zero or non-zero) and takes no unit, not '" +
                                    std::string(unit) + "'");
    if (from->quantity != to->quantity)
        throw std::invalid_argument("'" + std::string(from->name) + "' is a unit of " +
                                    std::string(quantity_name(from->quantity)) + ", but token " + id + " is " +
                                    std::string(to->meaning) + " (" + std::string(quantity_name(to->quantity)) +
                                    ": " + unit_list(to->quantity) + ")");
    const Unit* host = find_unit(to->host_unit);
    // value -> host: both are linear in the same base, so from's line over host's.
    return {.scale = from->scale / host->scale, .offset = (from->offset - host->offset) / host->scale};
}

}  // namespace qel::host
