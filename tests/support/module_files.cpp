/*
 * Maps a module's stem or file name to one path in the build's module folder; the existence check
 * and byte reader share that mapping.
 */
#include "tests/support/module_files.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qel::test {

std::string module_dir() { return QEL_MODULE_DIR; }

std::string module_path(const std::string& name) {
    // A bare ".gau" is too short to count as having an extension, so it becomes ".gau.gau".
    const bool has_extension = name.size() > 4 && name.compare(name.size() - 4, 4, ".gau") == 0;
    return module_dir() + "/" + name + (has_extension ? "" : ".gau");
}

bool module_built(const std::string& name) { return std::filesystem::exists(module_path(name)); }

std::vector<uint8_t> read_module_bytes(const std::string& name) {
    const std::string path = module_path(name);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("built module missing: " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace qel::test
