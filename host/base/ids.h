// ids.h - token ids and failure keys as people write them: on the command line and in
// serve's requests. One parser and one range for each kind of id.
//
// Ids are decimal: leading zeros are decimal ("0416" is 416; a C-style parse reads it as
// octal 270 and drives another token), "0x..." is refused with its decimal value in the
// reason, and so are signs, spaces and anything else around the digits. The command line's
// other whole numbers are read by the same rules (parse_decimal, hexadecimal_refusal).
#ifndef QEL_HOST_IDS_H
#define QEL_HOST_IDS_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qel::host {

struct IdKind {
    const char* name;  // "token id": how messages call one
    uint32_t first, last;
};

// The simulator numbers its tokens from 1 in the low hundreds; 0 is "no token" in a
// MODULE_VAR, and anything past 16 bits is a typing slip, not a token.
inline constexpr IdKind kTokenIds{"token id", 1, 65535};
// 0 ends a failure list, so it names no failure.
inline constexpr IdKind kFailureKeys{"failure key", 1, 65535};

// The id `text` writes, or std::invalid_argument saying why it is none
// ("token id 0 is out of range: token ids go from 1 to 65535").
uint32_t parse_id(std::string_view text, const IdKind& kind);

// The whole number `text` writes in decimal: digits, a minus before them allowed, leading
// zeros decimal. A value past int64 saturates (checked at every digit), so that any range refuses it. nullopt for
// anything else, "0x..." included.
std::optional<int64_t> parse_decimal(std::string_view text);
// Why "0x..." of hexadecimal digits is refused: "0x10 is hexadecimal; KINDS are decimal (0x10
// is 16)"; nullopt for any other text.
std::optional<std::string> hexadecimal_refusal(std::string_view text, const std::string& kinds);

}  // namespace qel::host

#endif
