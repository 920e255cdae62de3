/*
 * Turns the calibration rows of a needle into two lookups, value to direction and direction to
 * value, both by linear interpolation. The Calibration constructor unwraps the rows in stored
 * order into points_, then sorts a copy by value into by_value_. Both lookups and rest_direction()
 * read only that sorted copy, and give 0 when there are no rows.
 */
#include "host/records/needle_calibration.h"

#include <algorithm>
#include <cmath>

namespace qel::host {

double direction_through(qel::PIXPOINT from, qel::PIXPOINT to) {
    double dx = double(to.x) - from.x, dy = double(to.y) - from.y;
    return std::atan2(dx, -dy) * (180.0 / M_PI);
}

Calibration::Calibration(qel::PIXPOINT position, std::span<const qel::NONLINEARITY> rows) {
    for (const qel::NONLINEARITY& row : rows) {
        double direction = direction_through(position, row.point);
        if (!points_.empty()) {
            // Unwrap: take the turn from the previous row the short way round.
            double previous = points_.back().direction;
            // std::remainder gives a turn between -180 and 180: after a row at 170, one at -170
            // gives remainder(-340, 360) = 20 and is stored as 190.
            double turn = std::remainder(direction - previous, 360.0);
            direction = previous + turn;
        }
        points_.push_back({row.value, direction});
    }
    by_value_ = points_;
    // Sorting has to wait until the directions are unwrapped, because unwrapping follows stored
    // neighbours; a stable sort keeps rows of equal value in stored order.
    std::stable_sort(by_value_.begin(), by_value_.end(),
                     [](const CalibrationPoint& a, const CalibrationPoint& b) { return a.value < b.value; });
}

double Calibration::rest_direction() const { return by_value_.empty() ? 0.0 : by_value_.front().direction; }

double Calibration::direction_for_value(double value) const {
    if (by_value_.empty()) return 0.0;
    // NaN needs its own test: it fails the comparisons below and would fall through to the last
    // row.
    if (std::isnan(value) || value <= by_value_.front().value) return by_value_.front().direction;
    if (value >= by_value_.back().value) return by_value_.back().direction;
    for (size_t i = 0; i + 1 < by_value_.size(); ++i) {
        const CalibrationPoint& a = by_value_[i];
        const CalibrationPoint& b = by_value_[i + 1];
        if (value == a.value) return a.direction;
        if (value < b.value) {
            // Here a.value < value < b.value, so the divisor is above zero even when other rows
            // share a value.
            double t = (value - a.value) / (b.value - a.value);
            return a.direction + t * (b.direction - a.direction);
        }
    }
    return by_value_.back().direction;
}

double Calibration::value_for_direction(double direction) const {
    if (by_value_.empty()) return 0.0;
    // Directions run one way with value (either way round): clamp to the ends first.
    const CalibrationPoint& low = by_value_.front();
    const CalibrationPoint& high = by_value_.back();
    const bool clockwise = high.direction >= low.direction;
    if (clockwise ? direction <= low.direction : direction >= low.direction) return low.value;
    if (clockwise ? direction >= high.direction : direction <= high.direction) return high.value;
    for (size_t i = 0; i + 1 < by_value_.size(); ++i) {
        const CalibrationPoint& a = by_value_[i];
        const CalibrationPoint& b = by_value_[i + 1];
        if (direction == a.direction) return a.value;
        const bool within = clockwise ? direction < b.direction : direction > b.direction;
        if (within && b.direction != a.direction) {
            double t = (direction - a.direction) / (b.direction - a.direction);
            return a.value + t * (b.value - a.value);
        }
    }
    return high.value;
}

double step_toward(double current, double target, double max_step) {
    double difference = target - current;
    // Landing on the target avoids overshoot: with max_step 5, 10 goes to 12 for target 12, but to
    // 15 for target 30.
    if (std::fabs(difference) <= max_step) return target;
    return current + (difference > 0 ? max_step : -max_step);
}

}  // namespace qel::host
