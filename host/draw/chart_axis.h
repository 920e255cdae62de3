// chart_axis.h - the gridlines of a chart's axis, as every chart the host draws spaces them
// (play's chart, marks --fit's error chart): a round step of 1, 2 or 5 times a power of ten.
#ifndef QEL_HOST_DRAW_CHART_AXIS_H
#define QEL_HOST_DRAW_CHART_AXIS_H

#include <cmath>

namespace qel::host {

// A round step that puts 4 to 10 gridlines on the span.
inline double grid_step(double span) {
    const double raw = span / 6;
    const double power = std::pow(10, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= raw) return m * power;
    return 10 * power;
}

}  // namespace qel::host

#endif
