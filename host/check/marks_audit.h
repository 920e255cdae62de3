// marks_audit.h - does each needle read true? Its calibration rows and the host's
// interpolation between them, measured against the scale marks printed on the background.
//
// For each needle: the marks found about its position (scale_marks.h), in an annulus
// taken from its rows, since rows lie at the outer ends of their marks: from half the
// nearest row's radius to a little past the farthest, keeping strokes whose outer end
// reaches at least kMarkReach of the nearest row's radius.
// - Rows: each row's direction against the nearest mark; flagged when more than the
//   tolerance from every mark (in degrees, or in divisions of the marks' mean spacing).
//   "At the outer end": the row's point within kOuterEndReach pixels of that mark's
//   outer end.
// - Values: where the rows' marks fit one value step per mark (the value of a row's mark
//   is first + step * count, for at least half of the rows and two of them), every mark
//   has a value. Otherwise the marks between two rows share out the rows' values evenly.
//   Only rows within kValuingRow of their mark count here, whatever the tolerance: a
//   stricter tolerance flags more rows and never changes a value or a reading.
// - Between rows: at each mark lying between two neighbouring rows (not a row's own
//   mark), the host's direction for that mark's value against the mark; the reading
//   error in the table's unit is what a pilot reads off the printed marks at the needle's
//   direction less the value shown, where the marks carry values of one step each.
// Nothing here runs the module: the records and the picture are read from the file.
#ifndef QEL_HOST_MARKS_AUDIT_H
#define QEL_HOST_MARKS_AUDIT_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/check/dial_reading.h"
#include "host/check/scale_marks.h"
#include "host/check/tolerance.h"
#include "host/format/pe_image.h"
#include "host/records/gauge_records.h"

namespace qel::host {

constexpr double kOuterEndReach = 4.0;         // pixels
constexpr double kMarkReach = 0.9;
constexpr double kValuingRow = 1.0;            // degrees: a row this near its mark values it

struct MarkOnScale {
    ScaleMark mark;
    double unwrapped = 0;               // direction, continuous along the scale
    std::optional<int> step;
    std::optional<double> value;
};

struct MissingOnScale {
    double degrees = 0;                 // where the mark was expected
    int step = 0;
    std::optional<double> value;
};

struct RowReading {
    size_t row = 0;                     // in stored order
    double value = 0;
    PIXPOINT point{};
    double degrees = 0;                 // from the needle's position through the point
    double radius = 0;
    std::optional<size_t> nearest;      // into NeedleMarks::marks
    double error_degrees = 0;           // the row's direction less the nearest mark's
    double outer_end_distance = 0;      // from the point to that mark's outer end, pixels
    bool at_outer_end = false;
    bool flagged = false;
};

struct ReadingBetweenRows {
    size_t mark = 0;                    // into NeedleMarks::marks
    size_t from_row = 0, to_row = 0;    // the two rows it lies between, in stored order
    double value = 0;                   // the mark's value
    double needle_degrees = 0;          // where the host points the needle for that value
    double error_degrees = 0;           // needle less mark
    std::optional<double> error_value;  // what the marks read at the needle, less the value
};

// One step of the table of readings: a value given, where the host draws the needle for
// it, and what a pilot reads there (none where the dial has no reading).
struct ReadingAt {
    double value = 0;
    double degrees = 0;
    std::optional<DialReading> reading;
};

struct NeedleMarks {
    uint32_t address = 0;
    uint32_t token = 0;
    PIXPOINT position{};
    MarkSearch search;
    std::vector<MarkOnScale> marks;     // along the scale, clockwise
    std::vector<MissingOnScale> missing;
    std::optional<double> value_step;   // per mark, when the marks carry one step each
    std::optional<double> spacing;      // the mean turn from one step of the scale to the next, degrees
    double tolerance_degrees = 0;       // a row further than this from every mark is flagged
    std::vector<RowReading> rows;       // in stored order
    std::vector<ReadingBetweenRows> between;
    PrintedScale scale;                 // the valued marks: what a pilot reads
    std::vector<ReadingAt> reading_at;  // every 1 % of the table's range, 101 steps
    bool any_flagged() const;
};

struct MarksAudit {
    std::string module;
    Tolerance tolerance = Tolerance::degrees(kDefaultMarkTolerance);  // degrees or divisions
    std::vector<NeedleMarks> needles;   // in tree order
    bool any_flagged() const;
};

// The printed scale of one needle's own dial: every needle of `audit` by element address.
const NeedleMarks* needle_marks(const MarksAudit& audit, uint32_t element);

// Each needle on a thread of its own.
// `tolerance` in degrees or divisions (a unit is a HostError: nothing here knows a dial's unit).
MarksAudit audit_marks(const PeImage& image, const ModuleRecords& records,
                       const Tolerance& tolerance = Tolerance::degrees(kDefaultMarkTolerance));
// Reads the file; HostError if it is not a readable module.
MarksAudit audit_marks(const std::string& path, const Tolerance& tolerance = Tolerance::degrees(kDefaultMarkTolerance));
inline MarksAudit audit_marks(const std::string& path, double degrees) {
    return audit_marks(path, Tolerance::degrees(degrees));
}

// The audit of a module's image made once in the process for each image (by its bytes)
// and tolerance, and kept: every reading of a module (play's outputs, serve's state, the
// marks rule of check) asks this one. A HostError (a picture that cannot be read) is kept
// too and thrown to each caller. Safe from any thread; a caller asking for an audit that
// another is making waits for it.
std::shared_ptr<const MarksAudit> kept_marks_audit(const PeImage& image, double tolerance = kDefaultMarkTolerance);
// Starts the kept audits of several images at once, each on a thread of its own, so that
// the kept_marks_audit calls after it wait only for the slowest.
void start_kept_marks_audits(const std::vector<const PeImage*>& images, double tolerance = kDefaultMarkTolerance);

}  // namespace qel::host

#endif
