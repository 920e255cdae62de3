// play_startup.h - what a short play costs from spawning gauge-host to its exit: one second
// of flight through the four-gauge panel, wall clock (median of runs) and peak memory,
// beside an older gauge-host's (script/bench builds that of cb7966d, from before the
// readings off the printed dials). With an output that reads the dials (--log) the play
// may take at most twice the older one's time and memory; with none (-o GIF, -q) it costs
// what it cost there, within 1.25x for a busy machine's noise.
#ifndef QEL_BENCH_PLAY_STARTUP_H
#define QEL_BENCH_PLAY_STARTUP_H

#include <string>

#include "bench/table.h"

namespace qel::bench {

// `baseline_host` empty: this gauge-host's figures alone, without targets.
SectionFigures measure_play_startup(const std::string& gauge_host, const std::string& baseline_host,
                                    const std::string& module_dir, int runs);

}  // namespace qel::bench

#endif
