// serve_http.h - what serve's HTTP costs and holds, measured in one run against an older
// gauge-host (script/bench builds 40bb456's, the last before serve's HTTP moved onto one
// event loop): threads at idle and with 100 kept-alive clients, 100 clients' requests,
// a normal client's slowest request beside slow and half-sent ones, and the processor time
// of one page at 4x that takes its pictures as that gauge-host's page does (this tree's
// pushed down a WebSocket, 40bb456's fetched as changed boxes).
#ifndef QEL_BENCH_SERVE_HTTP_H
#define QEL_BENCH_SERVE_HTTP_H

#include <string>

#include "bench/table.h"

namespace qel::bench {

// `baseline_host` empty: this gauge-host alone.
SectionFigures measure_serve_http(const std::string& gauge_host, const std::string& baseline_host,
                                  const std::string& module_dir);

}  // namespace qel::bench

#endif
