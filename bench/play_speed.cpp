#include "bench/play_speed.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "bench/flight_log.h"
#include "bench/peak_memory.h"
#include "bench/startup.h"

namespace qel::bench {
namespace {

constexpr int kLogSeconds = 3600;
constexpr double kRealTimeTarget = 300;
// A play of a log this many times longer may take at most this much more memory at its peak.
constexpr int kLongerLog = 10;
constexpr double kMemoryGrowthLimit = 1.10;

}  // namespace

SectionFigures measure_play_speed(const std::string& gauge_host, const std::string& module_dir, int runs) {
    const auto dir = std::filesystem::temp_directory_path() / ("qel-bench-play-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string log = (dir / "hour.csv").string(), layout = (dir / "panel.ini").string();
    write_flight_log(log, kLogSeconds);
    std::ofstream(layout) << "[Window00]\n"
                             "gauge00=Qel_Volts_Warn!Qel_Volts_Warn, 16, 40, 63\n"
                             "gauge01=Qel_Oil_Warn!Qel_Oil_Warn, 16, 180, 63\n"
                             "gauge02=Qel_RPM!qel_rpm, 110, 14, 300\n"
                             "gauge03=Qel_Oil!Qel_Oil, 440, 14, 300\n";
    const std::vector<std::string> play = {gauge_host, "play", log, "--layout", layout, "--modules", module_dir,
                                           "--time", "t", "--map", "390=rpm", "--map", "416=oilt:degC",
                                           "--map", "418=oilp:psi", "--map", "425=fuelp:psi", "--map", "753=volts",
                                           "--map", "364=batt", "--set", "363=0", "-q"};
    struct Case {
        std::string shown;
        std::vector<std::string> outputs;
        std::string written;
        bool targeted;
    };
    const std::string frames = (dir / "frames.csv").string(), chart = (dir / "chart.png").string(),
                      animation = (dir / "flight.gif").string();
    const std::vector<Case> cases = {
        {"--log (a row per update, 64,801 rows)", {"--log", frames}, frames, true},
        {"--log --plot", {"--log", frames, "--plot", chart}, chart, true},
        {"-o GIF at --speed 60 --width 380 (1,081 frames)", {"-o", animation, "--speed", "60", "--width", "380"},
         animation, false},
    };
    SectionFigures figures{Table({"play of a one-hour log, four gauges", "runs", "median s (memory: MiB)", "times real time", "target",
                               "verdict"}),
                        {}};
    for (const Case& c : cases) {
        std::vector<std::string> argv = play;
        argv.insert(argv.end(), c.outputs.begin(), c.outputs.end());
        std::vector<double> seconds;
        const int n = c.targeted ? runs : 1;
        for (int i = 0; i < n; ++i) seconds.push_back(time_command(argv, c.written));
        const double median_s = median(seconds), speed = kLogSeconds / median_s;
        figures.table.add({c.shown, std::to_string(n), fixed(median_s, 2), fixed(speed, 0),
                           c.targeted ? ">= 300" : "", c.targeted ? verdict(speed >= kRealTimeTarget) : ""});
        if (c.targeted)
            figures.targets.push_back({.name = "play " + c.shown + ", times real time", .ratio = speed,
                                       .limit = kRealTimeTarget, .at_least = true});
    }

    // Memory: the hour against a tenth of it, with every output but the animation.
    const std::string short_log = (dir / "six_minutes.csv").string();
    write_flight_log(short_log, kLogSeconds / kLongerLog);
    std::vector<std::string> hour = play, tenth = play;
    tenth[2] = short_log;
    for (auto* argv : {&hour, &tenth}) argv->insert(argv->end(), {"--log", frames, "--plot", chart});
    const double tenth_mib = peak_memory_mib(tenth), hour_mib = peak_memory_mib(hour);
    const double growth = hour_mib / tenth_mib;
    figures.table.add({"peak memory, --log --plot: six minutes, one hour (MiB)", "1",
                       fixed(tenth_mib, 1) + ", " + fixed(hour_mib, 1), "", "<= 1.10x", verdict(growth <= kMemoryGrowthLimit)});
    figures.targets.push_back({.name = "play peak memory, an hour's log against six minutes'", .ratio = growth,
                               .limit = kMemoryGrowthLimit, .at_least = false});

    // The same through standard input (play -, read as it arrives), at 20 rows a second, so
    // that a log held whole (some 5 MiB for the hour) would show.
    const std::string dense_hour = (dir / "hour_20hz.csv").string(), dense_tenth = (dir / "six_minutes_20hz.csv").string();
    write_flight_log(dense_hour, kLogSeconds, 20);
    write_flight_log(dense_tenth, kLogSeconds / kLongerLog, 20);
    std::vector<std::string> piped = play;
    piped[2] = "-";
    piped.insert(piped.end(), {"--log", frames});
    const double piped_tenth_mib = peak_memory_mib(piped, dense_tenth), piped_hour_mib = peak_memory_mib(piped, dense_hour);
    const double piped_growth = piped_hour_mib / piped_tenth_mib;
    figures.table.add({"peak memory, play - --log at 20 rows a second: six minutes, one hour (MiB)", "1",
                       fixed(piped_tenth_mib, 1) + ", " + fixed(piped_hour_mib, 1), "", "<= 1.10x",
                       verdict(piped_growth <= kMemoryGrowthLimit)});
    figures.targets.push_back({.name = "play - peak memory, an hour's log against six minutes'", .ratio = piped_growth,
                               .limit = kMemoryGrowthLimit, .at_least = false});
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return figures;
}

}  // namespace qel::bench
