#include "bench/peak_memory.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>

extern "C" char** environ;

namespace qel::bench {

double peak_memory_mib(const std::vector<std::string>& command, const std::string& standard_input) {
    const std::string report =
        (std::filesystem::temp_directory_path() / ("qel-bench-peak-" + std::to_string(getpid()))).string();
    std::vector<std::string> argv = {QEL_PEAK_MEMORY, report};
    argv.insert(argv.end(), command.begin(), command.end());
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!standard_input.empty()) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, standard_input.c_str(), O_RDONLY, 0);
    pid_t pid = 0;
    const int err = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err) throw std::runtime_error("cannot start '" + argv[0] + "': error " + std::to_string(err));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) throw std::runtime_error("waitpid for '" + argv[0] + "' failed");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("'" + command[0] + " " + command[1] + "' failed with status " + std::to_string(status));
    long kilobytes = 0;
    std::ifstream in(report);
    if (!(in >> kilobytes)) throw std::runtime_error("peak-memory wrote no figure to " + report);
    std::filesystem::remove(report);
    return kilobytes / 1024.0;
}

}  // namespace qel::bench
