#include "host/play/player.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>

#include "host/base/host_error.h"
#include "host/panel/services.h"

namespace qel::host {

LogExtent measure_log(const std::string& path, const LogSpec& spec) {
    CsvLog log(path, spec);
    return measure_log(log);
}

LogExtent measure_log(CsvLog& log) {
    LogExtent extent;
    LogRow row;
    while (log.next(row)) {
        if (extent.rows == 0) extent.first_time = row.time;
        extent.last_time = row.time;
        extent.time_decimals = std::max(extent.time_decimals, time_decimals(row.time));
        ++extent.rows;
    }
    if (extent.rows == 0)
        throw HostError(log.path() + ": no data rows after the header on line " + std::to_string(log.header_line()) +
                        (log.time_hint().empty() ? "" : "; " + log.time_hint()));
    return extent;
}

int64_t play_updates(double from, double to) {
    if (to < from) return 0;
    const double steps = (to - from) * kUpdatesPerSecond;
    const int64_t whole = int64_t(std::floor(steps + 1e-9));
    return whole + 1 + (steps - double(whole) > 1e-9 ? 1 : 0);
}

double update_time(double from, double to, int64_t k) {
    return std::min(to, from + double(k) / kUpdatesPerSecond);
}

std::string clock_text(double seconds) { return LogClock().label(seconds); }

LogFeed::LogFeed(CsvLog& log, const LogExtent& extent, std::vector<TokenFeed> feeds, double hold_gaps)
    : log_(log), first_time_(extent.first_time), feeds_(std::move(feeds)), hold_gaps_(hold_gaps) {
    have_after_ = log_.next(after_);
    if (!have_after_) throw HostError(log_.path() + ": no data rows");
    after_.time -= first_time_;
    before_ = after_;
}

LogFeed::LogFeed(CsvLog& log, std::vector<TokenFeed> feeds, double hold_gaps)
    : log_(log), feeds_(std::move(feeds)), hold_gaps_(hold_gaps), ends_with_log_(true) {
    have_after_ = log_.next(after_);
    if (!have_after_)
        throw HostError(log_.path() + ": no data rows after the header on line " + std::to_string(log_.header_line()) +
                        (log_.time_hint().empty() ? "" : "; " + log_.time_hint()));
    first_time_ = after_.time;
    after_.time = 0;
    before_ = after_;
}

bool LogFeed::values_at(double t, std::vector<double>& values) {
    while (have_after_ && after_.time <= t) {
        before_ = after_;
        have_after_ = log_.next(after_);
        if (have_after_) after_.time -= first_time_;
    }
    // Past the last row by more than play_updates() allows for rounding: the play is over.
    if (ends_with_log_ && !have_after_ && t > before_.time + 1e-9 / kUpdatesPerSecond) return false;
    feed_values(feeds_, before_, have_after_ ? &after_ : nullptr, t, values, hold_gaps_);
    return true;
}

std::optional<double> LogFeed::end_time() const {
    return have_after_ ? std::nullopt : std::optional<double>(before_.time);
}

Play::Play(std::vector<GaugeProbe>& gauges, FeedSource& source, PlayOptions options)
    : gauges_(gauges), source_(source), options_(std::move(options)) {
    updates_ = play_updates(options_.from, options_.to);
    token_values_.resize(options_.feeds.size() + options_.constants.size());
    if (!set_inputs(options_.from)) throw HostError("the feed gave no values to start the play with");
    for (GaugeProbe& g : gauges_) {
        g.module->install(0);
        g.module->initialize();
        g.module->update_until_settled(options_.settle_updates);
        if (!g.lamps.empty()) g.module->draw();
    }
}

void feed_values(const std::vector<TokenFeed>& feeds, const LogRow& before, const LogRow* after, double t,
                 std::vector<double>& values, double hold_gaps) {
    // A switch that changes between the rows changes at the later row, and every other token
    // holds with it until then: between the rows the log showed no state but the two.
    bool switch_changes = false;
    for (size_t i = 0; after && i < feeds.size(); ++i)
        switch_changes = switch_changes || (feeds[i].step && after->values[i] != before.values[i]);
    const double gap = after ? after->time - before.time : 0;
    const double span = after && !switch_changes && !(gap > hold_gaps) ? gap : 0;
    const double f = span > 0 ? std::clamp((t - before.time) / span, 0.0, 1.0) : 0;
    for (size_t i = 0; i < feeds.size(); ++i) {
        const double a = before.values[i], b = after ? after->values[i] : a;
        const double raw = feeds[i].step || f == 0 ? a : a + (b - a) * f;
        values[i] = feeds[i].conversion(raw);
    }
}

struct LogSampler::Marks {
    std::mutex mutex;
    std::vector<Mark> kept;  // in row order
    int64_t spacing = 1;
    size_t max = kMaxMarks;
    std::atomic<int64_t> next_row{0};  // the row whose mark is wanted next
};

LogSampler::LogSampler(std::string path, LogSpec spec, std::vector<TokenFeed> feeds, double first_time, size_t max_marks,
                       double hold_gaps)
    : path_(std::move(path)),
      spec_(std::move(spec)),
      feeds_(std::move(feeds)),
      first_time_(first_time),
      hold_gaps_(hold_gaps),
      marks_(std::make_unique<Marks>()) {
    marks_->max = std::max<size_t>(max_marks, 2);
    values_.resize(feeds_.size());
    now_ = position_at(-std::numeric_limits<double>::infinity());
}

LogSampler::~LogSampler() = default;

bool LogSampler::read_row(CsvLog& log, int64_t row, LogRow& out) const {
    std::optional<CsvLog::Position> before;
    if (row >= marks_->next_row.load(std::memory_order_relaxed)) before = log.position();
    if (!log.next(out)) return false;
    out.time -= first_time_;
    ++rows_read_;
    if (before) {
        std::lock_guard lock(marks_->mutex);
        if (row >= marks_->next_row.load(std::memory_order_relaxed)) {
            std::vector<Mark>& kept = marks_->kept;
            kept.push_back({.position = std::move(*before), .row = row, .time = out.time});
            if (kept.size() >= marks_->max) {  // every other one goes, and the spacing doubles
                size_t j = 0;
                for (size_t i = 0; i < kept.size(); i += 2) kept[j++] = std::move(kept[i]);
                kept.resize(j);
                marks_->spacing *= 2;
            }
            marks_->next_row.store(kept.back().row + marks_->spacing, std::memory_order_relaxed);
        }
    }
    return true;
}

void LogSampler::advance(Position& p, double t) const {
    while (p.have_after && p.after.time <= t) {
        std::swap(p.before, p.after);
        p.before_row = p.after_row++;
        p.have_after = read_row(*p.log, p.after_row, p.after);
    }
}

LogSampler::Mark LogSampler::mark_for(double t) const {
    std::lock_guard lock(marks_->mutex);
    const std::vector<Mark>& kept = marks_->kept;
    auto later = std::upper_bound(kept.begin(), kept.end(), t, [](double t, const Mark& m) { return t < m.time; });
    return later == kept.begin() ? Mark{} : *std::prev(later);
}

LogSampler::Position LogSampler::position_at(double t) const {
    const Mark mark = mark_for(t);
    Position p;
    p.log = std::make_unique<CsvLog>(path_, spec_);
    if (mark.row > 0) p.log->seek(mark.position);  // a new reader stands before the first row
    p.after_row = mark.row;
    p.have_after = read_row(*p.log, p.after_row, p.after);
    if (!p.have_after) throw HostError(path_ + ": no data rows");
    p.before = p.after;
    p.before_row = p.after_row;
    advance(p, t);
    return p;
}

void LogSampler::move_to(Position position) { now_ = std::move(position); }

const std::vector<double>& LogSampler::at(double t) {
    bool jump = t < now_.before.time && now_.before_row > 0;
    if (!jump && now_.have_after && t >= now_.after.time) {
        std::lock_guard lock(marks_->mutex);
        const std::vector<Mark>& kept = marks_->kept;
        auto later = std::upper_bound(kept.begin(), kept.end(), t, [](double t, const Mark& m) { return t < m.time; });
        jump = later != kept.begin() && std::prev(later)->row > now_.after_row;  // a mark past the rows held
    }
    if (jump)
        move_to(position_at(t));
    else
        advance(now_, t);
    feed_values(feeds_, now_.before, now_.have_after ? &now_.after : nullptr, t, values_, hold_gaps_);
    return values_;
}

size_t LogSampler::marks() const {
    std::lock_guard lock(marks_->mutex);
    return marks_->kept.size();
}

int64_t LogSampler::mark_spacing() const {
    std::lock_guard lock(marks_->mutex);
    return marks_->spacing;
}

bool Play::set_inputs(double t) {
    if (!source_.values_at(t, token_values_)) return false;
    const size_t fed = options_.feeds.size();
    for (size_t i = 0; i < options_.constants.size(); ++i) token_values_[fed + i] = options_.constants[i].second;
    for (GaugeProbe& g : gauges_) {
        PanelServices& services = g.module->services();
        for (size_t i = 0; i < fed; ++i) services.set_token(options_.feeds[i].token, token_values_[i]);
        for (const auto& [token, value] : options_.constants) services.set_token(token, value);
        for (const FailureWindow& w : options_.failures) services.set_failure(w.key, false);
        for (const FailureWindow& w : options_.failures)
            if (t >= w.from && t < w.to) services.set_failure(w.key, true);
    }
    return true;
}

bool Play::step(PlayMoment& moment) {
    if (next_ >= updates_) return false;
    const int64_t k = next_++;
    double t = update_time(options_.from, options_.to, k);
    if (k > 0 && !set_inputs(t)) {
        // A source that ended after the update before: a last update at its end, so that its
        // last row is fed as a measured log's is.
        next_ = updates_;
        const std::optional<double> end = source_.end_time();
        if (!end || !(*end > update_time(options_.from, options_.to, k - 1) + 1e-9) || !set_inputs(*end)) return false;
        t = *end;
    }
    moment.update = k;
    moment.time_s = t;
    moment.frame = k % options_.speed == 0;
    moment.token_values = token_values_;
    for (GaugeProbe& g : gauges_) {
        g.module->update();
        if (moment.frame || !g.lamps.empty()) g.module->draw();
        g.module->guest().trace().clear();
    }
    return true;
}

}  // namespace qel::host
