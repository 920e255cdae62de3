// log_seek.h - what a seek costs gauge-host serve --play in a one-hour log, at one row a
// second and at 18 (a row per update): a seek back from the end to near it, timed in the
// process as the server does it. Before: reading the log again from its start, all of it
// under the panel lock. Now: read ahead from the nearest mark outside the lock, then taken
// in under it. Target: the lock held at most 20 ms (a frame's worth of waiting). Also the
// marks kept and their spacing in rows, which bound the read ahead and the memory.
#ifndef QEL_BENCH_LOG_SEEK_H
#define QEL_BENCH_LOG_SEEK_H

#include <vector>

#include "bench/table.h"

namespace qel::bench {

SectionFigures measure_log_seek(int runs);

}  // namespace qel::bench

#endif
