// number_text.h - how the host writes a number for people and for files.
//
// The fewest digits that read back as the very same double ("0.1", "3000"), and "nan",
// "inf", "-inf": reports, logs and messages all write numbers this way, so a value
// printed anywhere reads back unchanged.
#ifndef QEL_HOST_NUMBER_TEXT_H
#define QEL_HOST_NUMBER_TEXT_H

#include <string>

namespace qel::host {

// number_text returns it, append_number_text adds it to `out` without a string of its own.
std::string number_text(double value);
void append_number_text(std::string& out, double value);

}  // namespace qel::host

#endif
