// encoders.h - what writing pictures costs: one PNG of a gauge with each candidate row
// filter and deflate level (libpng) beside cairo's writer and a bare zlib level-1 encode
// of the unfiltered rows, one whole render of Qel_RPM to PNG bytes against that zlib
// encode, deflate levels for an animated PNG's changed boxes, and a 3-second sweep to GIF
// and to APNG by this gauge-host and by a baseline one, side by side.
#ifndef QEL_BENCH_ENCODERS_H
#define QEL_BENCH_ENCODERS_H

#include <string>
#include <vector>

#include "bench/table.h"

namespace qel::bench {

struct EncoderFigures {
    std::vector<Table> tables;
    std::vector<Target> targets;
};

inline constexpr double kRenderToPngZlibRatioLimit = 2.0;
inline constexpr double kSweepSpeedUpLimit = 3.0;

// `baseline_host` may be empty: the sweep comparison is then left out.
EncoderFigures measure_encoders(const std::string& module_dir, const std::string& gauge_host,
                                const std::string& baseline_host, int runs);

}  // namespace qel::bench

#endif
