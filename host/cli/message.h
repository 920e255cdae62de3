// message.h - a line for standard error, its outside text (a path, an argument, a name or
// line from a file or a module) escaped on the way out: no control byte and no stray byte of
// broken UTF-8 reaches the terminal raw, whichever message carried it. Sources that quote
// outside text escape it themselves (host/base/printable_text.h); escaped text passes
// through here unchanged.
#ifndef QEL_HOST_CLI_MESSAGE_H
#define QEL_HOST_CLI_MESSAGE_H

#include <cstdio>
#include <string>

#include "host/base/printable_text.h"

namespace qel::host::cli {

// Writes `line` and a newline on standard error.
inline void tell(const std::string& line) { std::fprintf(stderr, "%s\n", printable_text(line).c_str()); }

}  // namespace qel::host::cli

#endif
