// play_speed.h - how much faster than real time gauge-host play runs a long log: a one-hour
// engine log (one row a second, the engine's speed, temperatures and pressures always
// moving, both lamps switching) through the four-gauge panel, wall clock from spawning
// gauge-host to its exit, median of runs. The play runs on one thread, so this is one
// core's figure. Target: at least 300 times real time without an animation. And the peak
// memory (the kernel's account of the child) of the hour against a tenth of it: flat, from a
// file and from standard input (play -) alike.
#ifndef QEL_BENCH_PLAY_SPEED_H
#define QEL_BENCH_PLAY_SPEED_H

#include <string>
#include <vector>

#include "bench/table.h"

namespace qel::bench {

SectionFigures measure_play_speed(const std::string& gauge_host, const std::string& module_dir, int runs);

}  // namespace qel::bench

#endif
