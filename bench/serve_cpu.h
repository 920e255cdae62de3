// serve_cpu.h - what gauge-host serve costs while pages watch it: four clients that do what
// the page does (an event stream each, and its pictures at 1x pushed down /pictures), the
// needles kept moving by a token that swings every 1.2 s; the server's processor time
// (user and system, from /proc) over ten seconds of wall clock, in cores. Target: under
// one core. And the same with the needles at rest.
// Its memory under twenty such pages (their frames at 1x, 2x and 4x by turns), the needles
// swinging: the resident size over ten seconds after a warm-up. Target: under 4 MiB of
// growth. A figure, not a test: the resident size moves by megabytes with the large frames
// in flight and the machine's load; the test (http_test.Load) holds memory to the requests
// served instead.
#ifndef QEL_BENCH_SERVE_CPU_H
#define QEL_BENCH_SERVE_CPU_H

#include <string>
#include <vector>

#include "bench/table.h"

namespace qel::bench {

SectionFigures measure_serve_cpu(const std::string& gauge_host, const std::string& module_dir);
SectionFigures measure_serve_memory(const std::string& gauge_host, const std::string& module_dir);
// The time to an answer on a kept-alive connection, as a browser asks: /api/state (a JSON
// body) and a frame.
SectionFigures measure_serve_answers(const std::string& gauge_host, const std::string& module_dir);

}  // namespace qel::bench

#endif
