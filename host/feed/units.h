// units.h - the tokens' quantities and host units, and the pilot's units a log may be in.
//
// Each token the gauges read has a quantity and a host unit, the unit the host hands the
// module (390 rpm; 416 degrees Rankine; 418 and 425 pounds per square foot; 753 volts);
// 363 and 364 are switches, zero or non-zero, without a unit. A log column in another unit
// of the same quantity is converted into the host unit as it is read; a unit of another
// quantity is refused. Every conversion is linear, host = scale * value + offset:
//   temperature: degC, degF, degR, K    (80 degC = 176 degF = 635.67 degR = 353.15 K)
//   pressure:    psi, psf, kPa, inHg    (50 psi = 7200 psf; 1 psf = 47.880258980335843 Pa;
//                                        1 inHg = 3386.389 Pa, mercury at 0 degC)
//   engine speed: rpm    voltage: V
// Unit names are matched without regard to case ("degf", "KPA"). "°F" and "°C" are degF, degC.
// Not here: the gauges' own dial units (the engine gauge's callbacks turn degR and psf
// into degC and psi inside the module).
#ifndef QEL_HOST_FEED_UNITS_H
#define QEL_HOST_FEED_UNITS_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel::host {

enum class Quantity { engine_speed, temperature, pressure, voltage, switch_state };

std::string_view quantity_name(Quantity q);

struct Unit {
    std::string_view name;     // as written on the command line: "degF"
    std::string_view spelled;  // as help texts write it out: "degrees Fahrenheit"
    std::string_view symbol;   // as a dial or a pilot writes it: "°F"
    Quantity quantity;
    double scale;              // host unit = scale * value + offset
    double offset;
};

// The units this host knows, host units included, those of one quantity together.
const std::vector<Unit>& known_units();
// Their names, a quantity's together: "rpm; degR, degF, degC, K; psf, psi, kPa, inHg; V".
std::string unit_names();
// nullptr for a name it does not know.
const Unit* find_unit(std::string_view name);
// The unit's symbol ("°C" for degC); the name itself for one this host does not know.
std::string unit_symbol(std::string_view name);
// The unit a log column's name carries ("E1 OilP (PSI)", "Oil Temp (deg F)", "oil_temp_degf",
// "CHT °C"), or nullptr.
const Unit* unit_in_column_name(std::string_view column);

// A value in a unit pilots read, to show what a token's host unit means: 80 degC.
struct WorkedValue {
    double value = 0;
    std::string_view unit;  // "" for none (a switch)
};

struct TokenUnit {
    uint32_t token;
    Quantity quantity;
    std::string_view host_unit;  // "" for a switch
    std::string_view meaning;    // "oil temperature"
    WorkedValue worked;          // the help's worked conversion into the host unit
};

// The tokens the gauges read; nullopt for any other.
std::optional<TokenUnit> token_unit(uint32_t token);
const std::vector<TokenUnit>& known_tokens();

// From a log's unit into a token's host unit.
struct Conversion {
    double scale = 1;
    double offset = 0;
    double operator()(double value) const { return scale * value + offset; }
};

// The conversion of `unit` (empty: the host unit itself) into token's host unit. Throws
// std::invalid_argument saying why for an unknown unit, a unit of another quantity, or a
// unit given for a switch or for a token whose quantity this host does not know.
Conversion conversion_into_host(uint32_t token, std::string_view unit);

}  // namespace qel::host

#endif
