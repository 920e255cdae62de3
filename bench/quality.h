// quality.h - whether the kept-canvas renderer draws the gauges as well as the renderer
// before it. Where the two differ (a needle turned within the bands of rows it crosses
// instead of over its whole box comes out one step different at a few pixels), both are
// compared with a reference drawn at 8x and averaged down: the mean and largest
// difference per premultiplied channel, over needles turned through many directions.
#ifndef QEL_BENCH_QUALITY_H
#define QEL_BENCH_QUALITY_H

#include <string>
#include <vector>

#include "bench/table.h"

namespace qel::bench {

SectionFigures measure_quality(const std::string& module_dir);

}  // namespace qel::bench

#endif
