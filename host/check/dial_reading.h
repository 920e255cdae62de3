// dial_reading.h - what a pilot reads: the value of the printed scale at the direction a
// needle is drawn, from the marks the finder read off the needle's own dial picture.
//
// The scale is the marks that carry a value (marks_audit.h gives a mark its value where the
// rows' marks run one value step per mark), in order along the dial. A direction between
// two of them reads linearly in direction between their values; past the first or last
// mark it reads that end's value, and more than kOffScaleReach past it is off the scale (a
// needle resting a fraction of a degree below its 0 mark still reads 0, on the scale).
// The reading is the scale's alone: no tolerance a user gives changes it.
// The division is the smallest step in value between neighbouring marks: what a pilot
// can tell apart on that dial.
// A dial with fewer than two valued marks (a plain picture, or marks whose values cannot
// be told) has no reading, and says why: never a made-up one.
// Directions are degrees clockwise from up, in any turn: each is taken the short way from
// the scale's middle.
#ifndef QEL_HOST_CHECK_DIAL_READING_H
#define QEL_HOST_CHECK_DIAL_READING_H

#include <optional>
#include <string>
#include <vector>

namespace qel::host {

constexpr double kDefaultMarkTolerance = 1.0;  // degrees
// How far past an end mark a needle still reads that mark's value.
constexpr double kOffScaleReach = 1.0;         // degrees

struct DialReading {
    double value = 0;
    bool off_scale = false;
};

class PrintedScale {
public:
    struct Mark {
        double degrees = 0;  // continuous along the scale, clockwise
        double value = 0;
    };

    PrintedScale() : PrintedScale(std::string("no printed marks were found")) {}
    // No marks: no reading, for `why`.
    explicit PrintedScale(std::string why) : why_unreadable_(std::move(why)) {}
    // `marks` clockwise along the scale; fewer than two: no reading, for `why_unreadable`.
    PrintedScale(std::vector<Mark> marks, std::string why_unreadable);

    bool readable() const { return marks_.size() >= 2; }
    // Why there is no reading, when there is none.
    const std::string& why_unreadable() const { return why_unreadable_; }
    std::optional<DialReading> read(double degrees) const;
    // Where the scale prints `value` (continuous along it), held at the nearer end for a value
    // beyond the scale; none where the dial cannot be read.
    std::optional<double> direction_of(double value) const;

    const std::vector<Mark>& marks() const { return marks_; }
    // The values of the scale's ends, lower first (only when readable).
    double low() const;
    double high() const;
    // The smallest step in value between neighbouring marks (only when readable).
    double division() const;

private:
    std::vector<Mark> marks_;
    std::string why_unreadable_;
};

}  // namespace qel::host

#endif
