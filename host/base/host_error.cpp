/*
 * Writes a number as 0x plus hex digits, zero-padded to at least eight.
 */
#include "host/base/host_error.h"

#include <cstdio>

namespace qel::host {

std::string hex32(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace qel::host
