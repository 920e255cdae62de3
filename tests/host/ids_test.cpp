// Ids as people write them (host/base/ids.h): decimal only, leading zeros decimal, 0x
// refused with its reason, the range's ends and one past them, signs, spaces.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "host/base/ids.h"

namespace qel::host {
namespace {

// One text with the kind it is parsed as, and its outcome: either an id to return or a refusal
// whose message must contain the reason.
struct IdCase {
    const char* text;
    const IdKind* kind;
    std::optional<uint32_t> id;  // nullopt: refused
    // Left empty in accepted rows, where it is not read.
    const char* reason;          // a part of the refusal's message
};

const IdCase kCases[] = {
    {"390", &kTokenIds, 390, ""},
    {"0416", &kTokenIds, 416, ""},  // not octal 270
    {"0390", &kTokenIds, 390, ""},  // not refused as a bad octal digit
    {"0606", &kTokenIds, 606, ""},
    {"024", &kFailureKeys, 24, ""},
    {"1", &kTokenIds, 1, ""},
    {"65535", &kTokenIds, 65535, ""},
    {"000000000000000000020", &kFailureKeys, 20, ""},
    {"0", &kTokenIds, std::nullopt, "token id 0 is out of range: token ids go from 1 to 65535"},
    {"000", &kFailureKeys, std::nullopt, "failure key 000 is out of range: failure keys go from 1 to 65535"},
    {"65536", &kTokenIds, std::nullopt, "token id 65536 is out of range"},
    {"4294967686", &kTokenIds, std::nullopt, "token id 4294967686 is out of range"},  // 390 past 32 bits
    {"99999999999999999999999", &kTokenIds, std::nullopt, "is out of range"},
    // Past 64 bits, where a wrapping step reads 2^64 as 0 and 2^64 + 390 as 390.
    {"18446744073709551616", &kTokenIds, std::nullopt, "token id 18446744073709551616 is out of range"},
    {"18446744073709552006", &kTokenIds, std::nullopt, "token id 18446744073709552006 is out of range"},
    {"18446744073709551636", &kFailureKeys, std::nullopt, "failure key 18446744073709551636 is out of range"},
    {"-18446744073709552006", &kTokenIds, std::nullopt, "token id -18446744073709552006 is out of range"},
    {"9223372036854776198", &kTokenIds, std::nullopt, "is out of range"},  // 2^63 + 390
    {"-1", &kTokenIds, std::nullopt, "token id -1 is out of range"},
    {"-0", &kTokenIds, std::nullopt, "token id -0 is out of range"},
    {"0x186", &kTokenIds, std::nullopt, "token id 0x186 is hexadecimal; token ids are decimal (0x186 is 390)"},
    {"0X14", &kFailureKeys, std::nullopt, "failure keys are decimal (0X14 is 20)"},
    {"0x1000000000", &kTokenIds, std::nullopt, "token id 0x1000000000 is hexadecimal; token ids are decimal"},
    {"0x", &kTokenIds, std::nullopt, "expected a token id (a decimal whole number from 1 to 65535), got '0x'"},
    {"0xfg", &kTokenIds, std::nullopt, "expected a token id (a decimal whole number from 1 to 65535), got '0xfg'"},
    {"+390", &kTokenIds, std::nullopt, "expected a token id (a decimal whole number from 1 to 65535), got '+390'"},
    {"--1", &kTokenIds, std::nullopt, "got '--1'"},
    {"-", &kTokenIds, std::nullopt, "got '-'"},
    {" 390", &kTokenIds, std::nullopt, "got ' 390'"},
    {"390 ", &kTokenIds, std::nullopt, "got '390 '"},
    {"3 90", &kTokenIds, std::nullopt, "got '3 90'"},
    {"", &kTokenIds, std::nullopt, "expected a token id (a decimal whole number from 1 to 65535), got ''"},
    {"390.0", &kTokenIds, std::nullopt, "got '390.0'"},
    {"1e3", &kTokenIds, std::nullopt, "got '1e3'"},
    {"twenty", &kFailureKeys, std::nullopt, "expected a failure key (a decimal whole number from 1 to 65535), got 'twenty'"},
    // Shown as sent, but with control bytes escaped: a key may come from a request.
    {"39\n0", &kTokenIds, std::nullopt, "got '39\\x0a0'"},
};

TEST(Ids, DecimalOnlyWithinTheRange) {
    for (const IdCase& c : kCases) {
        // Names the row in any failure below, since all rows share these few checks.
        SCOPED_TRACE(std::string("'") + c.text + "' as a " + c.kind->name);
        if (c.id) {
            EXPECT_EQ(parse_id(c.text, *c.kind), *c.id);
            continue;
        }
        // Only invalid_argument counts as a refusal; another exception type escapes the loop and
        // fails the test.
        try {
            const uint32_t id = parse_id(c.text, *c.kind);
            // Not fatal, so the remaining rows still run.
            ADD_FAILURE() << "read as " << id;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

// Whole numbers of the command line (--width, --port): past int64 saturates at its end, at
// whichever digit the step would overflow, so no range takes a wrapped value.
TEST(Ids, WholeNumbersPastSixtyFourBitsSaturate) {
    const struct {
        const char* text;
        int64_t value;
    } cases[] = {
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", INT64_MAX},
        {"18446744073709551656", INT64_MAX},  // 2^64 + 40: wraps to 40
        {"184467440737095516160", INT64_MAX},
        {"-9223372036854775807", -INT64_MAX},
        {"-18446744073709551656", INT64_MIN},
        {"00000000000000000000000000040", 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_decimal(c.text), std::optional<int64_t>(c.value));
    }
}

// The x text is refused as no number and the 9 text as out of range, so both kinds of message are
// held to the cut.
TEST(Ids, ALongTextIsShownCutAtEightyCharacters) {
    for (const std::string& text : {std::string(2000, 'x'), std::string(2000, '9')}) {
        try {
            parse_id(text, kTokenIds);
            ADD_FAILURE() << "a 2000-character id was read";
        } catch (const std::invalid_argument& e) {
            const std::string message = e.what();
            // Every character of the text is the same, so this alone would also pass with a longer
            // cut: 100 characters and the dots contain 80 and the dots. The next check, that no
            // run of 81 appears, pins the length to exactly 80.
            EXPECT_NE(message.find(text.substr(0, 80) + "..."), std::string::npos) << message;
            EXPECT_EQ(message.find(text.substr(0, 81)), std::string::npos) << message;
        }
    }
}

}  // namespace
}  // namespace qel::host
