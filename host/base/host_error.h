// host_error.h - the error types of the stand-in host.
//
// FormatError: a module file (PE image, resource, bitmap, version block) is malformed.
// GuestError: the module's code broke the host contract while it ran (fault, stdcall
// violation, instruction budget, unknown service). ModuleError: a well-formed image that
// is not a gauge module (imports, missing exports, bad records).
// Every message says what was wrong, where (file offset, RVA, guest address, routine)
// and the offending value; callers print what() as it stands, with the file's name in front
// where the message lacks it (in_file).
#ifndef QEL_HOST_HOST_ERROR_H
#define QEL_HOST_HOST_ERROR_H

#include <cstdint>
#include <stdexcept>
#include <string>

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

// Runs `work`; a HostError whose message does not begin with `path` gets "path: " in front
// (the layers below do not always know the file they work on).
template <class Work>
auto in_file(const std::string& path, Work&& work) -> decltype(work()) {
    try {
        return work();
    } catch (const HostError& e) {
        const std::string what = e.what();
        if (what.compare(0, path.size() + 1, path + ":") == 0) throw;
        throw HostError(path + ": " + what);
    }
}

}  // namespace qel::host

#endif
