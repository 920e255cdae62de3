/*
 * Opens a path first and judges it afterwards: open_regular_file asks fstat about the descriptor
 * it already holds, so the file checked is the file handed out. fopen_regular_file wraps that
 * descriptor in a stream. A failure after the open closes the descriptor before throwing, and on
 * success it belongs to the caller.
 */
#include "host/base/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/base/host_error.h"

namespace qel::host {

std::string irregular_kind(unsigned mode) {
    if (S_ISREG(mode)) return "";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

int open_regular_file(const std::string& path, const std::string& what) {
    const auto fail = [&](const std::string& why) {
        return HostError(path + ": cannot read" + (what.empty() ? "" : " " + what) + ": " + why);
    };
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) throw fail(std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved first, because close may change errno.
        const int error = errno;
        ::close(fd);
        throw fail(std::strerror(error));
    }
    if (const std::string kind = irregular_kind(st.st_mode); !kind.empty()) {
        ::close(fd);
        throw fail("it is " + kind + ", not a file");
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        throw fail(std::strerror(error));
    }
    return fd;
}

std::FILE* fopen_regular_file(const std::string& path, const std::string& what) {
    const int fd = open_regular_file(path, what);
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file) {
        const int error = errno;
        ::close(fd);
        throw HostError(path + ": cannot read" + (what.empty() ? "" : " " + what) + ": " + std::strerror(error));
    }
    return file;
}

}  // namespace qel::host
