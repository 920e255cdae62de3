#include "host/check/scale_marks.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>

#include "host/check/polar_samples.h"

namespace qel::host {
namespace {

using polar::kAngleStep;
using polar::kColumns;
using polar::kRadiusStep;
constexpr double kMaxSearchSpan = 400;  // pixels between the annulus's radii, at most
// Ink: a sample this far (RGB distance) from both flanks, the flanks this far along the arc,
constexpr double kInkContrast = 60;
constexpr double kFlankDistance = 6.0;  // wider than any mark or red bar we mean to find
// ... and unlike the face on either side of it: of the samples along the arc within this
// distance before it, and of those after it, at most this share are of its colour, so
// that the face or band between two marks is not taken for a dark stroke.
constexpr int kFaceReach = 12;
constexpr double kMaxShareOfSide = 1.0 / 3.0;
constexpr double kSameSample = 30;  // RGB distance within which a sample is of its colour
// A stroke: at least this long, at most this wide, and no row's centre this far off its line.
constexpr double kMinLength = 5.0;
constexpr double kMinWidth = 1.0;
constexpr double kMaxWidth = 7.0;
constexpr double kMaxBend = 1.5;
constexpr double kMinAspect = 1.5;      // length over width
// A sample this far from every blend of the stroke's main colour with its flanks belongs
// to a second stroke of another colour.
constexpr double kOtherColour = 50;

// Along the scale: a gap of more than this many usual spacings ends the scale's run (so
// one missing mark is seen as missing, two in a row end the scale); a stroke closer than
// this fraction of the spacing to its neighbour stands beside a mark.
constexpr double kRunBreak = 2.5;
constexpr double kBeside = 0.5;
constexpr double kSameColour = 40;

constexpr double kRadiansPerDegree = M_PI / 180.0;

double squared_distance(Colour a, Colour b) {
    return (a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b);
}

double distance(Colour a, Colour b) { return std::sqrt(squared_distance(a, b)); }

// The square of the distance of c from the segment between colours p and q.
double squared_distance_from_blend(Colour c, Colour p, Colour q) {
    const double dr = q.r - p.r, dg = q.g - p.g, db = q.b - p.b;
    const double length2 = dr * dr + dg * dg + db * db;
    double t = length2 == 0 ? 0 : ((c.r - p.r) * dr + (c.g - p.g) * dg + (c.b - p.b) * db) / length2;
    t = std::clamp(t, 0.0, 1.0);
    return squared_distance(c, {p.r + t * dr, p.g + t * dg, p.b + t * db});
}

double normalised(double degrees) {
    double d = std::remainder(degrees, 360.0);
    return d == -180.0 ? 180.0 : d;
}

// Where a sample's flanks and the face beside it lie at one row: columns from the sample.
struct ArcReach {
    int flank = 1;                  // kFlankDistance along the arc
    std::array<int, kFaceReach> face{};  // every pixel along the arc out to kFaceReach
    int span = 1;                   // the farthest of them
};

ArcReach arc_reach(double radius) {
    ArcReach reach;
    const double r = std::max(radius, 1.0);
    reach.flank = std::max(1, int(std::lround(kFlankDistance / r / kRadiansPerDegree / kAngleStep)));
    const double columns_per_pixel = double(reach.flank) / kFlankDistance;
    for (int step = 1; step <= kFaceReach; ++step) reach.face[size_t(step - 1)] = int(std::lround(step * columns_per_pixel));
    reach.span = std::max(reach.flank, reach.face.back());
    return reach;
}

struct Cell {
    int i, j;
};

// Above, below, after and before, the columns wrapping round.
std::array<Cell, 4> neighbours(Cell c) {
    return {{{c.i - 1, c.j}, {c.i + 1, c.j}, {c.i, c.j + 1 == kColumns ? 0 : c.j + 1}, {c.i, c.j == 0 ? kColumns - 1 : c.j - 1}}};
}

// What the search knows of each cell of the polar grid, a bit each (a row's cells are a
// whole number of 8-byte words: connected() reads them so).
enum CellBit : uint8_t {
    kInk = 1,         // ink joined to the rows a wanted stroke reaches
    kOtherInk = 2,    // of another colour than its group's strongest
    kGrouped = 4,     // taken into a group by the first grouping
    kRegrouped = 8,   // ... by the second
};
static_assert(kColumns % 8 == 0 && std::endian::native == std::endian::little);

// Connected groups of ink cells where `joined(a, b)` holds between 4-neighbours, in order
// of their first cell by row and column; columns wrap. `taken` marks the cells grouped.
template <class Joined>
std::vector<std::vector<Cell>> connected(int rows, uint8_t* cells, uint8_t taken, const Joined& joined) {
    std::vector<std::vector<Cell>> groups;
    // Eight cells at a time past those that start no group (most are no ink).
    constexpr uint64_t kEach = 0x0101010101010101;
    const int taken_shift = std::countr_zero(unsigned(taken));
    for (size_t at = 0; at < size_t(rows) * kColumns; at += 8) {
        uint64_t word;
        std::memcpy(&word, &cells[at], sizeof word);
        for (uint64_t starts = word & ~(word >> taken_shift) & kEach; starts; starts &= starts - 1) {
            const size_t k = at + size_t(std::countr_zero(starts)) / 8;
            uint8_t& first = cells[k];
            if (first & taken) continue;  // taken by a group found in this word
            const int i = int(k / kColumns), j = int(k % kColumns);
            // The group in the order it is found is its own queue.
            std::vector<Cell> group{{i, j}};
            first |= taken;
            for (size_t head = 0; head < group.size(); ++head) {
                const Cell c = group[head];
                for (const Cell& n : neighbours(c)) {
                    if (n.i < 0 || n.i >= rows) continue;
                    uint8_t& s = cells[size_t(n.i) * kColumns + size_t(n.j)];
                    if ((s & taken) || !(s & kInk) || !joined(c, n)) continue;
                    s |= taken;
                    group.push_back(n);
                }
            }
            groups.push_back(std::move(group));
        }
    }
    return groups;
}

// How far the sample at column j stands out from its flanks, 0 where it is not ink; `at`
// gives the row's samples by column (any column a reach away).
template <class At>
float strength_at(int j, const ArcReach& reach, const At& at) {
    const Colour here = at(j);
    // The smaller distance, its square root taken only where it may pass (the same as the
    // smaller of the two distances, since the square root keeps order); the second flank
    // only where the first passes.
    const double before = squared_distance(here, at(j - reach.flank));
    if (before <= kInkContrast * kInkContrast) return 0;
    const double after = squared_distance(here, at(j + reach.flank));
    if (after <= kInkContrast * kInkContrast) return 0;
    const double nearer = std::min(before, after);
    const double strength = std::sqrt(nearer);
    if (strength <= kInkContrast) return 0;
    // (A distance within kSameSample is a squared distance within its square: the square
    // root keeps order and rounds no square past it.)
    // Each side is looked at only until its count is told: past the share, or short of it
    // even were every sample left of its colour.
    auto common_towards = [&](int sign) {
        int alike = 0;
        for (int step = 0; step < kFaceReach; ++step) {
            if (alike + (kFaceReach - step) <= kMaxShareOfSide * kFaceReach) return false;
            if (squared_distance(here, at(j + sign * reach.face[size_t(step)])) <= kSameSample * kSameSample &&
                ++alike > kMaxShareOfSide * kFaceReach)
                return true;
        }
        return false;
    };
    if (common_towards(-1) || common_towards(+1)) return 0;
    return float(strength);
}

// Per sample, how far it stands out from its flanks (the samples kFlankDistance along the
// arc to either side), 0 where it is not ink: measured a whole row at a time (whole_row),
// or a stretch of columns at a time as it is asked for (strength), or only as far as it is
// (measured_strength).
class Contrast {
public:
    explicit Contrast(const PolarSamples& samples) : s_(samples), strengths_(samples.rows()) {
        for (int i = 0; i < samples.rows(); ++i) reach_.push_back(arc_reach(samples.radius(i)));
    }
    // Every strength of row i, by column.
    const float* whole_row(int i);
    float strength(int i, int j) {
        const size_t column = polar::wrap(j), chunk = column / polar::kChunk;
        const float* made = strengths_.find(i, chunk);
        return (made ? made : measure(i, chunk))[column % polar::kChunk];
    }
    // 0 where it has not been measured.
    float measured_strength(int i, int j) const {
        const size_t column = polar::wrap(j);
        const float* made = strengths_.find(i, column / polar::kChunk);
        return made ? made[column % polar::kChunk] : 0.0f;
    }
    const ArcReach& reach(int i) const { return reach_[size_t(i)]; }

private:
    const float* measure(int i, size_t chunk);

    const PolarSamples& s_;
    std::vector<ArcReach> reach_;  // by row
    Stretches<float> strengths_;
    std::vector<const Colour*> nearby_;  // the stretches a measure reads, made as it reads them
    std::vector<Colour> row_;            // the samples of the row whole_row measures
};

const float* Contrast::whole_row(int i) {
    const ArcReach& reach = reach_[size_t(i)];
    s_.whole_row(i, reach.span, row_);
    const Colour* columns = row_.data() + reach.span;
    float* strengths = strengths_.make_row(i);
    for (int j = 0; j < kColumns; ++j)
        strengths[j] = strength_at(j, reach, [columns](int c) -> const Colour& { return columns[c]; });
    return strengths;
}

const float* Contrast::measure(int i, size_t chunk) {
    float* strengths = strengths_.make(i, chunk);
    const ArcReach& reach = reach_[size_t(i)];
    const int first = int(chunk) * polar::kChunk;
    // The stretches on either side that the flanks and the face reach into, each made only
    // when a sample is read from it.
    const int sides = (reach.span + polar::kChunk - 1) / polar::kChunk, base = first - sides * polar::kChunk;
    nearby_.assign(size_t(2 * sides + 1), nullptr);
    auto at = [&](int j) -> const Colour& {
        const unsigned from_base = unsigned(j - base), nearby = from_base / polar::kChunk;
        const Colour*& stretch = nearby_[nearby];
        if (!stretch) stretch = s_.stretch(i, polar::wrap(base + int(nearby) * polar::kChunk) / polar::kChunk);
        return stretch[from_base % polar::kChunk];
    };
    for (int j = 0; j < polar::kChunk; ++j) strengths[j] = strength_at(first + j, reach, at);
    return strengths;
}

// The stroke a group of cells makes, if it is one.
std::optional<ScaleMark> stroke_of(const std::vector<Cell>& cells, const PolarSamples& s, const Contrast& c) {
    struct Row {
        double weight = 0, weighted_angle = 0;
        int count = 0;
    };
    int first = cells.front().i, last = first;
    for (const Cell& cell : cells) first = std::min(first, cell.i), last = std::max(last, cell.i);
    std::vector<Row> rows(size_t(last - first + 1));  // by row from the first
    const int origin = cells.front().j;
    double weight = 0, weighted_angle = 0;
    for (const Cell& cell : cells) {
        int offset = cell.j - origin;  // columns from the first cell, the short way round
        if (offset > kColumns / 2) offset -= kColumns;
        if (offset < -kColumns / 2) offset += kColumns;
        const double w = c.measured_strength(cell.i, cell.j);
        Row& row = rows[size_t(cell.i - first)];
        row.weight += w;
        row.weighted_angle += w * offset * kAngleStep;
        ++row.count;
        weight += w;
        weighted_angle += w * offset * kAngleStep;
    }
    const double length = (last - first + 1) * kRadiusStep;
    const double centre = weighted_angle / weight;  // degrees from the origin column
    std::vector<double> widths;
    double bend = 0;
    for (size_t k = 0; k < rows.size(); ++k) {
        const Row& row = rows[k];
        if (row.count == 0) continue;
        const double r = s.radius(first + int(k));
        widths.push_back(row.count * kAngleStep * kRadiansPerDegree * r);
        if (row.count >= 2) bend = std::max(bend, std::fabs(row.weighted_angle / row.weight - centre) * kRadiansPerDegree * r);
    }
    std::nth_element(widths.begin(), widths.begin() + widths.size() / 2, widths.end());
    const double width = widths[widths.size() / 2];
    if (length < kMinLength || width < kMinWidth || width > kMaxWidth || bend > kMaxBend || length < kMinAspect * width)
        return std::nullopt;

    ScaleMark mark;
    mark.degrees = normalised(PolarSamples::angle(origin) + centre);
    mark.inner_radius = s.radius(first);
    mark.outer_radius = s.radius(last);
    mark.width = width;
    // The commonest stored colour along the stroke's centre line.
    std::map<std::array<uint8_t, 3>, int> votes;
    for (int i = first; i <= last; ++i) ++votes[s.pixel(mark.degrees, s.radius(i))];
    mark.colour = std::max_element(votes.begin(), votes.end(), [](const auto& a, const auto& b) {
                      return a.second < b.second;
                  })->first;
    return mark;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// The median of the gaps within `reach` places of gap k.
double local_spacing(const std::vector<double>& gaps, size_t k, size_t reach = 3) {
    const size_t from = k > reach ? k - reach : 0, to = std::min(gaps.size(), k + reach + 1);
    return median(std::vector<double>(gaps.begin() + from, gaps.begin() + to));
}

Colour colour_of(const ScaleMark& m) { return {double(m.colour[0]), double(m.colour[1]), double(m.colour[2])}; }

}  // namespace

std::vector<ScaleMark> find_scale_marks(const DecodedBitmap& picture, const MarkSearch& search) {
    // Only the picture is searched, and at most kMaxSearchSpan pixels in from the outer
    // radius, so that stray row points cannot make the sampling grid huge.
    MarkSearch within = search;
    const double far_x = std::max(std::fabs(search.centre_x), std::fabs(picture.width - search.centre_x));
    const double far_y = std::max(std::fabs(search.centre_y), std::fabs(picture.height - search.centre_y));
    const double near_x = std::max({0.0, -search.centre_x, search.centre_x - picture.width});
    const double near_y = std::max({0.0, -search.centre_y, search.centre_y - picture.height});
    within.outer_radius = std::min(search.outer_radius, std::hypot(far_x, far_y));
    within.inner_radius = std::max({search.inner_radius, std::hypot(near_x, near_y), within.outer_radius - kMaxSearchSpan});
    if (!(within.outer_radius > within.inner_radius)) return {};
    const PolarSamples samples(picture, within.centre_x, within.centre_y, within.inner_radius, within.outer_radius);
    Contrast contrast(samples);
    // The rows a wanted stroke may cover: those it reaches (min_outer_radius and out), and
    // further in only as far as ink joined to them goes. A stroke that ends short of
    // min_outer_radius is never wanted, and ink not joined to the rows it must reach
    // belongs to no wanted stroke, so the rows in from there are never sampled.
    int first_row = samples.rows();
    for (int i = samples.rows() - 1; i >= 0 && samples.radius(i) >= search.min_outer_radius; --i) first_row = i;
    std::vector<uint8_t> grid(size_t(samples.rows()) * kColumns, 0);
    uint8_t* const cells = grid.data();
    std::vector<Cell> found;
    for (int i = first_row; i < samples.rows(); ++i) {
        const float* strengths = contrast.whole_row(i);
        for (int j = 0; j < kColumns; ++j)
            if (strengths[j] > 0) found.push_back({i, j}), cells[samples.index(i, j)] = kInk;
    }
    // Every group of ink there followed inwards, measuring only the stretches it comes to
    // (each of its cells' neighbours), so a wanted group is found whole and nothing else is.
    for (size_t head = 0; first_row > 0 && head < found.size(); ++head)
        for (const Cell& n : neighbours(found[head])) {
            // (Every ink cell of the rows measured whole is found already.)
            if (n.i < 0 || n.i >= first_row) continue;
            uint8_t& cell = cells[samples.index(n.i, n.j)];
            if ((cell & kInk) || !(contrast.strength(n.i, n.j) > 0)) continue;
            cell = kInk;
            found.push_back(n);
        }
    // Ink not joined to those rows is left out: it makes no wanted stroke.

    // Split each ink group by colour: cells that are no blend of the group's strongest
    // colour with their flanks form strokes of their own.
    for (const std::vector<Cell>& group : connected(samples.rows(), cells, kGrouped, [](Cell, Cell) { return true; })) {
        const Cell strongest = *std::max_element(group.begin(), group.end(), [&](Cell a, Cell b) {
            return contrast.measured_strength(a.i, a.j) < contrast.measured_strength(b.i, b.j);
        });
        const Colour main = samples.at(strongest.i, strongest.j);
        for (const Cell& cell : group) {
            const Colour here = samples.at(cell.i, cell.j);
            const int flank = contrast.reach(cell.i).flank;
            // The nearer blend's distance is the square root of the smaller square, since
            // the square root keeps order; it is taken only where the square may pass.
            const double nearer = std::min(squared_distance_from_blend(here, samples.at(cell.i, cell.j - flank), main),
                                           squared_distance_from_blend(here, samples.at(cell.i, cell.j + flank), main));
            if (nearer > kOtherColour * kOtherColour && std::sqrt(nearer) > kOtherColour)
                cells[samples.index(cell.i, cell.j)] |= kOtherInk;
        }
    }
    std::vector<ScaleMark> marks;
    auto same_colour = [&](Cell a, Cell b) {
        return (cells[samples.index(a.i, a.j)] & kOtherInk) == (cells[samples.index(b.i, b.j)] & kOtherInk);
    };
    for (const std::vector<Cell>& group : connected(samples.rows(), cells, kRegrouped, same_colour))
        if (std::optional<ScaleMark> mark = stroke_of(group, samples, contrast))
            if (mark->outer_radius >= search.min_outer_radius) marks.push_back(*mark);
    std::sort(marks.begin(), marks.end(), [](const ScaleMark& a, const ScaleMark& b) { return a.degrees < b.degrees; });
    return marks;
}

NumberedScale number_scale_marks(const std::vector<ScaleMark>& strokes) {
    NumberedScale scale;
    if (strokes.empty()) return scale;
    std::vector<ScaleMark> sorted = strokes;
    std::sort(sorted.begin(), sorted.end(), [](const ScaleMark& a, const ScaleMark& b) { return a.degrees < b.degrees; });
    const size_t n = sorted.size();

    // The scale starts after the widest gap round the circle.
    size_t start = 0;
    double widest = -1;
    for (size_t k = 0; k < n; ++k) {
        const double gap = k + 1 < n ? sorted[k + 1].degrees - sorted[k].degrees : sorted[0].degrees + 360 - sorted[k].degrees;
        if (gap > widest) widest = gap, start = (k + 1) % n;
    }
    std::vector<NumberedMark> ordered;
    for (size_t k = 0; k < n; ++k) {
        const ScaleMark& m = sorted[(start + k) % n];
        double unwrapped = m.degrees;
        if (!ordered.empty())
            while (unwrapped < ordered.back().unwrapped) unwrapped += 360;
        ordered.push_back({m, unwrapped, std::nullopt});
    }

    // The longest run without a gap of kRunBreak usual spacings.
    std::vector<double> gaps;
    for (size_t k = 1; k < ordered.size(); ++k) gaps.push_back(ordered[k].unwrapped - ordered[k - 1].unwrapped);
    const double usual = median(gaps);
    size_t best_from = 0, best_to = ordered.size(), from = 0;
    best_to = gaps.empty() ? 1 : 0;
    for (size_t k = 0; k <= gaps.size(); ++k) {
        if (k == gaps.size() || gaps[k] > kRunBreak * usual) {
            if (k + 1 - from > best_to - best_from) best_from = from, best_to = k + 1;
            from = k + 1;
        }
    }
    for (size_t k = 0; k < ordered.size(); ++k)
        if (k < best_from || k >= best_to) scale.apart.push_back(ordered[k].mark);
    std::vector<NumberedMark> run(ordered.begin() + best_from, ordered.begin() + best_to);

    // Strokes much closer to a neighbour than the spacing stand beside a mark: of such a
    // pair, the one whose colour fewer strokes share is the decoration.
    auto sharing = [&](const ScaleMark& m) {
        return std::count_if(run.begin(), run.end(),
                             [&](const NumberedMark& o) { return distance(colour_of(o.mark), colour_of(m)) <= kSameColour; });
    };
    std::vector<char> beside(run.size(), 0);
    std::vector<double> run_gaps;
    for (size_t k = 1; k < run.size(); ++k) run_gaps.push_back(run[k].unwrapped - run[k - 1].unwrapped);
    for (size_t k = 0; k < run_gaps.size(); ++k) {
        if (run_gaps[k] >= kBeside * local_spacing(run_gaps, k)) continue;
        const size_t a = k, b = k + 1;
        if (beside[a] || beside[b]) continue;
        beside[sharing(run[b].mark) < sharing(run[a].mark) ? b : a] = 1;
    }

    // Step counts: a gap of several local spacings holds marks that are not there.
    std::vector<size_t> kept;
    for (size_t k = 0; k < run.size(); ++k)
        if (!beside[k]) kept.push_back(k);
    std::vector<double> kept_gaps;
    for (size_t k = 1; k < kept.size(); ++k) kept_gaps.push_back(run[kept[k]].unwrapped - run[kept[k - 1]].unwrapped);
    int step = 0;
    for (size_t k = 0; k < kept.size(); ++k) {
        if (k > 0) {
            const double gap = kept_gaps[k - 1];
            // The spacing around this gap, leaving the gap itself out when it may be a hole.
            std::vector<double> around;
            for (size_t g = (k - 1 > 3 ? k - 4 : 0); g < std::min(kept_gaps.size(), k + 3); ++g)
                if (g != k - 1) around.push_back(kept_gaps[g]);
            const double spacing = around.empty() ? gap : median(around);
            const int steps = std::max(1, int(std::lround(gap / spacing)));
            for (int missing = 1; missing < steps; ++missing)
                scale.missing.push_back({step + missing, run[kept[k - 1]].unwrapped + gap * missing / steps});
            step += steps;
        }
        run[kept[k]].step = step;
    }
    scale.marks = std::move(run);
    return scale;
}

}  // namespace qel::host
