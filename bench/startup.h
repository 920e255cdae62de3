// startup.h - the wall-clock time from starting `gauge-host render` (and `panel`) to its PNG being
// written (the process has exited with status 0 and the file is there), median of runs.
#ifndef QEL_BENCH_STARTUP_H
#define QEL_BENCH_STARTUP_H

#include <string>
#include <vector>

#include "bench/table.h"

namespace qel::bench {

// The middle value; the mean of the two middle values for an even count.
double median(std::vector<double> values);

// Seconds from spawning argv (argv[0] a path) to its successful exit with `output` on
// disk; throws std::runtime_error otherwise.
double time_command(const std::vector<std::string>& argv, const std::string& output);

Table startup_table(const std::string& gauge_host, const std::string& module_dir, int runs);

}  // namespace qel::bench

#endif
