/*
 * Formats doubles through std::to_chars, with NaN and the infinities spelled out beforehand.
 */
#include "host/base/number_text.h"

#include <charconv>
#include <cmath>

namespace qel::host {

void append_number_text(std::string& out, double value) {
    if (std::isnan(value)) return out.append("nan"), void();
    if (std::isinf(value)) return out.append(value > 0 ? "inf" : "-inf"), void();
    // to_chars writes no terminating zero, so the returned end pointer bounds the append.
    char buffer[64];
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

std::string number_text(double value) {
    std::string text;
    append_number_text(text, value);
    return text;
}

}  // namespace qel::host
