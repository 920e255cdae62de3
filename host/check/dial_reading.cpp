#include "host/check/dial_reading.h"

#include <algorithm>
#include <cmath>

namespace qel::host {

PrintedScale::PrintedScale(std::vector<Mark> marks, std::string why_unreadable)
    : marks_(std::move(marks)), why_unreadable_(std::move(why_unreadable)) {
    std::stable_sort(marks_.begin(), marks_.end(), [](const Mark& a, const Mark& b) { return a.degrees < b.degrees; });
    if (readable()) why_unreadable_.clear();
    else marks_.clear();
}

double PrintedScale::low() const { return std::min(marks_.front().value, marks_.back().value); }
double PrintedScale::high() const { return std::max(marks_.front().value, marks_.back().value); }

double PrintedScale::division() const {
    double smallest = INFINITY;
    for (size_t k = 1; k < marks_.size(); ++k)
        if (marks_[k].value != marks_[k - 1].value) smallest = std::min(smallest, std::fabs(marks_[k].value - marks_[k - 1].value));
    return smallest;
}

std::optional<DialReading> PrintedScale::read(double degrees) const {
    if (!readable() || !std::isfinite(degrees)) return std::nullopt;
    const Mark &first = marks_.front(), &last = marks_.back();
    const double middle = (first.degrees + last.degrees) / 2;
    const double d = middle + std::remainder(degrees - middle, 360.0);
    if (d <= first.degrees) return DialReading{first.value, first.degrees - d > kOffScaleReach};
    if (d >= last.degrees) return DialReading{last.value, d - last.degrees > kOffScaleReach};
    const auto after = std::upper_bound(marks_.begin(), marks_.end(), d,
                                        [](double x, const Mark& m) { return x < m.degrees; });
    const Mark &b = *after, &a = *(after - 1);
    return DialReading{a.value + (b.value - a.value) * (d - a.degrees) / (b.degrees - a.degrees), false};
}

std::optional<double> PrintedScale::direction_of(double value) const {
    if (!readable() || std::isnan(value)) return std::nullopt;
    const bool rising = marks_.back().value > marks_.front().value;
    if (value <= low()) return rising ? marks_.front().degrees : marks_.back().degrees;
    if (value >= high()) return rising ? marks_.back().degrees : marks_.front().degrees;
    for (size_t k = 1; k < marks_.size(); ++k) {
        const Mark &a = marks_[k - 1], &b = marks_[k];
        // The product is zero or negative when value lies between the two marks, whether values
        // rise or fall; equal neighbours would divide by zero.
        if ((value - a.value) * (value - b.value) <= 0 && a.value != b.value)
            return a.degrees + (b.degrees - a.degrees) * (value - a.value) / (b.value - a.value);
    }
    return marks_.back().degrees;
}

}  // namespace qel::host
