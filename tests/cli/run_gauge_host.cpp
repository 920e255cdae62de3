#include "run_gauge_host.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace qel::test {
namespace {

std::filesystem::path work_root() {
    return std::filesystem::temp_directory_path() / ("qel_cli_tests_" + std::to_string(getpid()));
}

// The files the tests write live under one folder per test process, removed at the end.
class RemoveWorkFiles : public ::testing::Environment {
public:
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(work_root(), ignored);
    }
};
const auto* const remove_work_files = ::testing::AddGlobalTestEnvironment(new RemoveWorkFiles);

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::string scratch_dir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "no_test";
    for (char& c : name)
        if (c == '/') c = '_';
    auto dir = work_root() / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

RunResult run_gauge_host(const std::vector<std::string>& args) {
    const std::string dir = work_root() / "run";
    std::filesystem::create_directories(dir);
    std::string command = QEL_GAUGE_HOST;
    for (const std::string& a : args) command += " '" + a + "'";
    command += " >" + dir + "/out 2>" + dir + "/err";
    RunResult r;
    int status = std::system(command.c_str());
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = slurp(dir + "/out");
    r.err = slurp(dir + "/err");
    return r;
}

std::string module_path(const std::string& name) { return std::string(QEL_MODULE_DIR) + "/" + name + ".gau"; }
std::string faulty_module_path(const std::string& fault) {
    return std::string(QEL_FAULTY_DIR) + "/faulty_" + fault + ".gau";
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace qel::test
