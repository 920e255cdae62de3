#include "host/check/marks_fit.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "host/base/host_error.h"
#include "host/base/number_text.h"
#include "host/records/calibration_bytes.h"

namespace qel::host {
namespace {

// Two values are one where they differ by less than this fraction of a division.
constexpr double kSameValue = 1e-6;
constexpr double kRadiansPerDegree = M_PI / 180.0;

double turn(double degrees) { return std::remainder(degrees, 360.0); }

// The whole pixel whose direction from `pivot` is nearest `degrees`, within kOuterEndReach
// of `radius` from it: of those within kOnMark of the direction, the nearest that radius.
PIXPOINT point_on_mark(PIXPOINT pivot, double degrees, double radius) {
    const double a = degrees * kRadiansPerDegree;
    const double ideal_x = pivot.x + radius * std::sin(a), ideal_y = pivot.y - radius * std::cos(a);
    struct Candidate {
        PIXPOINT point;
        double off_radius, off_degrees;
    };
    std::optional<Candidate> on_mark, nearest;
    const int reach = int(std::ceil(kOuterEndReach)) + 1;
    for (int y = int(std::floor(ideal_y)) - reach; y <= int(std::ceil(ideal_y)) + reach; ++y)
        for (int x = int(std::floor(ideal_x)) - reach; x <= int(std::ceil(ideal_x)) + reach; ++x) {
            if (x == pivot.x && y == pivot.y) continue;
            const PIXPOINT q{x, y};
            const double off_radius = std::fabs(std::hypot(double(x) - pivot.x, double(y) - pivot.y) - radius);
            if (off_radius > kOuterEndReach) continue;
            const double off_degrees = std::fabs(turn(direction_through(pivot, q) - degrees));
            const Candidate c{q, off_radius, off_degrees};
            if (off_degrees <= kOnMark &&
                (!on_mark || std::tie(off_radius, off_degrees) < std::tie(on_mark->off_radius, on_mark->off_degrees)))
                on_mark = c;
            if (!nearest || std::tie(off_degrees, off_radius) < std::tie(nearest->off_degrees, nearest->off_radius))
                nearest = c;
        }
    return on_mark ? on_mark->point : nearest->point;
}

std::optional<double> reading_error(const PrintedScale& scale, double degrees, double value) {
    const std::optional<DialReading> read = scale.read(degrees);
    if (!read) return std::nullopt;
    return read->value - value;
}

struct ValuedMark {
    size_t mark;
    double value;
    double degrees;
};

std::vector<ValuedMark> valued_marks(const NeedleMarks& n) {
    std::vector<ValuedMark> marks;
    for (size_t k = 0; k < n.marks.size(); ++k)
        if (n.marks[k].step && n.marks[k].value) marks.push_back({k, *n.marks[k].value, n.marks[k].mark.degrees});
    return marks;
}

// A value the marks' step gives (26.666666666666668) as far as it means anything: 26.666667.
std::string measured_text(double value) { return number_text(std::round(value * 1e6) / 1e6); }

// Why a row keeps its point when no printed mark carries its value.
std::string no_mark_because(const NeedleMarks& n, double value, double division) {
    const std::string v = number_text(value);
    for (const MissingOnScale& m : n.missing)
        if (m.value && std::fabs(*m.value - value) <= kSameValue * division)
            return "the mark of " + v + " is missing from the dial (expected at " + number_text(std::round(m.degrees * 100) / 100) +
                   " degrees)";
    if (value < n.scale.low()) return v + " lies below the dial's first printed mark (" + measured_text(n.scale.low()) + ")";
    if (value > n.scale.high()) return v + " lies above the dial's last printed mark (" + measured_text(n.scale.high()) + ")";
    return "no printed mark carries " + v + " (the dial prints one every " + measured_text(division) + ")";
}

void fit_rows(const NeedleMarks& n, const ElementNode& needle, const std::vector<size_t>& keep, NeedleFit& fit) {
    const std::vector<ValuedMark> marks = valued_marks(n);
    for (size_t i = 0; i < needle.curve.size(); ++i) {
        const NONLINEARITY& row = needle.curve[i];
        FittedRow r;
        r.row = i;
        r.value = row.value;
        r.point = r.fitted = row.point;
        if (fit.division)
            for (const ValuedMark& m : marks)
                if (std::fabs(m.value - row.value) <= kSameValue * *fit.division) r.mark = m.mark;
        if (std::find(keep.begin(), keep.end(), i) != keep.end()) r.kept_because = "kept as asked";
        else if (!fit.division) r.kept_because = "the dial's marks carry no values: " + n.scale.why_unreadable();
        else if (!r.mark) r.kept_because = no_mark_because(n, row.value, *fit.division);
        else {
            const double radius = std::hypot(double(row.point.x) - n.position.x, double(row.point.y) - n.position.y);
            r.fitted = point_on_mark(n.position, n.marks[*r.mark].mark.degrees, radius);
        }
        const double before = direction_through(n.position, r.point), after = direction_through(n.position, r.fitted);
        if (r.mark) {
            r.before_degrees = turn(before - n.marks[*r.mark].mark.degrees);
            r.after_degrees = turn(after - n.marks[*r.mark].mark.degrees);
        }
        r.before_value = reading_error(n.scale, before, row.value);
        r.after_value = reading_error(n.scale, after, row.value);
        fit.rows.push_back(r);
    }
}

struct Knot {
    double value, degrees;
};

// The needle's direction for `value` through knots sorted by value: linear between them,
// held at either end, as the host interpolates a table.
double through_knots(const std::vector<Knot>& knots, double value) {
    if (value <= knots.front().value) return knots.front().degrees;
    if (value >= knots.back().value) return knots.back().degrees;
    const auto after = std::upper_bound(knots.begin(), knots.end(), value,
                                        [](double v, const Knot& k) { return v < k.value; });
    const Knot &b = *after, &a = *(after - 1);
    return a.degrees + (b.degrees - a.degrees) * (value - a.value) / (b.value - a.value);
}

// The rows a span would need: one at a time, at the mark the needle misses most, until every
// mark of the span is within half a division.
std::vector<double> rows_needed(const PrintedScale& scale, std::vector<Knot> knots, const std::vector<ValuedMark>& marks,
                                double half_division) {
    std::vector<double> needed;
    const double reference = knots.front().degrees;
    for (size_t round = 0; round < marks.size(); ++round) {
        const ValuedMark* worst = nullptr;
        double worst_error = half_division;
        for (const ValuedMark& m : marks) {
            const std::optional<double> error = reading_error(scale, through_knots(knots, m.value), m.value);
            if (error && std::fabs(*error) > worst_error) worst = &m, worst_error = std::fabs(*error);
        }
        if (!worst) break;
        needed.push_back(worst->value);
        const Knot knot{worst->value, reference + turn(worst->degrees - reference)};
        knots.insert(std::upper_bound(knots.begin(), knots.end(), knot.value,
                                      [](double v, const Knot& k) { return v < k.value; }),
                     knot);
    }
    std::sort(needed.begin(), needed.end());
    return needed;
}

void find_missed_spans(const NeedleMarks& n, NeedleFit& fit) {
    if (!fit.division || fit.rows.empty() || !n.scale.readable()) return;
    const double half = *fit.division / 2, same = kSameValue * *fit.division;
    const std::vector<ValuedMark> marks = valued_marks(n);
    std::vector<size_t> by_value(fit.rows.size());
    std::iota(by_value.begin(), by_value.end(), 0);
    std::stable_sort(by_value.begin(), by_value.end(),
                     [&](size_t a, size_t b) { return fit.rows[a].value < fit.rows[b].value; });
    auto knot_of = [&](size_t row) { return Knot{fit.rows[row].value, fit.after.points()[row].direction}; };

    // The spans: below the lowest row, between each two, above the highest.
    struct Span {
        std::optional<size_t> low, high;
    };
    std::vector<Span> spans{{std::nullopt, by_value.front()}};
    for (size_t k = 0; k + 1 < by_value.size(); ++k) spans.push_back({by_value[k], by_value[k + 1]});
    spans.push_back({by_value.back(), std::nullopt});

    for (const Span& s : spans) {
        MissedSpan missed;
        missed.low_row = s.low;
        missed.high_row = s.high;
        missed.low_value = s.low ? fit.rows[*s.low].value : n.scale.low();
        missed.high_value = s.high ? fit.rows[*s.high].value : n.scale.high();
        const double low = s.low ? missed.low_value : -INFINITY, high = s.high ? missed.high_value : INFINITY;
        std::vector<ValuedMark> inside;
        for (const ValuedMark& m : marks)
            if (m.value > low + same && m.value < high - same) inside.push_back(m);
        for (const ValuedMark& m : inside) {
            const double needle = fit.after.direction_for_value(m.value);
            const std::optional<double> error = reading_error(n.scale, needle, m.value);
            if (!error || std::fabs(*error) <= half) continue;
            missed.missed.push_back({m.mark, m.value, turn(needle), turn(needle - m.degrees), *error});
        }
        if (missed.missed.empty()) continue;
        std::sort(missed.missed.begin(), missed.missed.end(),
                  [](const MissedMark& a, const MissedMark& b) { return a.value < b.value; });
        std::vector<Knot> knots;
        if (s.low) knots.push_back(knot_of(*s.low));
        if (s.high) knots.push_back(knot_of(*s.high));
        missed.rows_needed = rows_needed(n.scale, knots, inside, half);
        fit.spans.push_back(std::move(missed));
    }
}

NeedleFit fit_needle(const NeedleMarks& n, const ElementNode& needle, size_t index, const std::vector<size_t>& keep) {
    NeedleFit fit;
    fit.needle = index;
    fit.token = n.token;
    fit.position = n.position;
    fit.division = printed_division(n);
    fit_rows(n, needle, keep, fit);
    fit.before = Calibration(n.position, needle.curve);
    const std::vector<NONLINEARITY> after = fit.fitted_table(needle);
    fit.after = Calibration(n.position, after);
    find_missed_spans(n, fit);
    return fit;
}

}  // namespace

std::optional<double> printed_division(const NeedleMarks& n) {
    if (!n.scale.readable()) return std::nullopt;
    return n.scale.division();
}

size_t NeedleFit::moved() const {
    return size_t(std::count_if(rows.begin(), rows.end(), [](const FittedRow& r) { return r.moved(); }));
}

std::vector<NONLINEARITY> NeedleFit::fitted_table(const ElementNode& needle) const {
    std::vector<NONLINEARITY> table = needle.curve;
    for (const FittedRow& r : rows) table.at(r.row).point = r.fitted;
    return table;
}

size_t MarksFit::moved() const {
    size_t count = 0;
    for (const NeedleFit& n : needles) count += n.moved();
    return count;
}

std::vector<const ElementNode*> needles_of(const ModuleRecords& records) {
    std::vector<const ElementNode*> needles;
    for (const ElementNode& e : records.tree)
        if (e.is_needle()) needles.push_back(&e);
    return needles;
}

std::vector<ScaleError> error_across_scale(const NeedleFit& fit, const NeedleMarks& marks, int steps) {
    std::vector<ScaleError> errors;
    if (!marks.scale.readable() || fit.rows.empty() || steps < 1) return errors;
    const double low = marks.scale.low(), high = marks.scale.high();
    for (int k = 0; k <= steps; ++k) {
        const double value = k == steps ? high : low + (high - low) * k / steps;
        const std::optional<double> before = reading_error(marks.scale, fit.before.direction_for_value(value), value);
        const std::optional<double> after = reading_error(marks.scale, fit.after.direction_for_value(value), value);
        if (before && after) errors.push_back({value, *before, *after});
    }
    return errors;
}

std::vector<uint8_t> fitted_module_bytes(const PeImage& image, const ModuleRecords& records, const MarksFit& fit) {
    const std::vector<const ElementNode*> needles = needles_of(records);
    std::vector<RowPoint> points;
    for (const NeedleFit& n : fit.needles)
        for (const FittedRow& r : n.rows)
            if (r.moved()) points.push_back({needles.at(n.needle), r.row, r.fitted});
    return with_row_points(image, points);
}

MarksFit fit_marks(const MarksAudit& audit, const ModuleRecords& records, const FitRequest& request) {
    const std::vector<const ElementNode*> needles = needles_of(records);
    if (needles.size() != audit.needles.size())
        throw ModuleError("the marks were measured on another module: " + std::to_string(audit.needles.size()) +
                          " needles against " + std::to_string(needles.size()));
    if (request.needle && *request.needle >= needles.size())
        throw ModuleError("there is no needle " + std::to_string(*request.needle + 1) + ": the module has " +
                          std::to_string(needles.size()));
    if (!request.keep.empty() && !request.needle && needles.size() != 1)
        throw ModuleError("rows can be kept on one needle at a time: the module has " + std::to_string(needles.size()) +
                          " needles");
    MarksFit fit;
    for (size_t i = 0; i < needles.size(); ++i) {
        if (request.needle && *request.needle != i) continue;
        if (needles[i]->address != audit.needles[i].address)
            throw ModuleError("the marks were measured on another module: needle " + std::to_string(i + 1));
        fit.needles.push_back(fit_needle(audit.needles[i], *needles[i], i, request.keep));
    }
    return fit;
}

}  // namespace qel::host
