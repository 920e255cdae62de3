// page_latency.h - how soon the live page shows each picture, in a real headless Chromium:
// gauge-host serve with the four gauges, the page at 1x and then at 4x while two needles
// swing, each picture timed from the update that made it to the animation frame after the
// page laid it on its canvas (bench/page_latency.py drives the browser and prints JSON),
// and serve's processor time meanwhile; then from a token's POST, the needles at rest, to
// the first picture after it on screen (the wait for the next update included), and of that
// from the picture's update. The 4x view twice, its pictures' pixels pushed as
// they are and at zlib's fastest level: the page asks for the quicker. With a baseline
// gauge-host (one that fetched each picture's changed boxes as a PNG), its 4x view beside.
// Targets: at 4x POST to screen, the median within 40 ms and p90 within 60 ms, serve under 0.1 cores with
// that page; at 1x 98 in 100 within 100 ms (what the browser test asserted before it was a
// figure).
#ifndef QEL_BENCH_PAGE_LATENCY_H
#define QEL_BENCH_PAGE_LATENCY_H

#include <string>
#include <vector>

#include "bench/table.h"

namespace qel::bench {

SectionFigures measure_page_latency(const std::string& gauge_host, const std::string& baseline_gauge_host,
                                    const std::string& module_dir);

}  // namespace qel::bench

#endif
