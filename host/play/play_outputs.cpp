#include "host/base/csv_cell.h"
#include "host/play/play_outputs.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/draw/chart_axis.h"
#include "host/draw/text.h"
#include "host/base/host_error.h"
#include "host/base/number_text.h"
#include "host/base/printable_text.h"
#include "host/feed/units.h"
#include "host/play/needle_words.h"

namespace qel::host {
namespace {

// The shortest text that reads back as the very same double, so a script that applies a
// lamp's threshold to a logged token gets the answer the module got.
void append_number(std::string& row, double value) {
    // The comma goes before the value, so a row must already hold its first cell; the time does
    // that, and no row ends in a stray comma.
    row += ',';
    append_number_text(row, value);
}

// An empty cell for none.
void append_optional(std::string& row, std::optional<double> value) {
    if (value) append_number(row, *value);
    else row += ',';
}

void append_flag(std::string& row, std::optional<bool> flag) {
    row += flag ? (*flag ? ",1" : ",0") : ",";
}

// A header cell as CSV spells it: a needle or lamp name comes from the module, and a comma,
// quote or line end in it would otherwise split the cell or the line.
void append_cell(std::string& line, const std::string& text) { line += "," + csv_cell(text); }

}  // namespace

FrameLog::FrameLog(const std::vector<GaugeProbe>& gauges, std::vector<uint32_t> tokens, FrameLogStyle style)
    : gauges_(gauges), tokens_(std::move(tokens)), style_(style) {
    header_ = "time_s";
    for (uint32_t t : tokens_) header_.append(",").append(std::to_string(t));
    for (const GaugeProbe& g : gauges_) {
        for (const NeedleProbe& n : g.needles) {
            append_cell(header_, n.name + ".target_deg");
            append_cell(header_, n.name + ".drawn_deg");
            if (style_.readings)
                for (const char* column : {".reading", ".table_reading", ".given", ".beyond_scale", ".apart"})
                    append_cell(header_, n.name + column);
        }
        for (const LampProbe& l : g.lamps) append_cell(header_, l.name);
    }
    if (style_.clock.of_day()) header_ += ",clock";
    header_ += "\n";
}

std::string FrameLog::row(double time_s, const std::vector<double>& token_values) const {
    char time[64];
    std::snprintf(time, sizeof time, "%.*f", style_.time_decimals, time_s);
    std::string row = time;
    for (double v : token_values) append_number(row, v);
    for (const GaugeProbe& g : gauges_) {
        for (const NeedleProbe& n : g.needles) {
            const NeedleView v = g.view(n);
            append_number(row, v.target_deg);
            append_number(row, v.drawn_deg);
            if (style_.readings) {
                append_optional(row, v.reading ? std::optional(v.reading->value) : std::nullopt);
                append_number(row, v.table_reading);
                append_optional(row, v.given);
                append_flag(row, v.beyond_scale);
                append_flag(row, v.apart);
            }
        }
        for (const LampProbe& l : g.lamps) row += g.lit(l) ? ",1" : ",0";
    }
    if (style_.clock.of_day()) row.append(",").append(style_.clock.stamp(time_s));
    return row + "\n";
}

namespace {

// Three significant digits serve small values (41.234 gives 41.2), but from 1000 up %.3g would
// switch to an exponent, so 1234 is printed whole instead of as 1.23e+03.
std::string short_number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", v);
    if (std::fabs(v) >= 1000) std::snprintf(text, sizeof text, "%.0f", v);
    return text;
}

std::string with_unit(double v, const NeedleProbe& n) {
    return short_number(v) + (n.dial ? " " + std::string(n.dial->symbol) : "");
}

// Shares below a tenth of a percent get a second decimal so that they do not round away: 1 of 2000
// gives 0.05%. Other shares have one decimal, dropped when it is zero, so 50.0% becomes 50%.
std::string percent(int64_t part, int64_t whole) {
    if (whole == 0) return "0%";
    char text[16];
    const double p = 100.0 * double(part) / double(whole);
    std::snprintf(text, sizeof text, p > 0 && p < 0.1 ? "%.2f%%" : "%.1f%%", p);
    std::string t = text;
    if (t.size() > 3 && t.compare(t.size() - 3, 3, ".0%") == 0) t.erase(t.size() - 3, 2);
    return t;
}

// "505 psi given", or "not set" for a token never set.
std::string given_text(const std::optional<double>& given, const NeedleProbe& n) {
    return given ? with_unit(*given, n) + " given" : "not set";
}

std::string scale_text(const PrintedScale& s) { return "(" + short_number(s.low()) + " to " + short_number(s.high()) + ")"; }

}  // namespace

NeedleSummary::NeedleSummary(const std::vector<GaugeProbe>& gauges, LogClock clock) : clock_(clock) {
    for (const GaugeProbe& g : gauges)
        for (const NeedleProbe& n : g.needles) needles_.push_back({.gauge = &g, .needle = &n});
}

void NeedleSummary::add(const PlayMoment& moment) {
    for (Needle& s : needles_) {
        const NeedleView v = s.gauge->view(*s.needle);
        ++s.moments;
        s.beyond += v.beyond_scale.value_or(false);
        if (v.reading) s.read_low = std::min(s.read_low, v.reading->value), s.read_high = std::max(s.read_high, v.reading->value);
        if (!v.given) continue;
        ++s.given;
        const double given = *v.given;
        if (!std::isnan(given)) s.given_low = std::min(s.given_low, given), s.given_high = std::max(s.given_high, given);
        const double slack = 1e-9 * std::max(1.0, s.needle->table_high - s.needle->table_low);
        s.pinned += given < s.needle->table_low - slack || given > s.needle->table_high + slack ||
                    (v.shown && std::fabs(*v.shown - given) > slack);
        if (!v.reading) continue;
        const double difference = v.reading->value - given;
        if (!s.any_difference || std::fabs(difference) > std::fabs(s.largest))
            s.largest = difference, s.largest_at = moment.time_s, s.any_difference = true;
        s.apart += v.apart.value_or(false);
    }
}

std::string NeedleSummary::text() const {
    std::string out;
    for (const Needle& s : needles_) {
        const NeedleProbe& n = *s.needle;
        std::string line = "play: " + printable_text(n.label) + " (" + printable_text(n.name) + ", token " +
                           std::to_string(n.token) + "): ";
        if (s.moments == 0) {
            out += line + "not played\n";
            continue;
        }
        if (s.given == 0) line += "not set";
        else if (s.given_low > s.given_high) line += "nan given";
        else line += (s.given_high == s.given_low ? "" : short_number(s.given_low) + " to ") + with_unit(s.given_high, n) + " given";
        if (s.given > 0 && s.given < s.moments) line += " (not set for " + percent(s.moments - s.given, s.moments) + ")";
        if (!n.scale.readable()) {
            out += line + "; no reading: " + n.scale.why_unreadable() + "\n";
            continue;
        }
        line += ", " + short_number(s.read_low) + (s.read_high != s.read_low ? " to " + short_number(s.read_high) : "") + " read";
        if (s.any_difference)
            line += "; largest difference " + (s.largest > 0 ? std::string("+") : std::string()) + with_unit(s.largest, n) +
                    " at " + clock_.label(s.largest_at);
        if (s.given > 0)
            line += "; more than " + n.tolerance.words() + " apart for " + percent(s.apart, s.moments) + " of the play";
        if (s.beyond) line += ", beyond its scale " + scale_text(n.scale) + " for " + percent(s.beyond, s.moments);
        if (s.pinned) line += ", pinned at its table's end or by its code for " + percent(s.pinned, s.moments);
        out += line + "\n";
    }
    return out;
}

LampEvents::LampEvents(const std::vector<GaugeProbe>& gauges, LogClock clock) : gauges_(gauges), clock_(clock) {
    for (const GaugeProbe& g : gauges_) lit_.emplace_back(g.lamps.size(), false);
    for (const GaugeProbe& g : gauges_) beyond_.emplace_back(g.needles.size(), false);
    for (const GaugeProbe& g : gauges_) apart_.emplace_back(g.needles.size(), false);
}


std::string LampEvents::changes(const PlayMoment& moment) {
    std::string lines;
    for (size_t i = 0; i < gauges_.size(); ++i)
        for (size_t j = 0; j < gauges_[i].lamps.size(); ++j) {
            const bool now = gauges_[i].lit(gauges_[i].lamps[j]);
            if (now == lit_[i][j]) continue;
            lit_[i][j] = now;
            ++count_;
            // "Qel_Oil_Warn.lamp" reads "Qel_Oil_Warn lamp".
            std::string name = gauges_[i].lamps[j].name;
            name[name.rfind('.')] = ' ';
            lines += clock_.label(moment.time_s) + "  " + printable_text(name) + (now ? " lit\n" : " dark\n");
        }
    for (size_t i = 0; i < gauges_.size(); ++i)
        for (size_t j = 0; j < gauges_[i].needles.size(); ++j) {
            const NeedleProbe& n = gauges_[i].needles[j];
            const NeedleView v = gauges_[i].view(n);
            const bool beyond = v.beyond_scale.value_or(false), apart = v.apart.value_or(false);
            const std::string at = clock_.label(moment.time_s) + "  " + printable_text(n.label);
            // The words of each mark: the value given and the scale's end it lies past, or what
            // the gauge reads for it.
            if (beyond != beyond_[i][j])
                lines += at + (beyond ? " beyond its scale: " + *beyond_words(n, v)
                                      : " back on its scale: " + given_text(v.given, n) + ", reads " +
                                            short_number(v.reading->value)) + "\n";
            if (apart != apart_[i][j] && !(beyond && !apart_[i][j]))
                lines += at + (apart ? " reads apart: " + *apart_words(n, v)
                                     : " reads true again: " + given_text(v.given, n) + ", reads " +
                                           (v.reading ? short_number(v.reading->value) : std::string("nothing"))) + "\n";
            beyond_[i][j] = beyond;
            apart_[i][j] = apart;
        }
    return lines;
}

// Values must arrive in time order, because first and last are where the curve enters and leaves
// the pixel column. Adding 3, 7, 1, 5 leaves first 3, low 1, high 7, last 5. A NaN is dropped and
// does not mark the column as seen.
void PlayChart::Range::add(double v) {
    if (std::isnan(v)) return;
    last = v;
    if (!seen) {
        first = low = high = v;
        seen = true;
        return;
    }
    low = std::min(low, v);
    high = std::max(high, v);
}

namespace {

// All in pixels. draw() uses these both for the height of the image and for stepping from row to
// row, so the two sums must stay alike.
constexpr int kStripHeight = 110, kBandHeight = 26, kTop = 34, kBottom = 40, kGap = 12;
constexpr int kLeftMargin = 200, kRightMargin = 24;

struct Rgb {
    double r, g, b;
};
// The chart's colours: the gauge's given value, the dial's reading, a lit lamp, the frame.
constexpr Rgb kShownColour{0.55, 0.75, 0.95}, kReadColour{0.90, 0.35, 0.10}, kLitColour{0.95, 0.65, 0.05};
// Where the value given lies beyond the printed scale (the engine's), and where the needle
// reads apart from it (the gauge's): two shadings, each with its key.
constexpr Rgb kBeyondColour{0.98, 0.84, 0.84}, kApartColour{0.99, 0.88, 0.62};
constexpr Rgb kInk{0.15, 0.15, 0.15}, kGrid{0.85, 0.85, 0.85}, kPaper{1, 1, 1};

void set(cairo_t* cr, Rgb c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

std::string number_label(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// A step of clock time that puts 4 to 12 ticks on the span.
double time_step(double span) {
    // Takes the smallest listed step that needs no more than 12 intervals: 600 seconds rule out 30
    // (20 intervals) and get 60. Spans over a day fall through to whole hours, so 100000 seconds
    // get 10800.
    for (double step : {1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0, 900.0, 1800.0, 3600.0, 7200.0})
        if (span / step <= 12) return step;
    return 3600.0 * std::ceil(span / 12 / 3600);
}

}  // namespace

PlayChart::PlayChart(const std::vector<GaugeProbe>& gauges, double from, double to, int width, LogClock clock)
    : from_(from), to_(std::max(to, from + 1.0 / kUpdatesPerSecond)), width_(width), clock_(clock) {
    plot_left_ = kLeftMargin;
    plot_width_ = std::max(100, width_ - kLeftMargin - kRightMargin);
    for (const GaugeProbe& g : gauges) {
        for (const NeedleProbe& n : g.needles) {
            double low = n.calibration.points().front().value, high = low;
            for (const CalibrationPoint& p : n.calibration.points()) low = std::min(low, p.value), high = std::max(high, p.value);
            strips_.push_back({.title = n.label,
                               .gauge = &g, .needle = &n, .low = low, .high = high,
                               .shown = std::vector<Range>(size_t(plot_width_)),
                               .read = std::vector<Range>(size_t(plot_width_)),
                               .apart = std::vector<char>(size_t(plot_width_), 0),
                               .beyond = std::vector<char>(size_t(plot_width_), 0)});
        }
        for (const LampProbe& l : g.lamps)
            bands_.push_back({.title = l.name, .gauge = &g, .lamp = &l, .lit = std::vector<Range>(size_t(plot_width_))});
    }
}

// The end time itself would fall one past the last column, so the result is clamped. With 976
// columns over 0 to 100 seconds, 50 gives column 488, and 100 gives 976, held to 975. Times
// outside the span land in the edge columns.
int PlayChart::column(double t) const {
    return std::clamp(int((t - from_) / (to_ - from_) * plot_width_), 0, plot_width_ - 1);
}

void PlayChart::add(const PlayMoment& moment) {
    const int c = column(moment.time_s);
    for (Strip& s : strips_) {
        const NeedleView n = s.gauge->view(*s.needle);
        if (n.given) s.shown[size_t(c)].add(*n.given);
        if (n.reading) s.read[size_t(c)].add(n.reading->value);
        if (n.apart.value_or(false)) s.apart[size_t(c)] = 1;
        if (n.beyond_scale.value_or(false)) s.beyond[size_t(c)] = 1;
    }
    for (Band& b : bands_) b.lit[size_t(c)].add(b.gauge->lit(*b.lamp) ? 1 : 0);
}

namespace {

// The chart's key, along the top.
void draw_legend(cairo_t* cr, double x0) {
    use_host_font(cr, HostFont::sans, 13);
    double lx = x0;
    for (auto [colour, text] : {std::pair{kShownColour, "given to the gauge"}, {kReadColour, "read off the printed dial"},
                                {kBeyondColour, "given beyond the printed scale"},
                                {kApartColour, "reads apart, more than the strip's tolerance"}, {kLitColour, "lamp lit"}}) {
        set(cr, colour);
        cairo_rectangle(cr, lx, 12, 18, 10);
        cairo_fill(cr);
        set(cr, kInk);
        show_text_at(cr, lx + 24, 22, text);
        lx += 34 + text_width(cr, text);
    }
}

// The surface's premultiplied pixels as straight RGBA; every pixel of the chart is opaque.
Raster raster_of(cairo_surface_t* surface) {
    const int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
    Raster raster{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        // Rows are found by the stride, which may be wider than the pixels. Each pixel is read as
        // one 32-bit word because cairo stores ARGB32 in the machine's own byte order; the shifts
        // then pick the same channels on any machine.
        const auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
        for (int x = 0; x < width; ++x) {
            uint8_t* out = &raster.rgba[(size_t(y) * width + x) * 4];
            out[0] = uint8_t(row[x] >> 16), out[1] = uint8_t(row[x] >> 8), out[2] = uint8_t(row[x]), out[3] = 255;
        }
    }
    return raster;
}

}  // namespace

void PlayChart::draw_strip(cairo_t* cr, const Strip& s, int top) const {
    const double x0 = plot_left_, x1 = plot_left_ + plot_width_;
    auto x_of = [&](int c) { return x0 + c + 0.5; };
    // The dial's range, widened to every value given or read.
    double low = s.low, high = s.high;
    for (const std::vector<Range>* ranges : {&s.shown, &s.read})
        for (const Range& r : *ranges)
            if (r.seen) low = std::min(low, r.low), high = std::max(high, r.high);
    const double span = high - low > 0 ? high - low : 1;
    const double pad = span * 0.05;
    const double lo = low - pad, hi = high + pad;
    for (const auto& [columns, colour] : {std::pair{&s.beyond, kBeyondColour}, {&s.apart, kApartColour}}) {
        set(cr, colour);
        for (int c = 0; c < plot_width_; ++c)
            if ((*columns)[size_t(c)]) {
                cairo_rectangle(cr, x0 + c, top, 1, kStripHeight);
                cairo_fill(cr);
            }
    }
    auto y_of = [&](double v) { return top + kStripHeight - (v - lo) / (hi - lo) * kStripHeight; };
    set(cr, kGrid);
    const double step = grid_step(span);
    use_host_font(cr, HostFont::sans, 11);
    for (double v = std::ceil(low / step) * step; v <= high + 1e-9 * span; v += step) {
        cairo_move_to(cr, x0, std::round(y_of(v)) + 0.5);
        cairo_line_to(cr, x1, std::round(y_of(v)) + 0.5);
        cairo_stroke(cr);
        set(cr, kInk);
        const std::string label = number_label(v);
        show_text_at(cr, x0 - 6 - text_width(cr, label), y_of(v) + 4, label);
        set(cr, kGrid);
    }
    // The given value broad and pale beneath, the reading thin on top: where the needle
    // reads true the two lie on one another.
    struct Line {
        const std::vector<Range>* ranges;
        Rgb colour;
        double width;
    };
    for (const Line& line : {Line{&s.shown, kShownColour, 4.0}, Line{&s.read, kReadColour, 1.4}}) {
        set(cr, line.colour);
        cairo_set_line_width(cr, line.width);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        bool pen = false;
        for (int c = 0; c < plot_width_; ++c) {
            const Range& r = (*line.ranges)[size_t(c)];
            if (!r.seen) continue;
            if (!pen) cairo_move_to(cr, x_of(c), y_of(r.first));
            // Within a column: the first value, the extremes, the last; no zigzag between columns.
            for (double v : {r.first, r.low, r.high, r.last}) cairo_line_to(cr, x_of(c), y_of(v));
            pen = true;
        }
        cairo_stroke(cr);
    }
    cairo_set_line_width(cr, 1);
    set(cr, kInk);
    cairo_rectangle(cr, x0 + 0.5, top + 0.5, plot_width_ - 1, kStripHeight - 1);
    cairo_stroke(cr);
    use_host_font(cr, HostFont::sans_bold, 12);
    show_text_at(cr, 10, top + 16, s.gauge->gauge_name);
    use_host_font(cr, HostFont::sans, 11);
    // The quantity and unit a pilot knows it by, then the names the log's columns use.
    const std::string& label = s.needle->label;
    const bool labelled = label.compare(0, s.gauge->gauge_name.size() + 1, s.gauge->gauge_name + " ") == 0;
    show_text_at(cr, 10, top + 32, labelled ? label.substr(s.gauge->gauge_name.size() + 1) : label);
    const std::string needle = s.needle->name.substr(s.needle->name.rfind('.') + 1);
    show_text_at(cr, 10, top + 47, needle + ", token " + std::to_string(s.needle->token));
    if (!s.needle->scale.readable()) show_text_at(cr, 10, top + 62, "no reading: the marks cannot be read");
    else {
        // "apart: more than 2.5 psi" above "(half a division)", clear of the axis' labels.
        const std::string words = "apart: more than " + s.needle->tolerance.words();
        const size_t why = words.find(" (");
        show_text_at(cr, 10, top + 62, words.substr(0, why));
        if (why != std::string::npos) show_text_at(cr, 10, top + 77, words.substr(why + 1));
    }
}

void PlayChart::draw_band(cairo_t* cr, const Band& b, int top) const {
    const double x0 = plot_left_;
    set(cr, kLitColour);
    for (int c = 0; c < plot_width_; ++c) {
        const Range& r = b.lit[size_t(c)];
        // One lit moment is enough to paint the column, so a brief flash survives on a long chart.
        if (r.seen && r.high > 0) {
            cairo_rectangle(cr, x0 + c, top, 1, kBandHeight);
            cairo_fill(cr);
        }
    }
    set(cr, kInk);
    cairo_rectangle(cr, x0 + 0.5, top + 0.5, plot_width_ - 1, kBandHeight - 1);
    cairo_stroke(cr);
    use_host_font(cr, HostFont::sans_bold, 12);
    show_text_at(cr, 10, top + 17, b.title);
}

// The time axis below the last row, its ticks on round times of the play's clock. A tick's
// label is whole seconds (a step is one second or more), so the labels are all as wide.
void PlayChart::draw_time_axis(cairo_t* cr, int top) const {
    const double x0 = plot_left_;
    use_host_font(cr, HostFont::sans, 11);
    const double step = time_step(to_ - from_);
    const LogClock whole_seconds = clock_.of_day() ? LogClock(clock_.log_time(0), 0) : LogClock();
    const double start = clock_.log_time(0);
    // Ticks are multiples of the step on the play's clock, not counted from the chart's start. If
    // log_time(0) is 50830 (14:07:10) and the step 60, the first tick is 50880, which is 50
    // seconds into the play and reads 14:08:00. The small terms keep ticks that fall exactly on
    // either end.
    for (double tick = std::ceil((start + from_) / step - 1e-9) * step; tick - start <= to_ + 1e-9; tick += step) {
        const double t = tick - start;
        const double x = std::round(x0 + (t - from_) / (to_ - from_) * plot_width_) + 0.5;
        set(cr, kInk);
        // The caller has already stepped past the gap below the last row, so going back by kGap
        // puts the tick on that row's lower edge.
        cairo_move_to(cr, x, top - kGap);
        cairo_line_to(cr, x, top - kGap + 5);
        cairo_stroke(cr);
        const std::string label = whole_seconds.label(t);
        show_text_at(cr, x - text_width(cr, label) / 2, top + 6, label);
    }
}

Raster PlayChart::draw() const {
    const int height = kTop + int(strips_.size()) * (kStripHeight + kGap) + int(bands_.size()) * (kBandHeight + kGap) + kBottom;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height);
    cairo_t* cr = cairo_create(surface);
    set(cr, kPaper);
    cairo_paint(cr);
    cairo_set_line_width(cr, 1);
    draw_legend(cr, plot_left_);
    int top = kTop;
    for (const Strip& s : strips_) {
        draw_strip(cr, s, top);
        top += kStripHeight + kGap;
    }
    for (const Band& b : bands_) {
        draw_band(cr, b, top);
        top += kBandHeight + kGap;
    }
    draw_time_axis(cr, top);
    const cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        throw HostError(std::string("drawing the chart failed: ") + cairo_status_to_string(status));
    }
    Raster raster = raster_of(surface);
    cairo_surface_destroy(surface);
    return raster;
}

}  // namespace qel::host
