// feed_figures.h - what a live feed costs and how fast it lands: gauge-host serve with the
// four gauges and --listen udp on loopback, fed by datagrams sent from here.
//   arrival to token: each datagram carries a new rpm; the time from its send to the first
//     published update whose tokens hold it (the state's time_ms, read off the event
//     stream), p50 and p99 over 10 s at 20 Hz. Target: p99 within one update (56 ms).
//   200 lines a second for a minute: every line sent counted as a row (none lost).
//   processor time with a 20 Hz feed and one page (an event stream and each new picture at
//     1x, as the page fetches them) over 10 s. Target: under 0.3 of a core.
//   memory: the resident size before and after the minute at 200 lines a second (as many
//     rows as ten minutes at 20 Hz). Target: flat (within 10 %).
//   a protocol file at its size limit (1 MiB, some 30,000 chunks) read, median of runs: the
//     time grows with the file, not with its chunks squared. Target: 100 ms.
#ifndef QEL_BENCH_FEED_FIGURES_H
#define QEL_BENCH_FEED_FIGURES_H

#include <string>
#include <vector>

#include "bench/table.h"

namespace qel::bench {

SectionFigures measure_feed(const std::string& gauge_host, const std::string& module_dir);
SectionFigures measure_protocol_reading(int runs);

}  // namespace qel::bench

#endif
