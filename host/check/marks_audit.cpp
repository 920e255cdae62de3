#include "host/check/marks_audit.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <numeric>
#include <span>
#include <utility>

#include "host/format/dib.h"
#include "host/base/host_error.h"
#include "host/format/resources.h"
#include "host/records/needle_calibration.h"

namespace qel::host {
namespace {

// The annulus searched reaches this far past the farthest row's point (pixels), and in
// to this fraction of the nearest row's radius.
constexpr double kBeyondRows = 4.0;
constexpr double kInnerSearch = 0.5;
// A row's mark counts as one of a run of one value step per mark when it lies within
// this fraction of a step of that run.
constexpr double kOnStep = 0.25;

constexpr double kRadiansPerDegree = M_PI / 180.0;

// remainder() can return either -180 or 180 for straight down, so the negative one is folded over:
// 540 and -180 both come out as 180.
double normalised(double degrees) {
    const double d = std::remainder(degrees, 360.0);
    return d == -180.0 ? 180.0 : d;
}

// Takes its own copy because nth_element reorders it. The list must not be empty, and an even
// count gives the upper of the two middle values.
double median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

DecodedBitmap background_of(const PeImage& image, const ModuleRecords& records) {
    // The first node of the tree supplies the background, so the tree must not be empty;
    // audit_marks calls this only after finding a needle in it.
    const uint32_t id = records.tree.front().header.bitmap_id;
    const ResourceTable resources = read_resources(image);
    const ResourceEntry* entry = resources.find(RT_BITMAP, id, LANG_EN_US);
    if (!entry) throw ModuleError("the background bitmap " + std::to_string(id) + " is not in the module");
    return decode_dib(ResourceTable::data(image, *entry));
}

// One value step per mark: the median step of every pair of rows, the median start, and
// enough rows on that run.
std::optional<std::pair<double, double>> fit_steps(const std::vector<std::pair<int, double>>& row_steps) {
    // Medians keep a stray row from bending the fit. Rows at steps 0 to 4 with values 0, 10, 20,
    // 30, 55 give ten slopes with median 10 and starts with median 0; the last row is 15 off the
    // run, beyond the 2.5 allowed, and the other four carry the fit. Pairs sharing a step are
    // passed over, as they would divide by zero.
    std::vector<double> slopes;
    for (size_t a = 0; a < row_steps.size(); ++a)
        for (size_t b = a + 1; b < row_steps.size(); ++b)
            if (row_steps[a].first != row_steps[b].first)
                slopes.push_back((row_steps[b].second - row_steps[a].second) / (row_steps[b].first - row_steps[a].first));
    if (slopes.empty()) return std::nullopt;
    const double step = median(slopes);
    if (!(step != 0) || !std::isfinite(step)) return std::nullopt;
    std::vector<double> starts;
    for (const auto& [s, v] : row_steps) starts.push_back(v - step * s);
    const double start = median(starts);
    const auto on_run = std::count_if(row_steps.begin(), row_steps.end(), [&](const std::pair<int, double>& r) {
        return std::fabs(r.second - (start + step * r.first)) <= kOnStep * std::fabs(step);
    });
    // Exactly half is enough: two rows of four pass, two of five do not.
    if (on_run < 2 || size_t(on_run) * 2 < row_steps.size()) return std::nullopt;
    return std::pair{start, step};
}

// Each row against the mark nearest its direction.
void read_rows(const ElementNode& needle, NeedleMarks& n) {
    const PIXPOINT p = n.position;
    const double cx = p.x + 0.5, cy = p.y + 0.5;
    for (size_t i = 0; i < needle.curve.size(); ++i) {
        const NONLINEARITY& row = needle.curve[i];
        RowReading r;
        r.row = i;
        r.value = row.value;
        r.point = row.point;
        r.degrees = direction_through(p, row.point);
        r.radius = std::hypot(double(row.point.x) - p.x, double(row.point.y) - p.y);
        double best = INFINITY;
        for (size_t k = 0; k < n.marks.size(); ++k) {
            const double error = std::remainder(r.degrees - n.marks[k].mark.degrees, 360.0);
            if (std::fabs(error) < std::fabs(best)) best = error, r.nearest = k;
        }
        if (r.nearest) {
            const ScaleMark& m = n.marks[*r.nearest].mark;
            r.error_degrees = best;
            const double a = m.degrees * kRadiansPerDegree;
            r.outer_end_distance = std::hypot(row.point.x + 0.5 - (cx + m.outer_radius * std::sin(a)),
                                              row.point.y + 0.5 - (cy - m.outer_radius * std::cos(a)));
            r.at_outer_end = r.outer_end_distance <= kOuterEndReach;
        }
        n.rows.push_back(r);
    }
}

// The mean turn of one step along the scale, from its first stepped mark to its last.
std::optional<double> mark_spacing(const NeedleMarks& n) {
    const MarkOnScale *first = nullptr, *last = nullptr;
    for (const MarkOnScale& m : n.marks)
        if (m.step) (first ? last : first) = &m;
    if (!first || !last || *last->step == *first->step) return std::nullopt;
    return (last->unwrapped - first->unwrapped) / (*last->step - *first->step);
}

// A row is flagged when no mark lies within the tolerance; in divisions, a row on a dial
// whose marks have no spacing has nothing to be measured against, and is flagged.
void flag_rows(const Tolerance& tolerance, NeedleMarks& n) {
    if (tolerance.per == Tolerance::Per::unit)
        throw HostError("a tolerance in " + tolerance.unit + " cannot be measured on the marks: give degrees or divisions");
    n.spacing = mark_spacing(n);
    const bool per_division = tolerance.per == Tolerance::Per::division;
    n.tolerance_degrees = per_division ? tolerance.amount * std::fabs(n.spacing.value_or(0)) : tolerance.amount;
    for (RowReading& r : n.rows)
        r.flagged = !r.nearest || (per_division && !n.spacing) || std::fabs(r.error_degrees) > n.tolerance_degrees;
}

// Values of the marks (and of the marks missing from the run), where the rows' marks run
// one value step per mark.
void value_marks(const std::vector<MissingMark>& missing, NeedleMarks& n) {
    std::vector<std::pair<int, double>> row_steps;
    for (const RowReading& r : n.rows)
        if (r.nearest && n.marks[*r.nearest].step && std::fabs(r.error_degrees) <= kValuingRow)
            row_steps.push_back({*n.marks[*r.nearest].step, r.value});
    const std::optional<std::pair<double, double>> fit = fit_steps(row_steps);
    auto value_at_step = [&](int step) -> std::optional<double> {
        if (!fit) return std::nullopt;
        return fit->first + fit->second * step;
    };
    if (fit) n.value_step = fit->second;
    for (MarkOnScale& m : n.marks)
        if (m.step) m.value = value_at_step(*m.step);
    for (const MissingMark& m : missing) n.missing.push_back({normalised(m.unwrapped), m.step, value_at_step(m.step)});
}

// What a pilot reads: the printed scale of the valued marks.
void make_scale(NeedleMarks& n) {
    std::vector<PrintedScale::Mark> valued;
    for (const MarkOnScale& m : n.marks)
        if (m.value) valued.push_back({m.unwrapped, *m.value});
    n.scale = PrintedScale(std::move(valued),
                           n.marks.empty()  ? "no printed marks were found about the needle"
                           : !n.value_step ? "the printed marks' values cannot be told: the rows' marks do not step evenly"
                                           : "fewer than two printed marks carry a value");
}

// The table of readings, every 1 % of the table's range.
void tabulate_readings(const ElementNode& needle, NeedleMarks& n) {
    if (needle.curve.empty()) return;
    const Calibration calibration(n.position, needle.curve);
    double low = needle.curve.front().value, high = low;
    for (const NONLINEARITY& row : needle.curve) low = std::min(low, row.value), high = std::max(high, row.value);
    for (int k = 0; k <= 100; ++k) {
        // The last step takes high itself, so rounding cannot leave the table short of its end.
        const double value = k == 100 ? high : low + (high - low) * k / 100;
        const double direction = calibration.direction_for_value(value);
        n.reading_at.push_back({value, normalised(direction), n.scale.read(direction)});
    }
}

// The host between neighbouring rows (in value order), at the marks there.
void read_between_rows(const ElementNode& needle, NeedleMarks& n) {
    const Calibration calibration(n.position, needle.curve);
    // Sorts row indices rather than rows, so that n.rows and the calibration points can still be
    // looked up by stored position.
    std::vector<size_t> by_value(needle.curve.size());
    std::iota(by_value.begin(), by_value.end(), 0);
    std::stable_sort(by_value.begin(), by_value.end(),
                     [&](size_t a, size_t b) { return needle.curve[a].value < needle.curve[b].value; });
    // Written as k + 1 < size because size() - 1 would wrap round on an empty list.
    for (size_t k = 0; k + 1 < by_value.size(); ++k) {
        const RowReading &a = n.rows[by_value[k]], &b = n.rows[by_value[k + 1]];
        const double da = calibration.points()[a.row].direction, db = calibration.points()[b.row].direction;
        for (size_t m = 0; m < n.marks.size(); ++m) {
            if (a.nearest == m || b.nearest == m) continue;
            const MarkOnScale& mark = n.marks[m];
            // Brings the mark into the same turn as the first row. With rows at 350 and 380, a
            // mark at 10 becomes 370 and is found between them.
            const double dm = da + std::remainder(mark.mark.degrees - da, 360.0);
            if (!(dm > std::min(da, db) && dm < std::max(da, db))) continue;
            std::optional<double> value = mark.value;
            // Without a fitted step, the mark takes its share of the rows' difference by step
            // count. Between a row of value 10 at step 2 and one of 30 at step 6, a mark at step 3
            // gets 10 + 20 * 1 / 4 = 15.
            if (!value && mark.step && a.nearest && b.nearest) {
                const std::optional<int> sa = n.marks[*a.nearest].step, sb = n.marks[*b.nearest].step;
                if (sa && sb && *sa != *sb) value = a.value + (b.value - a.value) * (*mark.step - *sa) / (*sb - *sa);
            }
            if (!value) continue;
            ReadingBetweenRows reading;
            reading.mark = m;
            reading.from_row = a.row;
            reading.to_row = b.row;
            reading.value = *value;
            const double needle_direction = calibration.direction_for_value(*value);
            reading.needle_degrees = normalised(needle_direction);
            reading.error_degrees = std::remainder(needle_direction - mark.mark.degrees, 360.0);
            // A shared-out value occurs only when the fit failed; then no mark has a value and the
            // scale cannot be read, so error_value stays empty.
            if (mark.value)
                if (const std::optional<DialReading> read = n.scale.read(needle_direction))
                    reading.error_value = read->value - *value;
            n.between.push_back(reading);
        }
    }
}

NeedleMarks audit_needle(const ElementNode& needle, const DecodedBitmap& picture, const Tolerance& tolerance) {
    NeedleMarks n;
    n.address = needle.address;
    n.token = needle.needle.source.token;
    n.position = needle.header.position;
    const PIXPOINT p = n.position;

    // The annulus the rows' points span, widened, is where the marks are sought.
    double nearest_row = INFINITY, farthest_row = 0;
    for (const NONLINEARITY& row : needle.curve) {
        const double r = std::hypot(double(row.point.x) - p.x, double(row.point.y) - p.y);
        if (r <= 0) continue;
        nearest_row = std::min(nearest_row, r);
        farthest_row = std::max(farthest_row, r);
    }
    if (farthest_row == 0) return n;
    n.search = {p.x + 0.5, p.y + 0.5, kInnerSearch * nearest_row, farthest_row + kBeyondRows, kMarkReach * nearest_row};
    const NumberedScale scale = number_scale_marks(find_scale_marks(picture, n.search));
    for (const NumberedMark& m : scale.marks) n.marks.push_back({m.mark, m.unwrapped, m.step, std::nullopt});

    read_rows(needle, n);
    flag_rows(tolerance, n);
    value_marks(scale.missing, n);
    make_scale(n);
    read_between_rows(needle, n);
    tabulate_readings(needle, n);
    return n;
}

}  // namespace

// The pointer leads into audit.needles, so it lasts only as long as that vector is left unchanged;
// null when no needle has the address.
const NeedleMarks* needle_marks(const MarksAudit& audit, uint32_t element) {
    for (const NeedleMarks& n : audit.needles)
        if (n.address == element) return &n;
    return nullptr;
}

bool NeedleMarks::any_flagged() const {
    return std::any_of(rows.begin(), rows.end(), [](const RowReading& r) { return r.flagged; });
}

bool MarksAudit::any_flagged() const {
    return std::any_of(needles.begin(), needles.end(), [](const NeedleMarks& n) { return n.any_flagged(); });
}

MarksAudit audit_marks(const PeImage& image, const ModuleRecords& records, const Tolerance& tolerance) {
    MarksAudit audit;
    audit.module = records.exports.dll_name;
    audit.tolerance = tolerance;
    std::vector<const ElementNode*> needles;
    for (const ElementNode& e : records.tree)
        if (e.is_needle()) needles.push_back(&e);
    if (needles.empty()) return audit;
    const DecodedBitmap background = background_of(image, records);
    std::vector<std::future<NeedleMarks>> audited;
    for (const ElementNode* needle : needles)
        audited.push_back(std::async(std::launch::async, [&, needle] { return audit_needle(*needle, background, tolerance); }));
    for (std::future<NeedleMarks>& needle : audited) audit.needles.push_back(needle.get());
    return audit;
}

namespace {

struct KeptAudits {
    std::mutex lock;
    // By the image's bytes and the tolerance.
    std::map<std::pair<std::string, double>, std::shared_future<std::shared_ptr<const MarksAudit>>> audits;
};

KeptAudits& kept_audits() {
    static KeptAudits kept;
    return kept;
}

std::shared_future<std::shared_ptr<const MarksAudit>> kept_audit(const PeImage& image, double tolerance) {
    KeptAudits& kept = kept_audits();
    const std::span<const uint8_t> bytes = image.bytes();
    std::pair<std::string, double> key{std::string(bytes.begin(), bytes.end()), tolerance};
    const std::lock_guard<std::mutex> hold(kept.lock);
    auto it = kept.audits.find(key);
    if (it == kept.audits.end()) {
        // The audit's own copy of the image, since the caller's may be gone before it is done.
        auto copy = std::make_shared<PeImage>(image);
        auto made = std::async(std::launch::async, [copy, tolerance] {
            return std::shared_ptr<const MarksAudit>(
                std::make_shared<MarksAudit>(audit_marks(*copy, read_module_records(*copy), Tolerance::degrees(tolerance))));
        });
        it = kept.audits.emplace(std::move(key), made.share()).first;
    }
    return it->second;
}

}  // namespace

std::shared_ptr<const MarksAudit> kept_marks_audit(const PeImage& image, double tolerance) {
    return kept_audit(image, tolerance).get();
}

void start_kept_marks_audits(const std::vector<const PeImage*>& images, double tolerance) {
    for (const PeImage* image : images) kept_audit(*image, tolerance);
}

MarksAudit audit_marks(const std::string& path, const Tolerance& tolerance) {
    const PeImage image = PeImage::read_file(path);
    MarksAudit audit = audit_marks(image, read_module_records(image), tolerance);
    audit.module = std::filesystem::path(path).filename().string();
    return audit;
}

}  // namespace qel::host
