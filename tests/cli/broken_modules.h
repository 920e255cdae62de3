// broken_modules.h - broken copies of a real module, each made by changing a few bytes,
// for the commands' error paths.
#ifndef QEL_TESTS_CLI_BROKEN_MODULES_H
#define QEL_TESTS_CLI_BROKEN_MODULES_H

#include <string>
#include <vector>

namespace qel::test {

struct BrokenModule {
    std::string fault;     // "not a PE", "truncated", ...
    std::string path;      // where the broken copy was written
    std::string expected;  // a piece of the error message that names the fault
};

// Writes every broken copy of `module` into `dir`.
std::vector<BrokenModule> make_broken_modules(const std::string& module, const std::string& dir);

}  // namespace qel::test

#endif
