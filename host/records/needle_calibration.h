// needle_calibration.h - from calibration rows to needle directions.
//
// Directions are degrees clockwise from straight up (12 o'clock), as atan2(dx, -dy) of
// the vector from the needle's position to a row's point (y grows downwards).
// calibrate() unwraps each row's direction relative to the previous row, so that a
// table is one continuous run even where it crosses straight down (+-180).
// direction_for_value(): a value equal to a row's gives that row's direction exactly;
// between two neighbouring rows the direction is linear in value between theirs; a
// table may be stored increasing or decreasing; beyond either end (and for NaN, which
// counts as the lowest value) the end row's direction holds.
// value_for_direction(): the table read backwards, the value a pilot reads off the dial
// where the needle points: a row's direction gives that row's value, between two rows
// the value is linear in direction, beyond either end the end row's value holds.
// step_toward(): one update of a rate-limited needle.
#ifndef QEL_HOST_NEEDLE_CALIBRATION_H
#define QEL_HOST_NEEDLE_CALIBRATION_H

#include <span>
#include <vector>

#include "frame/gauge_abi.h"

namespace qel::host {

double direction_through(qel::PIXPOINT from, qel::PIXPOINT to);

struct CalibrationPoint {
    double value;
    double direction;     // unwrapped, degrees clockwise from up
};

class Calibration {
public:
    Calibration() = default;
    Calibration(qel::PIXPOINT position, std::span<const qel::NONLINEARITY> rows);

    const std::vector<CalibrationPoint>& points() const { return points_; }  // stored order
    double direction_for_value(double value) const;
    double value_for_direction(double direction) const;
    // The direction of the table's lowest value: where a needle rests.
    double rest_direction() const;

private:
    std::vector<CalibrationPoint> points_;
    std::vector<CalibrationPoint> by_value_;  // ascending by value
};

// Moves `current` towards `target` by at most `max_step` degrees.
double step_toward(double current, double target, double max_step);

}  // namespace qel::host

#endif
