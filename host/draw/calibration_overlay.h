// calibration_overlay.h - drawing a needle gauge's calibration rows over its picture, to
// see whether each row's point sits on its printed mark.
//
// For every row of every needle: a thin line from the needle's position through the row's
// point, and a dot on the point; the row nearest the needle's current direction is not
// treated specially. Coordinates are background pixels, scaled by raster width over the
// root picture's width when the picture was drawn scaled. Lines are magenta, dots cyan
// with a dark rim, so they show on light and dark faces alike. The printed marks that
// `marks` found (check/marks_audit.h) may be drawn too, beneath the rows: an orange line
// along each mark from its inner to its outer end.
#ifndef QEL_HOST_CALIBRATION_OVERLAY_H
#define QEL_HOST_CALIBRATION_OVERLAY_H

#include <vector>

#include "host/records/gauge_records.h"
#include "host/draw/renderer.h"

namespace qel::host {

// A found mark, from its inner to its outer end, in the background's continuous
// coordinates (pixel (x, y) covers [x, x + 1) x [y, y + 1)).
struct OverlayMark {
    double inner_x, inner_y, outer_x, outer_y;
};

void draw_calibration_overlay(Raster& raster, int root_width, const ElementTree& elements,
                              const std::vector<OverlayMark>& marks = {});

}  // namespace qel::host

#endif
