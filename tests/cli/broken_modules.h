// broken_modules.h - broken copies of a real module, each made by changing a few bytes,
// for the commands' error paths.
#ifndef QEL_TESTS_CLI_BROKEN_MODULES_H
#define QEL_TESTS_CLI_BROKEN_MODULES_H

#include <string>
#include <utility>
#include <vector>

#include "host/records/gauge_records.h"

namespace qel::test {

struct BrokenModule {
    std::string fault;     // "not a PE", "truncated", ...
    std::string path;      // where the broken copy was written
    std::string expected;  // a piece of the error message that names the fault
};

// Writes every broken copy of `module` into `dir`.
std::vector<BrokenModule> make_broken_modules(const std::string& module, const std::string& dir);

// A copy of `module` at `path` in which each element's 32-bit words at the given byte
// offsets into its record are replaced: patch(element) returns (offset, new value) pairs.
using ElementPatch = std::vector<std::pair<uint32_t, uint32_t>> (*)(const host::ElementNode& element);
void write_patched_module(const std::string& module, const std::string& path, ElementPatch patch);

// A copy of `module` at `path` with its gauge name replaced by `name`, which must be as
// long as the module's own (nul included, so that nothing else moves).
void write_renamed_module(const std::string& module, const std::string& path, const std::string& name);

}  // namespace qel::test

#endif
