// token_catalogue.h - the host's tokens as the serve page shows them: the quantity each one
// stands for, its host unit and the other units of that quantity (from play/units.h, the one
// table of tokens and units), written as a pilot reads them (°C, psi), and a usual range.
//
// Only the tokens units.h knows are named; any other token is a plain number without a
// unit. Switch tokens (zero or non-zero) have no unit. Conversions are units.h's own numbers,
// linear into the host unit: host_value = scale * value_in_unit + offset.
#ifndef QEL_HOST_SERVE_TOKEN_CATALOGUE_H
#define QEL_HOST_SERVE_TOKEN_CATALOGUE_H

#include <cstdint>
#include <string>
#include <vector>

namespace qel::host::serve {

struct UnitConversion {
    std::string unit;     // "°C"
    double scale = 1;     // into the host unit
    double offset = 0;
    double keyboard_step = 0;  // a step that reads naturally in this unit (1 °C, 1 psi, 10 rpm)
    double to_host(double value) const { return scale * value + offset; }
    double from_host(double host) const { return (host - offset) / scale; }
};

struct TokenKind {
    uint32_t token = 0;
    std::string quantity;            // "oil temperature"
    std::string host_unit;           // "°R"; empty for switches and unknown tokens
    bool is_switch = false;
    double usual_min = 0, usual_max = 100;  // a slider's range where no needle table gives one
    std::vector<UnitConversion> units;      // the host unit first (scale 1)
};

// The token's description; an unknown token gets a plain one ("token 999").
TokenKind token_kind(uint32_t token);

}  // namespace qel::host::serve

#endif
