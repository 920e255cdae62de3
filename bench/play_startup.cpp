#include "bench/play_startup.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "bench/flight_log.h"
#include "bench/peak_memory.h"
#include "bench/startup.h"

namespace qel::bench {
namespace {

constexpr double kReadingLimit = 2.0;    // with the dials read, against the older play
constexpr double kNoReadingLimit = 1.25;  // without

struct Cost {
    double seconds = 0, mib = 0;
};

Cost cost_of(const std::vector<std::string>& argv, const std::string& written, int runs) {
    std::vector<double> seconds;
    time_command(argv, written);  // the page cache warmed
    for (int i = 0; i < runs; ++i) seconds.push_back(time_command(argv, written));
    return {median(seconds), peak_memory_mib(argv)};
}

}  // namespace

SectionFigures measure_play_startup(const std::string& gauge_host, const std::string& baseline_host,
                                    const std::string& module_dir, int runs) {
    const auto dir = std::filesystem::temp_directory_path() / ("qel-bench-play-startup-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string log = (dir / "flight.csv").string(), layout = (dir / "panel.ini").string();
    write_flight_log(log, 3);
    std::ofstream(layout) << "[Window00]\n"
                             "gauge00=Qel_Volts_Warn!Qel_Volts_Warn, 16, 40, 63\n"
                             "gauge01=Qel_Oil_Warn!Qel_Oil_Warn, 16, 180, 63\n"
                             "gauge02=Qel_RPM!qel_rpm, 110, 14, 300\n"
                             "gauge03=Qel_Oil!Qel_Oil, 440, 14, 300\n";
    const std::string frames = (dir / "frames.csv").string(), animation = (dir / "flight.gif").string();
    auto play = [&](const std::string& host, std::vector<std::string> outputs) {
        std::vector<std::string> argv = {host, "play", log, "--layout", layout, "--modules", module_dir,
                                         "--time", "t", "--to", "1", "--map", "390=rpm", "--map", "416=oilt:degC",
                                         "--map", "418=oilp:psi", "--map", "425=fuelp:psi", "--map", "753=volts",
                                         "--map", "364=batt", "--set", "363=0"};
        argv.insert(argv.end(), outputs.begin(), outputs.end());
        return argv;
    };
    struct Case {
        std::string shown;
        std::vector<std::string> outputs;
        std::string written;
        double limit;
    };
    const std::vector<Case> cases = {
        {"--log -q (reads the dials)", {"--log", frames, "-q"}, frames, kReadingLimit},
        {"-o GIF -q (reads none)", {"-o", animation, "-q"}, animation, kNoReadingLimit},
    };
    const bool compared = !baseline_host.empty();
    SectionFigures figures{Table({"play of one second, four gauges", "runs", "median ms", "peak MiB", "older median ms",
                                  "older peak MiB", "target", "verdict"}),
                           {}};
    for (const Case& c : cases) {
        const Cost now = cost_of(play(gauge_host, c.outputs), c.written, runs);
        if (!compared) {
            figures.table.add({c.shown, std::to_string(runs), fixed(now.seconds * 1e3, 1), fixed(now.mib, 1), "", "", "", ""});
            continue;
        }
        const Cost older = cost_of(play(baseline_host, c.outputs), c.written, runs);
        const double time_ratio = now.seconds / older.seconds, memory_ratio = now.mib / older.mib;
        figures.table.add({c.shown, std::to_string(runs), fixed(now.seconds * 1e3, 1), fixed(now.mib, 1),
                           fixed(older.seconds * 1e3, 1), fixed(older.mib, 1), "<= " + fixed(c.limit, 2) + "x",
                           verdict(time_ratio <= c.limit && memory_ratio <= c.limit)});
        figures.targets.push_back({.name = "play of one second " + c.shown + ", time against the older play",
                                   .ratio = time_ratio, .limit = c.limit, .at_least = false});
        figures.targets.push_back({.name = "play of one second " + c.shown + ", peak memory against the older play",
                                   .ratio = memory_ratio, .limit = c.limit, .at_least = false});
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return figures;
}

}  // namespace qel::bench
