// scale_marks.h - finding the printed scale marks about a needle's pivot in a gauge's
// background picture, and numbering them along their scale.
//
// find_scale_marks looks, in an annulus about the centre, for narrow radial strokes that
// stand out from the face: the picture is sampled in polar coordinates (0.1 degree by
// half a pixel), and a sample is ink where its colour differs from both samples a fixed
// arc length to either side at the same radius. So a line along the arc (the scale's arc
// line, a coloured band) is not ink, while a stroke across it is. Connected ink that is
// at most a few pixels wide, several pixels long and straight along one direction is a
// stroke; where two strokes of different colours touch (a red line against a white mark)
// they are told apart by colour. Two strokes closer together than the flank distance are
// seen as one, and a stroke along a line that passes near the centre but is not radial
// may still be taken: number_scale_marks() then keeps it out of the scale.
//
// number_scale_marks orders the strokes along the scale (the run of strokes with no
// large gap in it), gives each mark its step count from the first mark, where a gap of
// two or more local spacings means marks are missing, and leaves out strokes that stand
// much closer to a neighbour than the spacing (decorations beside a mark).
//
// Directions are degrees clockwise from 12 o'clock, as the host's needle directions are;
// the centre and all radii are in the picture's continuous coordinates (pixel (x, y)
// covers [x, x + 1) x [y, y + 1), so a needle at pixel (150, 150) turns about (150.5, 150.5)).
// Nothing here reads records or knows our gauges.
#ifndef QEL_HOST_SCALE_MARKS_H
#define QEL_HOST_SCALE_MARKS_H

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "host/format/dib.h"

namespace qel::host {

struct ScaleMark {
    double degrees = 0;                  // in (-180, 180]
    double inner_radius = 0, outer_radius = 0;
    double width = 0;                    // across the stroke, pixels
    std::array<uint8_t, 3> colour{};     // red, green, blue: the stroke's commonest colour
};

struct MarkSearch {
    double centre_x = 0, centre_y = 0;
    double inner_radius = 0, outer_radius = 0;  // the annulus searched
    // Only strokes whose outer end reaches this radius are wanted (the rows nearer the
    // centre are then sampled only where such a stroke's ink runs on into them).
    double min_outer_radius = 0;
};

// Every stroke in the annulus (cut to the picture, and to at most 400 pixels in from its
// outer radius) that reaches min_outer_radius, in order of direction from -180 degrees.
std::vector<ScaleMark> find_scale_marks(const DecodedBitmap& picture, const MarkSearch& search);

struct NumberedMark {
    ScaleMark mark;
    double unwrapped = 0;                 // direction, continuous along the scale
    std::optional<int> step;              // marks from the scale's first mark; none for a stroke beside a mark
};

struct MissingMark {
    int step = 0;
    double unwrapped = 0;                 // where the mark was expected
};

struct NumberedScale {
    std::vector<NumberedMark> marks;      // along the scale, clockwise
    std::vector<MissingMark> missing;
    std::vector<ScaleMark> apart;         // strokes off the scale's run
};

NumberedScale number_scale_marks(const std::vector<ScaleMark>& strokes);

}  // namespace qel::host

#endif
