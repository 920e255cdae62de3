#include "host/check/scale_marks.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

namespace qel::host {
namespace {

constexpr double kAngleStep = 0.1;      // degrees per polar column
constexpr int kColumns = 3600;
constexpr double kRadiusStep = 0.5;     // pixels per polar row
constexpr double kMaxSearchSpan = 400;  // pixels between the annulus's radii, at most
// Ink: a sample this far (RGB distance) from both flanks, the flanks this far along the arc,
constexpr double kInkContrast = 60;
constexpr double kFlankDistance = 6.0;  // wider than any mark or red bar we mean to find
// ... and unlike the face on either side of it: of the samples along the arc within this
// distance before it, and of those after it, at most this share are of its colour, so
// that the face or band between two marks is not taken for a dark stroke.
constexpr double kFaceReach = 12.0;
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

struct Colour {
    double r = 0, g = 0, b = 0;
};

double distance(Colour a, Colour b) {
    return std::sqrt((a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b));
}

// Distance of c from the segment between colours p and q.
double distance_from_blend(Colour c, Colour p, Colour q) {
    const double dr = q.r - p.r, dg = q.g - p.g, db = q.b - p.b;
    const double length2 = dr * dr + dg * dg + db * db;
    double t = length2 == 0 ? 0 : ((c.r - p.r) * dr + (c.g - p.g) * dg + (c.b - p.b) * db) / length2;
    t = std::clamp(t, 0.0, 1.0);
    return distance(c, {p.r + t * dr, p.g + t * dg, p.b + t * db});
}

double normalised(double degrees) {
    double d = std::remainder(degrees, 360.0);
    return d == -180.0 ? 180.0 : d;
}

// The sines and cosines of the polar columns' directions, worked out once.
struct ColumnDirections {
    std::array<double, kColumns> sin{}, cos{};
    ColumnDirections() {
        for (int j = 0; j < kColumns; ++j) {
            const double a = (-180.0 + j * kAngleStep) * kRadiansPerDegree;
            sin[size_t(j)] = std::sin(a), cos[size_t(j)] = std::cos(a);
        }
    }
};
const ColumnDirections& column_directions() {
    static const ColumnDirections directions;
    return directions;
}

// The picture in polar coordinates, sampled a stretch of columns of one row at a time as
// it is asked for, so that only the parts of the annulus a search looks at are sampled.
class PolarSamples {
public:
    static constexpr int kChunk = 60;  // columns sampled together
    static constexpr int kChunks = kColumns / kChunk;

    PolarSamples(const DecodedBitmap& picture, const MarkSearch& search)
        : picture_(picture), search_(search), first_radius_(std::ceil(search.inner_radius / kRadiusStep) * kRadiusStep),
          directions_(column_directions()) {
        rows_ = std::max(0, int((search.outer_radius - first_radius_) / kRadiusStep) + 1);
        colours_.resize(size_t(rows_) * kChunks);
    }

    int rows() const { return rows_; }
    double radius(int i) const { return first_radius_ + i * kRadiusStep; }
    static double angle(int j) { return -180.0 + j * kAngleStep; }
    // A column any number of turns round, as 0 to kColumns - 1 (no division for the near ones).
    static size_t wrap(int j) {
        if (j < 0) j += kColumns;
        else if (j >= kColumns) j -= kColumns;
        if (j < 0 || j >= kColumns) j = (j % kColumns + kColumns) % kColumns;
        return size_t(j);
    }
    size_t index(int i, int j) const { return size_t(i) * kColumns + wrap(j); }
    Colour at(int i, int j) const {
        const size_t column = wrap(j);
        return sample(i, column / kChunk)[column % kChunk];
    }
    // Columns between a sample and its flanks at radius row i.
    int flank_columns(int i) const {
        const double r = std::max(radius(i), 1.0);
        return std::max(1, int(std::lround(kFlankDistance / r / kRadiansPerDegree / kAngleStep)));
    }
    // The stored pixel under a direction and radius, as the picture holds it (no blending).
    std::array<uint8_t, 3> pixel(double degrees, double r) const {
        const double a = degrees * kRadiansPerDegree;
        const int x = int(std::floor(search_.centre_x + r * std::sin(a)));
        const int y = int(std::floor(search_.centre_y - r * std::cos(a)));
        if (x < 0 || y < 0 || x >= picture_.width || y >= picture_.height) return {0, 0, 0};
        const uint8_t* p = picture_.rgba_at(x, y);
        return {p[0], p[1], p[2]};
    }

private:
    const Colour* sample_now(int i, size_t chunk) const {
        std::unique_ptr<Colour[]>& stretch = colours_[size_t(i) * kChunks + chunk];
        stretch.reset(new Colour[kChunk]);
        for (int j = 0; j < kChunk; ++j) stretch[size_t(j)] = bilinear(radius(i), int(chunk) * kChunk + j);
        return stretch.get();
    }
    Colour texel(int x, int y) const {
        if (x < 0 || y < 0 || x >= picture_.width || y >= picture_.height) return {};
        const uint8_t* p = picture_.rgba_at(x, y);
        return {double(p[0]), double(p[1]), double(p[2])};
    }
public:
    // The samples of one stretch of row i, sampled now if they were not.
    const Colour* sample(int i, size_t chunk) const {
        const std::unique_ptr<Colour[]>& stretch = colours_[size_t(i) * kChunks + chunk];
        return stretch ? stretch.get() : sample_now(i, chunk);
    }

private:
    Colour bilinear(double r, int column) const {
        // Pixel centres sit at half coordinates.
        const double u = search_.centre_x + r * directions_.sin[size_t(column)] - 0.5,
                     v = search_.centre_y - r * directions_.cos[size_t(column)] - 0.5;
        const int x = int(std::floor(u)), y = int(std::floor(v));
        const double fx = u - x, fy = v - y;
        const Colour c00 = texel(x, y), c10 = texel(x + 1, y), c01 = texel(x, y + 1), c11 = texel(x + 1, y + 1);
        auto mix = [&](double a00, double a10, double a01, double a11) {
            return (a00 * (1 - fx) + a10 * fx) * (1 - fy) + (a01 * (1 - fx) + a11 * fx) * fy;
        };
        return {mix(c00.r, c10.r, c01.r, c11.r), mix(c00.g, c10.g, c01.g, c11.g), mix(c00.b, c10.b, c01.b, c11.b)};
    }

    const DecodedBitmap& picture_;
    MarkSearch search_;
    double first_radius_;  // on the half-pixel grid, so that radii read as whole or half pixels
    const ColumnDirections& directions_;
    int rows_ = 0;
    // By row and stretch, none until sampled.
    mutable std::vector<std::unique_ptr<Colour[]>> colours_;
};

struct Cell {
    int i, j;
};

// Above, below, after and before, the columns wrapping round.
std::array<Cell, 4> neighbours(Cell c) {
    return {{{c.i - 1, c.j}, {c.i + 1, c.j}, {c.i, c.j + 1 == kColumns ? 0 : c.j + 1}, {c.i, c.j == 0 ? kColumns - 1 : c.j - 1}}};
}

// Connected groups of cells where `joined(a, b)` holds between 4-neighbours; columns wrap.
template <class Member, class Joined>
std::vector<std::vector<Cell>> connected(int rows, const Member& member, const Joined& joined) {
    std::vector<char> seen(size_t(rows) * kColumns, 0);
    std::vector<std::vector<Cell>> groups;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < kColumns; ++j) {
            if (seen[size_t(i) * kColumns + j] || !member(i, j)) continue;
            // The group in the order it is found is its own queue.
            std::vector<Cell> group{{i, j}};
            seen[size_t(i) * kColumns + j] = 1;
            for (size_t head = 0; head < group.size(); ++head) {
                const Cell c = group[head];
                for (const Cell& n : neighbours(c)) {
                    if (n.i < 0 || n.i >= rows) continue;
                    char& s = seen[size_t(n.i) * kColumns + n.j];
                    if (s || !member(n.i, n.j) || !joined(c, n)) continue;
                    s = 1;
                    group.push_back(n);
                }
            }
            groups.push_back(std::move(group));
        }
    return groups;
}

// Per sample, how far it stands out from its flanks (the samples kFlankDistance along the
// arc to either side, flank_columns away), 0 where it is not ink; measured a stretch of
// columns at a time as it is asked for (strength), or only as far as it is (measured_strength).
class Contrast {
public:
    explicit Contrast(PolarSamples& samples)
        : s_(samples), strength_(size_t(samples.rows())), measured_(size_t(samples.rows()) * PolarSamples::kChunks, 0) {}
    float strength(int i, int j) {
        const size_t column = PolarSamples::wrap(j), chunk = column / PolarSamples::kChunk;
        if (!measured_[size_t(i) * PolarSamples::kChunks + chunk]) measure(i, chunk);
        return strength_[size_t(i)][column];
    }
    // 0 where it has not been measured.
    float measured_strength(int i, int j) const {
        const size_t column = PolarSamples::wrap(j);
        return measured_[size_t(i) * PolarSamples::kChunks + column / PolarSamples::kChunk] ? strength_[size_t(i)][column] : 0.0f;
    }

private:
    void measure(int i, size_t chunk);

    PolarSamples& s_;
    std::vector<std::vector<float>> strength_;  // by row, empty until a stretch of it is measured
    std::vector<char> measured_;
};

double squared_distance(Colour a, Colour b) {
    return (a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b);
}

void Contrast::measure(int i, size_t chunk) {
    measured_[size_t(i) * PolarSamples::kChunks + chunk] = 1;
    std::vector<float>& row = strength_[size_t(i)];
    if (row.empty()) row.assign(kColumns, 0.0f);
    const int reach = int(std::lround(kFaceReach));
    const int k = s_.flank_columns(i);
    const double columns_per_pixel = double(k) / kFlankDistance;
    int face_offsets[64];  // columns from a sample to the face samples beside it
    for (int step = 1; step <= reach; ++step) face_offsets[step - 1] = int(std::lround(step * columns_per_pixel));
    const int first = int(chunk) * PolarSamples::kChunk, last = first + PolarSamples::kChunk - 1;
    const int span = std::max(k, face_offsets[reach - 1]);
    // The stretches on either side that the flanks and the face reach into.
    const int sides = (span + PolarSamples::kChunk - 1) / PolarSamples::kChunk;
    std::vector<const Colour*> stretches;
    for (int c = -sides; c <= sides; ++c)
        stretches.push_back(s_.sample(i, PolarSamples::wrap(first + c * PolarSamples::kChunk) / PolarSamples::kChunk));
    auto at = [&](int j) {
        const int stretch = (j - first + sides * PolarSamples::kChunk) / PolarSamples::kChunk;
        return stretches[size_t(stretch)][PolarSamples::wrap(j) % PolarSamples::kChunk];
    };
    for (int j = first; j <= last; ++j) {
        const Colour here = at(j);
        // The smaller distance, its square root taken only where it may pass (the same as
        // the smaller of the two distances, since the square root keeps order).
        const double nearer = std::min(squared_distance(here, at(j - k)), squared_distance(here, at(j + k)));
        if (nearer <= kInkContrast * kInkContrast) continue;
        const double strength = std::sqrt(nearer);
        if (strength <= kInkContrast) continue;
        // (A distance within kSameSample is a squared distance within its square: the square
        // root keeps order and rounds no square past it.)
        auto common_towards = [&](int sign) {
            int alike = 0;
            for (int step = 0; step < reach; ++step)
                if (squared_distance(here, at(j + sign * face_offsets[step])) <= kSameSample * kSameSample &&
                    ++alike > kMaxShareOfSide * reach)
                    return true;
            return false;
        };
        if (common_towards(-1) || common_towards(+1)) continue;
        row[size_t(j)] = float(strength);
    }
}

// The stroke a group of cells makes, if it is one.
std::optional<ScaleMark> stroke_of(const std::vector<Cell>& cells, const PolarSamples& s, const Contrast& c) {
    struct Row {
        double weight = 0, weighted_angle = 0;
        int count = 0;
    };
    std::map<int, Row> rows;
    const int origin = cells.front().j;
    double weight = 0, weighted_angle = 0;
    for (const Cell& cell : cells) {
        int offset = cell.j - origin;  // columns from the first cell, the short way round
        if (offset > kColumns / 2) offset -= kColumns;
        if (offset < -kColumns / 2) offset += kColumns;
        const double w = c.measured_strength(cell.i, cell.j);
        Row& row = rows[cell.i];
        row.weight += w;
        row.weighted_angle += w * offset * kAngleStep;
        ++row.count;
        weight += w;
        weighted_angle += w * offset * kAngleStep;
    }
    const int first = rows.begin()->first, last = rows.rbegin()->first;
    const double length = (last - first + 1) * kRadiusStep;
    const double centre = weighted_angle / weight;  // degrees from the origin column
    std::vector<double> widths;
    double bend = 0;
    for (const auto& [i, row] : rows) {
        const double r = s.radius(i);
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
    PolarSamples samples(picture, within);
    Contrast contrast(samples);
    // The rows a wanted stroke may cover: those it reaches (min_outer_radius and out), and
    // further in only as far as ink joined to them goes. A stroke that ends short of
    // min_outer_radius is never wanted, and ink not joined to the rows it must reach
    // belongs to no wanted stroke, so the rows in from there are never sampled.
    int first_row = samples.rows();
    for (int i = samples.rows() - 1; i >= 0 && samples.radius(i) >= search.min_outer_radius; --i) first_row = i;
    std::vector<char> joined_to_band(size_t(samples.rows()) * kColumns, 0);
    std::vector<Cell> found;
    for (int i = first_row; i < samples.rows(); ++i)
        for (int j = 0; j < kColumns; ++j)
            if (contrast.strength(i, j) > 0) found.push_back({i, j}), joined_to_band[samples.index(i, j)] = 1;
    // Every group of ink there followed inwards, measuring only the stretches it comes to
    // (each of its cells' neighbours), so a wanted group is found whole and nothing else is.
    for (size_t head = 0; first_row > 0 && head < found.size(); ++head)
        for (const Cell& n : neighbours(found[head])) {
            if (n.i < 0 || n.i >= samples.rows()) continue;
            char& joined = joined_to_band[samples.index(n.i, n.j)];
            if (joined || !(contrast.strength(n.i, n.j) > 0)) continue;
            joined = 1;
            found.push_back(n);
        }
    // Ink not joined to those rows is left out: it makes no wanted stroke.
    auto ink = [&](int i, int j) { return joined_to_band[size_t(i) * kColumns + size_t(j)] != 0; };

    // Split each ink group by colour: cells that are no blend of the group's strongest
    // colour with their flanks form strokes of their own.
    std::vector<char> other(size_t(samples.rows()) * kColumns, 0);
    for (const std::vector<Cell>& group : connected(samples.rows(), ink, [](Cell, Cell) { return true; })) {
        const Cell strongest = *std::max_element(group.begin(), group.end(), [&](Cell a, Cell b) {
            return contrast.measured_strength(a.i, a.j) < contrast.measured_strength(b.i, b.j);
        });
        const Colour main = samples.at(strongest.i, strongest.j);
        for (const Cell& cell : group) {
            const size_t k = samples.index(cell.i, cell.j);
            const Colour here = samples.at(cell.i, cell.j);
            const int flank = samples.flank_columns(cell.i);
            other[k] = std::min(distance_from_blend(here, samples.at(cell.i, cell.j - flank), main),
                                distance_from_blend(here, samples.at(cell.i, cell.j + flank), main)) > kOtherColour;
        }
    }
    std::vector<ScaleMark> marks;
    auto same_colour = [&](Cell a, Cell b) { return other[samples.index(a.i, a.j)] == other[samples.index(b.i, b.j)]; };
    for (const std::vector<Cell>& group : connected(samples.rows(), ink, same_colour))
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
