// Outside text made safe for a message (host/base/printable_text.h): control bytes, C1
// controls and every kind of broken UTF-8 escaped, valid UTF-8 kept, the cut, and escaped
// text going through again unchanged.
#include <gtest/gtest.h>

#include <string>

#include "host/base/printable_text.h"

namespace qel::host {
namespace {

TEST(PrintableText, EscapesWhatATerminalWouldObeyAndKeepsText) {
    const struct {
        std::string text, shown;
    } cases[] = {
        {"oil_temp", "oil_temp"},
        {"Oil Temp (°F), 5 µs, ℃, 🛩", "Oil Temp (°F), 5 µs, ℃, 🛩"},  // two-, three- and four-byte letters
        {"\x1b[31mred", "\\x1b[31mred"},
        {"a\rb\nc\td", "a\\x0db\\x0ac\\x09d"},
        {std::string("nul\0here", 8), "nul\\x00here"},
        {"del\x7f", "del\\x7f"},
        {"\xc2\x9b" "31m", "\\xc2\\x9b31m"},   // U+009B, the one-byte CSI
        {"\xc2\xa0", "\xc2\xa0"},              // U+00A0, the first past the C1 range
        {"\xff\xfe", "\\xff\\xfe"},
        {"\xc0\xaf", "\\xc0\\xaf"},            // an overlong '/'
        {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},    // overlong in three bytes
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},    // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
        {"cut \xe2\x84", "cut \\xe2\\x84"},    // a sequence the text ends inside
        {"\xe2\x84" "A", "\\xe2\\x84A"},
        {"a\\x1b", "a\\x1b"},                  // a backslash as typed stays
    };
    for (const auto& c : cases) {
        EXPECT_EQ(printable_text(c.text), c.shown) << c.text;
        EXPECT_EQ(printable_text(c.shown), c.shown) << "escaped text goes through unchanged: " << c.shown;
    }
}

TEST(PrintableText, CutsAfterSoManyCharactersAndQuotes) {
    EXPECT_EQ(printable_text("abcdef", 3), "abc...");
    EXPECT_EQ(printable_text("abc", 3), "abc");
    EXPECT_EQ(printable_text("°°°°", 2), "°°...");           // whole characters, never half of one
    EXPECT_EQ(printable_text("\x1b\x1b\x1b", 2), "\\x1b\\x1b...");  // an escaped byte counts as one
    EXPECT_EQ(quoted_excerpt("GET /\xff"), "'GET /\\xff'");
    EXPECT_EQ(quoted_excerpt(std::string(100, 'x')), "'" + std::string(80, 'x') + "...'");
}

}  // namespace
}  // namespace qel::host
