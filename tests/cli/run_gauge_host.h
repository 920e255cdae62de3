// run_gauge_host.h - running the built gauge-host as a user would, and the files it runs on.
#ifndef QEL_TESTS_CLI_RUN_GAUGE_HOST_H
#define QEL_TESTS_CLI_RUN_GAUGE_HOST_H

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/module_files.h"

namespace qel::test {

struct RunResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs gauge-host with these arguments (no shell quoting: paths must not hold spaces).
RunResult run_gauge_host(const std::vector<std::string>& args);
// Runs it with standard output and error on a pseudo-terminal; `out` holds both.
RunResult run_gauge_host_on_terminal(const std::vector<std::string>& args);

// A gauge-host process left running, its standard output and error going to files.
struct RunningHost {
    int pid = -1;
    // Waits for the end; exit_code is 128 + the signal's number if a signal ended it.
    RunResult wait();
};
// `stdout_path` (default: a file of the test's) receives standard output.
RunningHost start_gauge_host(const std::vector<std::string>& args, const std::string& stdout_path = "");

std::string faulty_module_path(const std::string& fault);  // a faulty test module, "stack"
// A fresh empty folder for this test's output files.
std::string scratch_dir();

std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace qel::test

#endif
