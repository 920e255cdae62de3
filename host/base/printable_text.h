// printable_text.h - outside text (a file's bytes, a command-line argument, a module's
// strings, a request) made safe to put in a message, on a terminal or in an HTTP answer.
//
// Control characters (the C0 bytes, DEL, and U+0080 to U+009F) and bytes that are no part of
// valid UTF-8 are written \xNN, so nothing quoted can move the cursor, recolour the terminal,
// rewrite the line or end it; printable ASCII and valid UTF-8 text ("°F") stay as they are.
// What comes out goes through again unchanged, so a message that quotes escaped text may be
// escaped whole once more on its way out.
#ifndef QEL_HOST_BASE_PRINTABLE_TEXT_H
#define QEL_HOST_BASE_PRINTABLE_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>

namespace qel::host {

// `text` escaped; cut after `most` characters (an escaped byte counts as one) with "..."
// after the cut.
std::string printable_text(std::string_view text, size_t most = std::string_view::npos);

// The same in single quotes, at most 80 characters by default: how a message quotes a line
// of a file or a request's path ('GET /\xff', '...\x1b[31m...').
std::string quoted_excerpt(std::string_view text, size_t most = 80);

}  // namespace qel::host

#endif
