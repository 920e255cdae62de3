#include "host/base/ids.h"

#include <climits>
#include <stdexcept>
#include <string>

#include "host/base/printable_text.h"

namespace qel::host {
namespace {

bool all_digits(std::string_view text, bool hex = false) {
    if (text.empty()) return false;
    for (char c : text) {
        const bool digit = c >= '0' && c <= '9';
        const bool hex_digit = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!digit && !(hex && hex_digit)) return false;
    }
    return true;
}

// The text as a message shows it, at most 80 characters: it may come from a request as well
// as from a command line.
std::string shown(std::string_view text) { return printable_text(text, 80); }

std::string range_text(const IdKind& kind) {
    return std::string(kind.name) + "s go from " + std::to_string(kind.first) + " to " + std::to_string(kind.last);
}

}  // namespace

std::optional<int64_t> parse_decimal(std::string_view text) {
    const bool negative = text.size() > 1 && text[0] == '-';
    const std::string_view digits = negative ? text.substr(1) : text;
    if (!all_digits(digits)) return std::nullopt;
    constexpr uint64_t kLimit = uint64_t(INT64_MAX);
    uint64_t value = 0;
    for (char c : digits) {
        // Checked before the step, not after it: value * 10 past 64 bits wraps, and
        // 18446744073709551616 would read as 0.
        const uint64_t digit = uint64_t(c - '0');
        if (value > (kLimit - digit) / 10) return negative ? INT64_MIN : INT64_MAX;
        value = value * 10 + digit;
    }
    return negative ? -int64_t(value) : int64_t(value);
}

std::optional<std::string> hexadecimal_refusal(std::string_view text, const std::string& kinds) {
    if (!(text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && all_digits(text.substr(2), true)))
        return std::nullopt;
    const std::string written = shown(text);
    std::string reason = written + " is hexadecimal; " + kinds + " are decimal";
    // At most eight digits are converted, so the value fits 32 bits and stoull cannot run out of
    // range; longer text is refused without its decimal value.
    if (text.size() - 2 <= 8) reason += " (" + written + " is " + std::to_string(std::stoull(std::string(text), nullptr, 16)) + ")";
    return reason;
}

uint32_t parse_id(std::string_view text, const IdKind& kind) {
    // Hexadecimal goes first: parse_decimal also refuses "0x10", but that would leave only the
    // general "expected a" message.
    if (const std::optional<std::string> hex = hexadecimal_refusal(text, std::string(kind.name) + "s"))
        throw std::invalid_argument(std::string(kind.name) + " " + *hex);
    const std::string written = shown(text);
    const std::optional<int64_t> value = parse_decimal(text);
    if (!value)
        throw std::invalid_argument(std::string("expected a ") + kind.name + " (a decimal whole number from " +
                                    std::to_string(kind.first) + " to " + std::to_string(kind.last) + "), got '" +
                                    written + "'");
    // "-0" is a minus before digits: a number below the range, said as such.
    if (text[0] == '-' || *value < kind.first || *value > kind.last)
        throw std::invalid_argument(std::string(kind.name) + " " + written + " is out of range: " + range_text(kind));
    // The cast loses nothing, since the value lies between two uint32_t bounds.
    return uint32_t(*value);
}

}  // namespace qel::host
