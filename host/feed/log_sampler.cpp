#include "host/feed/log_sampler.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include "host/base/host_error.h"

namespace qel::host {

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

}  // namespace qel::host
