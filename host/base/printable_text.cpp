#include "host/base/printable_text.h"

#include <cstdint>
#include <cstdio>

namespace qel::host {
namespace {

// The length of the valid UTF-8 sequence of two to four bytes at `text[i]`, or 0: no overlong
// form, no surrogate, nothing past U+10FFFF (the table of well-formed sequences of Unicode 3.9).
size_t utf8_sequence(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char lead = byte(0);
    size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;  // the second byte's range
    if (lead >= 0xc2 && lead <= 0xdf) length = 2;
    else if (lead >= 0xe0 && lead <= 0xef) length = 3, low = lead == 0xe0 ? 0xa0 : 0x80, high = lead == 0xed ? 0x9f : 0xbf;
    else if (lead >= 0xf0 && lead <= 0xf4) length = 4, low = lead == 0xf0 ? 0x90 : 0x80, high = lead == 0xf4 ? 0x8f : 0xbf;
    if (length == 0 || i + length > text.size()) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (size_t k = 2; k < length; ++k)
        if (byte(k) < 0x80 || byte(k) > 0xbf) return 0;
    // U+0080 to U+009F (C2 80 to C2 9F) are control characters too: some terminals obey them.
    if (lead == 0xc2 && byte(1) <= 0x9f) return 0;
    return length;
}

}  // namespace

std::string printable_text(std::string_view text, size_t most) {
    std::string out;
    out.reserve(text.size());
    size_t shown = 0, i = 0;
    for (; i < text.size() && shown < most; ++shown) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7f) {
            out += char(c);
            ++i;
        } else if (const size_t length = c >= 0x80 ? utf8_sequence(text, i) : 0) {
            out.append(text, i, length);
            i += length;
        } else {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", c);
            out += code;
            ++i;
        }
    }
    return i < text.size() ? out + "..." : out;
}

std::string quoted_excerpt(std::string_view text, size_t most) { return "'" + printable_text(text, most) + "'"; }

}  // namespace qel::host
