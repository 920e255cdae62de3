// throughput.h - host frames per second on one core: one update plus one draw (the
// plot service and the frame renderer's draw into the gauge's kept premultiplied canvas;
// the panel's four canvases then composed into one premultiplied surface) of each gauge
// at its bitmap size and of the four-gauge panel at 1x, 2x and 4x, each beside a memcpy
// of the same ARGB frame (the memory limit). Timed with Google Benchmark on one pinned
// core, fastest of repetitions.
#ifndef QEL_BENCH_THROUGHPUT_H
#define QEL_BENCH_THROUGHPUT_H

#include <string>
#include <vector>

#include "bench/table.h"

namespace qel::bench {

inline constexpr double kMovingPanelCopyRatioLimit = 5.0;
inline constexpr double kStillFrameUpdateRatioLimit = 1.5;

struct ThroughputTables {
    Table frames;
    Table growth;
    std::vector<Target> targets;
};

struct ThroughputOptions {
    // Leave glibc's adaptive heap thresholds alone (see throughput.cpp): frames then pay,
    // erratically, for fresh pages.
    bool default_heap = false;
};

// Registers and runs the benchmarks (Google Benchmark flags given to main apply).
ThroughputTables measure_throughput(const std::string& module_dir, const ThroughputOptions& options);

}  // namespace qel::bench

#endif
