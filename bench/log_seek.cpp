/*
 * Times a jump back near the end of a one-hour log in two ways: reading it again with a new
 * sampler from the start, and LogPlayback's two steps, prepare_seek and then seek with what it
 * prepared. Each step is timed by itself, because only the second is done under the server's lock
 * and only that one is held to the limit. It all runs in this process on logs written to a
 * temporary folder, and medians are reported.
 */
#include "bench/log_seek.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "bench/flight_log.h"
#include "bench/startup.h"
#include "host/play/player.h"
#include "host/serve/log_playback.h"

namespace qel::bench {
namespace {

using host::LogSampler;
using host::LogSpec;
using host::TokenFeed;

constexpr int kLogSeconds = 3600;
constexpr double kLockTargetMs = 20;

}  // namespace

SectionFigures measure_log_seek(int runs) {
    // The process id keeps two runs at the same time from writing over each other's logs.
    const auto dir = std::filesystem::temp_directory_path() / ("qel-bench-seek-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const LogSpec spec{.columns = {"rpm", "oilt", "oilp", "fuelp", "volts", "batt"}, .time_column = "t"};
    // Matched to spec.columns by position, so the two lists must keep the same order and length:
    // rpm goes to 390, batt to 364.
    const uint32_t tokens[] = {390, 416, 418, 425, 753, 364};
    std::vector<TokenFeed> feeds;
    for (size_t i = 0; i < spec.columns.size(); ++i)
        feeds.push_back({.token = tokens[i], .column = spec.columns[i], .conversion = {}, .step = tokens[i] == 364});

    SectionFigures figures{Table({"serve --play, a seek from the end of a one-hour log back 10 s", "runs",
                               "before: read again from the start, under the lock (ms)", "now: read ahead from the mark (ms)",
                               "now: under the lock (ms)", "marks, rows apart", "target", "verdict"}),
                        {}};
    for (int per_second : {1, 18}) {
        const std::string path = (dir / ("hour_" + std::to_string(per_second) + ".csv")).string();
        write_flight_log(path, kLogSeconds, per_second);
        const double end = kLogSeconds, back = end - 10;
        std::vector<double> from_start;
        for (int i = 0; i < runs; ++i) {
            const auto start = std::chrono::steady_clock::now();
            // Building the sampler is part of the timed span, since starting again includes
            // opening the log.
            LogSampler fresh(path, spec, feeds, 0);  // what a backward seek did: a new reader from the start
            fresh.at(back);
            from_start.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        const double before_ms = median(from_start);
        auto owned = std::make_unique<LogSampler>(path, spec, feeds, 0);
        // Taken before the pointer is moved away; the sampler itself stays where it is, so marks()
        // can still be read below while play owns it.
        const LogSampler& sampler = *owned;
        host::serve::LogPlayback play(std::move(owned), 0, end);
        play.seek(end);  // the log read through once, as a play to the end reads it
        play.tokens();
        std::vector<double> ahead, locks;
        for (int i = 0; i < runs; ++i) {
            auto start = std::chrono::steady_clock::now();
            // Each run aims 0.01 s earlier than the last, from 3590 down to 3589.80 in 21 runs, so
            // no target time is repeated.
            auto ready = play.prepare_seek(back - 0.01 * i);
            auto taken = std::chrono::steady_clock::now();
            play.seek(std::move(ready));  // what the server does under its lock
            play.tokens();
            const auto done = std::chrono::steady_clock::now();
            ahead.push_back(std::chrono::duration<double, std::milli>(taken - start).count());
            locks.push_back(std::chrono::duration<double, std::milli>(done - taken).count());
            // Back to the end, outside both timed spans, so that the next run is again a seek
            // backwards.
            play.seek(end);
            play.tokens();
        }
        const double ahead_ms = median(ahead), lock_ms = median(locks);
        const std::string rate = per_second == 1 ? "a row a second" : std::to_string(per_second) + " rows a second";
        char rows[64];
        std::snprintf(rows, sizeof rows, "%s (%d rows)", rate.c_str(), kLogSeconds * per_second + 1);
        figures.table.add({rows, std::to_string(runs), fixed(before_ms, 2), fixed(ahead_ms, 3), fixed(lock_ms, 4),
                           std::to_string(sampler.marks()) + ", " + std::to_string(sampler.mark_spacing()),
                           "<= 20", verdict(lock_ms <= kLockTargetMs)});
        // The ratio field holds milliseconds here, with at_least false because less is better.
        figures.targets.push_back({.name = "serve --play seek back near the end of an hour at " + rate + ": ms under the panel lock",
                                   .ratio = lock_ms, .limit = kLockTargetMs, .at_least = false});
    }
    std::error_code ignored;
    // With an error code this overload does not throw, so a folder that cannot be removed does not
    // cost the figures.
    std::filesystem::remove_all(dir, ignored);
    return figures;
}

}  // namespace qel::bench
