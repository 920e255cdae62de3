// ids.h - token ids and failure keys as people write them: on the command line and in
// serve's requests. One parser and one range for each kind of id.
//
// Ids are decimal: leading zeros are decimal ("0416" is 416; a C-style parse reads it as
// octal 270 and drives another token), "0x..." is refused with its decimal value in the
// reason, and so are signs, spaces and anything else around the digits.
#ifndef QEL_HOST_IDS_H
#define QEL_HOST_IDS_H

#include <cstdint>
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

}  // namespace qel::host

#endif
