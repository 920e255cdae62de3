// log_sampler.h - a recorded log as a source that can be sought: the fed tokens at any
// moment, in any order (serve's play bar).
#ifndef QEL_HOST_FEED_LOG_SAMPLER_H
#define QEL_HOST_FEED_LOG_SAMPLER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/feed/csv_log.h"
#include "host/feed/feed_source.h"

namespace qel::host {

// The fed tokens at any moment of a log, for a player whose time goes where a user puts
// it. The log is read forward, two rows at a time. As rows are first read, the reader's
// position before every Nth row is kept as a mark; a moment behind the rows held, or past
// a later mark, is reached by reading on from the nearest mark at or before it, so a seek
// anywhere reads at most N rows. N starts at 1 and doubles (every other mark dropped)
// whenever `max_marks` are kept, so the marks of any log take the same small memory
// (about 200 bytes each) and N stays a small part of its rows.
// position_at() may run on another thread beside at() (it reads through a reader of its
// own, and the marks have a lock of their own), so that a seek is read ahead outside the
// lock that guards the sampler and only taken in under it (move_to()).
// Times are seconds from the log's first row (`first_time`, as the log counts). Throws
// HostError.
class LogSampler : public FeedSource {
public:
    static constexpr size_t kMaxMarks = 1024;

    // A place in the log: a reader and the two rows around a moment.
    struct Position {
        std::unique_ptr<CsvLog> log;
        LogRow before, after;
        bool have_after = false;
        int64_t before_row = 0, after_row = 0;  // rows from 0
    };

    LogSampler(std::string path, LogSpec spec, std::vector<TokenFeed> feeds, double first_time,
               size_t max_marks = kMaxMarks, double hold_gaps = kInterpolateEveryGap);
    ~LogSampler();
    const std::vector<TokenFeed>& feeds() const override { return feeds_; }
    // One value per feed, in the host unit.
    const std::vector<double>& at(double t);
    // at(t) as a source gives it: a log that has been read once always has values.
    bool values_at(double t, std::vector<double>& values) override {
        values = at(t);
        return true;
    }
    // The log read up to t (before <= t < after) from the nearest mark.
    Position position_at(double t) const;
    void move_to(Position position);

    // What the marks cost and save, for tests and figures.
    size_t marks() const;
    int64_t mark_spacing() const;
    int64_t rows_read() const { return rows_read_; }

private:
    struct Mark {
        CsvLog::Position position;  // before the row
        int64_t row = 0;
        double time = 0;            // the row's, from the first row
    };
    struct Marks;

    bool read_row(CsvLog& log, int64_t row, LogRow& out) const;
    void advance(Position& p, double t) const;
    // The latest mark at or before t (the first row's when none is).
    Mark mark_for(double t) const;

    std::string path_;
    LogSpec spec_;
    std::vector<TokenFeed> feeds_;
    double first_time_ = 0;
    double hold_gaps_ = kInterpolateEveryGap;
    std::unique_ptr<Marks> marks_;
    mutable std::atomic<int64_t> rows_read_{0};
    Position now_;
    std::vector<double> values_;
};

}  // namespace qel::host

#endif
