// marks_fit.h - the calibration rows that put each needle on its own printed marks.
//
// From a marks audit (marks_audit.h) and the module's records:
// - Rows: each row's point moves to the outer end of the printed mark of the row's value,
//   along that mark's direction, at the row's own distance from the pivot: the whole pixel
//   there whose direction is nearest the mark's (within kOnMark of it, the one nearest that
//   distance). A row keeps its point where the dial's marks carry no values, where no
//   printed mark carries its value (between marks, past the dial's ends, a mark missing),
//   and where it is asked to; each says why.
// - Spans: with the fitted rows, the table's row count as it is (a module's table cannot
//   grow), the needle is measured at every valued mark between two rows and beyond the
//   table's ends; a span that misses a mark by more than half a division is listed with the
//   rows it would need to read true there, chosen one at a time at the mark missed most.
// A division is the dial's smallest printed division (PrintedScale::division, dial_reading.h).
// Nothing here writes a file or runs the module.
#ifndef QEL_HOST_CHECK_MARKS_FIT_H
#define QEL_HOST_CHECK_MARKS_FIT_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/check/marks_audit.h"
#include "host/records/gauge_records.h"
#include "host/records/needle_calibration.h"

namespace qel::host {

// A fitted point's direction lies within this of its mark's where a pixel near the row's
// distance allows (degrees).
constexpr double kOnMark = 0.1;

// The dial's smallest printed division (PrintedScale::division); none where the marks carry
// no values.
std::optional<double> printed_division(const NeedleMarks& n);

struct FitRequest {
    std::optional<size_t> needle;  // only this needle, from 0 in tree order; none: every needle
    std::vector<size_t> keep;      // rows of that needle (from 0, stored order) left as they are
};

struct FittedRow {
    size_t row = 0;                     // stored order
    double value = 0;
    PIXPOINT point{}, fitted{};         // fitted == point where the row keeps its point
    std::optional<size_t> mark;         // the printed mark of its value, into NeedleMarks::marks
    std::string kept_because;           // why it keeps its point; empty when fitted
    // The row's direction less its value's mark, before and after (where it has a mark).
    std::optional<double> before_degrees, after_degrees;
    // What the dial reads at the row's direction less its value (where the dial reads).
    std::optional<double> before_value, after_value;
    bool moved() const { return point.x != fitted.x || point.y != fitted.y; }
};

struct MissedMark {
    size_t mark = 0;                    // into NeedleMarks::marks
    double value = 0;
    double needle_degrees = 0;          // where the fitted table points the needle for it
    double error_degrees = 0;           // needle less mark
    double error_value = 0;             // what the dial reads there, less the value
};

// Between two neighbouring rows (by value), or past the table's end row to the dial's end.
struct MissedSpan {
    std::optional<size_t> low_row, high_row;  // stored order; none: the dial's end, past the table
    double low_value = 0, high_value = 0;
    std::vector<MissedMark> missed;     // the marks missed by more than half a division
    std::vector<double> rows_needed;    // values of the rows that would make the span read true
};

struct NeedleFit {
    size_t needle = 0;                  // from 0 in tree order, as in MarksAudit::needles
    uint32_t token = 0;
    PIXPOINT position{};
    std::optional<double> division;
    std::vector<FittedRow> rows;        // stored order
    std::vector<MissedSpan> spans;      // in value order
    Calibration before, after;

    size_t moved() const;
    // The fitted table, as the module stores it.
    std::vector<NONLINEARITY> fitted_table(const ElementNode& needle) const;
};

struct MarksFit {
    std::vector<NeedleFit> needles;     // the needles fitted, in tree order
    size_t moved() const;
};

// The fit of `audit`'s needles (audit_marks of the same module); `records` are the
// module's records, read from the same file.
MarksFit fit_marks(const MarksAudit& audit, const ModuleRecords& records, const FitRequest& request = {});

// The reading error across the dial's printed scale, before and after the fit: at `steps` + 1
// values evenly from the scale's low end to its high end, what the dial reads where each
// table points the needle, less the value. Empty where the dial cannot be read.
struct ScaleError {
    double value = 0;
    double before = 0, after = 0;
};
std::vector<ScaleError> error_across_scale(const NeedleFit& fit, const NeedleMarks& marks, int steps = 400);

// The module file's bytes with the fitted rows' points written in (calibration_bytes.h):
// nothing else changes.
std::vector<uint8_t> fitted_module_bytes(const PeImage& image, const ModuleRecords& records, const MarksFit& fit);

// The needles of `records`, in tree order, as MarksAudit::needles lists them.
std::vector<const ElementNode*> needles_of(const ModuleRecords& records);

}  // namespace qel::host

#endif
