// module_files.h - where the tests find the four built modules, and their bytes.
//
// The folder comes from the build (QEL_MODULE_DIR, given to this library alone). A module
// is named by its file's stem, "Qel_RPM", or by its file name, "Qel_RPM.gau".
#ifndef QEL_TESTS_SUPPORT_MODULE_FILES_H
#define QEL_TESTS_SUPPORT_MODULE_FILES_H

#include <cstdint>
#include <string>
#include <vector>

namespace qel::test {

// The four modules, by stem, in the order of the gauge set.
inline const char* const kModuleNames[] = {"Qel_Volts_Warn", "Qel_Oil_Warn", "Qel_RPM", "Qel_Oil"};

std::string module_dir();
std::string module_path(const std::string& name);
bool module_built(const std::string& name);
// The module file's bytes; throws std::runtime_error when it has not been built.
std::vector<uint8_t> read_module_bytes(const std::string& name);

}  // namespace qel::test

#endif
