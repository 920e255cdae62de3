// error_chart.h - a picture of how far a needle reads from the value given, across its
// scale: one panel a needle, the error in the dial's unit along the scale's values, a line
// for the table as it is and one for the fitted table, the band of half a division either
// side of zero shaded, and a tick at each row's value.
//
// The chart draws what it is handed: the samples are the caller's (marks --fit measures
// them through the printed scale). A panel with no samples says why in its place. The same
// data gives the same pixels (text.h's fonts by file path, no hinting).
#ifndef QEL_HOST_DRAW_ERROR_CHART_H
#define QEL_HOST_DRAW_ERROR_CHART_H

#include <optional>
#include <string>
#include <vector>

#include "host/draw/renderer.h"

namespace qel::host {

struct ErrorSample {
    double value = 0;                    // given, in the dial's unit
    std::optional<double> before, after; // what the dial reads less the value; none: no reading
};

struct ErrorPanel {
    std::string title;                   // "needle 1, token 416"
    std::string note;                    // shown where there are no samples: why
    double band = 0;                     // half a division
    std::vector<ErrorSample> samples;    // in order of value
    std::vector<double> rows;            // the rows' values, ticked along the scale
};

// At least 400 pixels wide; a panel is about a quarter of that high.
Raster draw_error_chart(const std::vector<ErrorPanel>& panels, int width = 800);

}  // namespace qel::host

#endif
