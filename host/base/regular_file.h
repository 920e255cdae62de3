// regular_file.h - opening a file the user names for reading, only when it is a regular
// file: a FIFO, a device or a folder is refused with a message and never waited on (a FIFO
// opened for reading blocks until a writer comes; /dev/zero never ends).
#ifndef QEL_HOST_BASE_REGULAR_FILE_H
#define QEL_HOST_BASE_REGULAR_FILE_H

#include <cstddef>
#include <cstdio>
#include <string>

namespace qel::host {

// The longest line a reader of a user's text file (a log, a layout) takes: beyond it the
// file is refused, its message quoting the line's start, not the line.
constexpr size_t kMaxLineBytes = size_t(1) << 20;

// A descriptor open for reading; throws HostError "PATH: cannot read WHAT: it is a FIFO, not a
// file" (or the system's reason); "PATH: cannot read: ..." for an empty `what`. Opened without blocking, checked, then made blocking.
int open_regular_file(const std::string& path, const std::string& what);
// The same as a stdio stream ("rb").
std::FILE* fopen_regular_file(const std::string& path, const std::string& what);
// "a FIFO", "a folder", ... for a file that is not a regular one; empty for a regular file.
std::string irregular_kind(unsigned mode);

}  // namespace qel::host

#endif
