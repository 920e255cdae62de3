/*
 * Runs the gauge-host program for the tests and collects its exit code and output. It can go
 * through the shell with output redirected to files, on a pseudo-terminal, or as a background
 * process that is started first and waited for later. Files live under one folder named after the
 * test process, which a global test environment deletes at the end. The capture files have fixed
 * names there, so a later run of the same kind overwrites them.
 */
#include "run_gauge_host.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>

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
        // The overload with an error code does not throw on a failed removal, so cleanup cannot
        // fail the test run.
        std::error_code ignored;
        std::filesystem::remove_all(work_root(), ignored);
    }
};
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// object, so it must not be deleted here.
const auto* const remove_work_files = ::testing::AddGlobalTestEnvironment(new RemoveWorkFiles);

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// Named after the running test and emptied on every call, so a second call in one test deletes
// what the first one's folder held. Parameterised tests have slashes in their names, which would
// otherwise create nested folders.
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
    // Single quotes keep the shell from interpreting an argument; unquoted, #336699 would begin a
    // comment.
    for (const std::string& a : args) command += " '" + a + "'";
    command += " >" + dir + "/out 2>" + dir + "/err";
    RunResult r;
    int status = std::system(command.c_str());
    // A death by signal becomes 128 plus its number, as shells report it: signal 11 gives 139.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = slurp(dir + "/out");
    r.err = slurp(dir + "/err");
    return r;
}

namespace {

// The returned pointers point into storage, which must outlive them and stay unmodified. The
// program path is inserted before any pointer is taken, and the null ends the list for exec.
std::vector<char*> argv_of(const std::vector<std::string>& args, std::vector<std::string>& storage) {
    storage = args;
    storage.insert(storage.begin(), QEL_GAUGE_HOST);
    std::vector<char*> argv;
    for (std::string& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

RunResult run_gauge_host_on_terminal(const std::vector<std::string>& args) {
    std::vector<std::string> storage;
    std::vector<char*> argv = argv_of(args, storage);
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execv(argv[0], argv.data());
        // Reached only if execv fails. _exit leaves without running the exit handlers copied from
        // the test process.
        _exit(127);
    }
    RunResult r;
    if (pid < 0) return r;
    char buffer[4096];
    for (;;) {
        // Output is drained before waitpid, since a child blocked on a full terminal buffer would
        // never end.
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n > 0) r.out.append(buffer, size_t(n));
        else if (n < 0 && errno == EINTR) continue;
        else break;  // EIO once the child has closed its side
    }
    close(terminal);
    int status = 0;
    waitpid(pid, &status, 0);
    r.exit_code = exit_code_of(status);
    return r;
}

RunningHost start_gauge_host(const std::vector<std::string>& args, const std::string& stdout_path) {
    const std::string dir = work_root() / "running";
    std::filesystem::create_directories(dir);
    std::vector<std::string> storage;
    std::vector<char*> argv = argv_of(args, storage);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    const std::string out = stdout_path.empty() ? dir + "/out" : stdout_path;
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, (dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    RunningHost host;
    pid_t pid = -1;
    // If the spawn fails, pid stays -1 and wait returns at once with exit code -1.
    if (posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ) == 0) host.pid = pid;
    posix_spawn_file_actions_destroy(&files);
    return host;
}

RunResult RunningHost::wait() {
    RunResult r;
    if (pid < 0) return r;
    int status = 0;
    waitpid(pid, &status, 0);
    // Marks the process as reaped, so a second wait does not wait on an old process number.
    pid = -1;
    r.exit_code = exit_code_of(status);
    const std::string dir = work_root() / "running";
    r.out = slurp(dir + "/out");
    r.err = slurp(dir + "/err");
    return r;
}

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
