// json_syntax.h - a strict JSON syntax check for what `inspect --json` prints.
#ifndef QEL_TESTS_CLI_JSON_SYNTAX_H
#define QEL_TESTS_CLI_JSON_SYNTAX_H

#include <cctype>
#include <string>

namespace qel::test {

// A strict JSON syntax check (RFC 8259 grammar, no extensions): true if `text` is one
// JSON value and nothing else but white space.
class JsonSyntax {
public:
    // Keeps a reference, not a copy, so the text must outlive the checker; a temporary string
    // lasts long enough when valid() is called in the same expression. The position only moves
    // forward, so use a new object for each check.
    explicit JsonSyntax(const std::string& text) : t_(text) {}
    bool valid() {
        space();
        if (!value()) return false;
        space();
        // Anything left over makes the text invalid: "{} x" stops at the x, short of the end.
        return i_ == t_.size();
    }

private:
    void space() {
        while (i_ < t_.size() && std::isspace(static_cast<unsigned char>(t_[i_]))) ++i_;
    }
    // Skips white space first, then consumes the character only if it matches, so a failed call
    // can be followed by a try for another character.
    bool eat(char c) {
        space();
        if (i_ < t_.size() && t_[i_] == c) return ++i_, true;
        return false;
    }
    bool literal(const char* word) {
        const std::string w(word);
        // The position never passes the end, so compare cannot throw, and a cut-off word such as
        // "tru" simply compares unequal.
        if (t_.compare(i_, w.size(), w) != 0) return false;
        i_ += w.size();
        return true;
    }
    bool string() {
        if (!eat('"')) return false;
        while (i_ < t_.size() && t_[i_] != '"') {
            // Unsigned, so that UTF-8 bytes from 0x80 up are not taken for negative values and
            // refused as control characters.
            const unsigned char c = static_cast<unsigned char>(t_[i_++]);
            if (c < 0x20) return false;
            if (c == '\\') {
                if (i_ >= t_.size()) return false;
                // Consumes the escaped character here, so that an escaped quote does not end the
                // loop.
                const char e = t_[i_++];
                if (e == 'u') {
                    // Exactly four hex digits; the end is tested before each read.
                    for (int k = 0; k < 4; ++k)
                        if (i_ >= t_.size() || !std::isxdigit(static_cast<unsigned char>(t_[i_++]))) return false;
                } else if (std::string("\"\\/bfnrt").find(e) == std::string::npos) {
                    return false;
                }
            }
        }
        return eat('"');
    }
    bool number() {
        const size_t start = i_;
        if (i_ < t_.size() && t_[i_] == '-') ++i_;
        if (i_ >= t_.size() || !std::isdigit(static_cast<unsigned char>(t_[i_]))) return false;
        // A leading zero stands alone: in "01" the number ends after the 0, and the caller then
        // fails on the 1.
        if (t_[i_] == '0') ++i_;
        else while (i_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[i_]))) ++i_;
        if (i_ < t_.size() && t_[i_] == '.') {
            ++i_;
            // At least one digit must follow the point, so "1." is refused; the exponent below has
            // the same rule.
            if (i_ >= t_.size() || !std::isdigit(static_cast<unsigned char>(t_[i_]))) return false;
            while (i_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[i_]))) ++i_;
        }
        if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
            ++i_;
            if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
            if (i_ >= t_.size() || !std::isdigit(static_cast<unsigned char>(t_[i_]))) return false;
            while (i_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[i_]))) ++i_;
        }
        return i_ > start;
    }
    // Chooses the rule by the first character and calls itself for nested values, so the call
    // depth follows the nesting of the text.
    bool value() {
        space();
        if (i_ >= t_.size()) return false;
        const char c = t_[i_];
        if (c == '{') {
            ++i_;
            // The empty object is settled before the loop, which demands a member after each
            // comma; {"a": 1,} therefore fails at the closing brace.
            if (eat('}')) return true;
            do {
                space();
                if (!string() || !eat(':') || !value()) return false;
            } while (eat(','));
            return eat('}');
        }
        if (c == '[') {
            ++i_;
            if (eat(']')) return true;
            do {
                // After a trailing comma value() meets the closing bracket, falls through to
                // number() and fails.
                if (!value()) return false;
            } while (eat(','));
            return eat(']');
        }
        if (c == '"') return string();
        if (c == 't') return literal("true");
        if (c == 'f') return literal("false");
        if (c == 'n') return literal("null");
        // Any other character ends up here and is refused unless it is a minus sign or a digit.
        return number();
    }
    const std::string& t_;
    size_t i_ = 0;
};

}  // namespace qel::test

#endif
