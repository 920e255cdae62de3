// decimal_number.h - the one reader of a number written as text, for the command line and a
// log's cells alike: the whole text, digits with an optional sign, decimal separator and
// exponent, as strtod reads them. Never hexadecimal ("0x10", "0x1p3", which strtod would
// take), never with space before it, never out of range (an overflow to infinity); nan and
// the infinities only written out as words, and only where `words` allows them.
#ifndef QEL_HOST_BASE_DECIMAL_NUMBER_H
#define QEL_HOST_BASE_DECIMAL_NUMBER_H

#include <optional>
#include <string_view>

namespace qel::host {

struct DecimalForm {
    char decimal = '.';  // a log may write its numbers with a decimal comma: then a point is no number
    bool words = false;  // nan, +nan, -nan, inf, +inf, infinity, -inf, -infinity (any case)
};

std::optional<double> read_decimal(std::string_view text, DecimalForm form = {});

}  // namespace qel::host

#endif
