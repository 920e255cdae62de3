#include "host/base/decimal_number.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>

namespace qel::host {

std::optional<double> read_decimal(std::string_view text, DecimalForm form) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
    if (text.find_first_of("xX") != std::string_view::npos) return std::nullopt;
    std::string t(text);
    if (form.words) {
        std::string l = t;
        std::transform(l.begin(), l.end(), l.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (l == "nan" || l == "+nan" || l == "-nan") return std::nan("");
        if (l == "inf" || l == "+inf" || l == "infinity" || l == "+infinity") return HUGE_VAL;
        if (l == "-inf" || l == "-infinity") return -HUGE_VAL;
    }
    if (form.decimal != '.') {
        if (t.find('.') != std::string::npos) return std::nullopt;
        std::replace(t.begin(), t.end(), form.decimal, '.');
    }
    // strtod's ERANGE is no test: it also means underflow, and a subnormal (1e-310) or a
    // value that rounds to 0 is still a number. An overflow is the infinity refused here.
    char* end = nullptr;
    const double value = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace qel::host
