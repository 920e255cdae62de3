// host_error.h - the error types of the stand-in host.
//
// FormatError: a module file (PE image, resource, bitmap, version block) is malformed.
// GuestError: the module's code broke the host contract while it ran (fault, stdcall
// violation, instruction budget, unknown service). ModuleError: a well-formed image that
// is not a gauge module (imports, missing exports, bad records).
// Every message says what was wrong, where (file offset, RVA, guest address, routine)
// and the offending value; callers print what() as it stands.
#ifndef QEL_HOST_HOST_ERROR_H
#define QEL_HOST_HOST_ERROR_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qel::host {

struct HostError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct FormatError : HostError {
    using HostError::HostError;
};
struct GuestError : HostError {
    using HostError::HostError;
};
struct ModuleError : HostError {
    using HostError::HostError;
};

// "0x0000abcd" - every address and offset in messages is written this way.
std::string hex32(uint64_t value);

// `text` fit to quote in a message: bytes that are not printable (control bytes, bytes that are
// no part of valid UTF-8) as \xNN, a backslash as \\; printable ASCII and UTF-8 letters stay.
std::string printable_text(const std::string& text);

// Outside text (a line of a file, a request's path) as a message quotes it: in single
// quotes, at most 80 characters, control bytes and bytes past ASCII as \xNN, "..." when cut.
std::string quoted_excerpt(std::string_view text, size_t most = 80);

}  // namespace qel::host

#endif
