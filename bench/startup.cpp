/*
 * Times whole runs of gauge-host commands, from spawn to exit, and tabulates the median, fastest
 * and slowest. Each run goes through time_one_render, which throws unless the command succeeded
 * and left its PNG, so a failed run cannot pass for a fast one. The table code first tries the
 * panel command, then warms up and times each command in turn, with all of them writing to the
 * same temporary file.
 */
#include "bench/startup.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "bench/gauge_set.h"

extern char** environ;

namespace qel::bench {
namespace {

// argv needs at least two entries, as the error messages name argv[1].
double time_one_render(const std::vector<std::string>& argv, const std::string& png) {
    // A PNG left by an earlier run would otherwise satisfy the existence check below.
    std::filesystem::remove(png);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // posix_spawn returns the error number itself and does not search PATH, so argv[0] has to be a
    // path.
    if (int err = posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ))
        throw std::runtime_error("cannot start '" + argv[0] + "': " + std::strerror(err));
    int status = 0;
    // A signal can interrupt the wait while the child still runs; only other errors are final.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) throw std::runtime_error("waitpid for '" + argv[0] + "': " + std::strerror(errno));
    // The clock stops before the checks, so their cost is not part of the result.
    auto end = std::chrono::steady_clock::now();

    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("'" + argv[0] + " " + argv[1] + "' failed with status " + std::to_string(status));
    if (!std::filesystem::exists(png)) throw std::runtime_error("'" + argv[0] + " " + argv[1] + "' wrote no " + png);
    return std::chrono::duration<double>(end - start).count();
}

}  // namespace

double time_command(const std::vector<std::string>& argv, const std::string& output) { return time_one_render(argv, output); }

// Sorts its own copy, so the caller's order stays. {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5, and {4,
// 1, 3} gives 3.
double median(std::vector<double> values) {
    if (values.empty()) throw std::invalid_argument("median of no values");
    std::sort(values.begin(), values.end());
    size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// runs must be at least 1, as median() throws on an empty list. The process id in the file name
// keeps two benchmarks running at once from removing each other's PNG.
Table startup_table(const std::string& gauge_host, const std::string& module_dir, int runs) {
    const std::string png =
        (std::filesystem::temp_directory_path() / ("qel-bench-startup-" + std::to_string(getpid()) + ".png")).string();
    struct Command {
        std::string shown;
        std::vector<std::string> argv;
    };
    std::vector<Command> commands;
    for (const char* name : {"Qel_Volts_Warn", "Qel_RPM", "Qel_Oil"})
        commands.push_back({"gauge-host render " + std::string(name) + ".gau -o out.png",
                            {gauge_host, "render", module_path(module_dir, name), "-o", png}});
    // The whole panel, when this gauge-host has the panel command.
    Command panel{"gauge-host panel", {gauge_host, "panel"}};
    for (const char* name : kGaugeNames) {
        panel.shown += ' ';  // appended piece by piece: GCC 12 warns wrongly (-Wrestrict) about " " + std::string
        panel.shown += name;
        panel.shown += ".gau";
        panel.argv.push_back(module_path(module_dir, name));
    }
    panel.shown += " -o out.png";
    panel.argv.insert(panel.argv.end(), {"-o", png});
    // A trial run decides whether the panel gets a row: any runtime_error from it, be it a failed
    // start, a bad exit status or no PNG, leaves the command out instead of ending the table.
    try {
        time_one_render(panel.argv, png);
        commands.push_back(panel);
    } catch (const std::runtime_error&) {
    }

    Table table({"command", "runs", "median ms", "fastest ms", "slowest ms"});
    for (const Command& c : commands) {
        time_one_render(c.argv, png);  // warm the page cache
        std::vector<double> times;
        for (int i = 0; i < runs; ++i) times.push_back(time_one_render(c.argv, png));
        std::filesystem::remove(png);
        // Times are kept in seconds and shown in milliseconds: 0.0123 becomes "12.30".
        table.add({c.shown, std::to_string(runs), fixed(median(times) * 1e3, 2),
                   fixed(*std::min_element(times.begin(), times.end()) * 1e3, 2),
                   fixed(*std::max_element(times.begin(), times.end()) * 1e3, 2)});
    }
    return table;
}

}  // namespace qel::bench
