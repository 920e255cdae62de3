// log_clock.h - how a play names its moments. A play counts time in seconds from the log's
// first row; its outputs label a moment either as that time (00:12:31, for a log in seconds,
// milliseconds or rows at a rate) or, for a log that keeps clock time, by the log's own
// clock (14:07:10), so that a lamp change can be found in the log by its time.
// Rules:
// - A label floors to its last place, as a clock shows the second it is in.
// - A clock label has as many decimals as the log's clock times had (up to 3), none for a
//   log written to the second.
// - Past midnight the label is what the log's clock showed: 00:00:05, no day. Where a
//   machine reads the time (time_s, time_s in JSON) it runs on from the first row.
#ifndef QEL_HOST_PLAY_LOG_CLOCK_H
#define QEL_HOST_PLAY_LOG_CLOCK_H

#include <string>

#include "host/feed/log_feed.h"  // kMaxTimeDecimals

namespace qel::host {

class LogClock {
public:
    static constexpr int kMaxDecimals = kMaxTimeDecimals;

    // Labels of the time since the first row.
    LogClock() = default;
    // The log's clock: `first_time` is the first row's time as the log counts it (seconds
    // from its first midnight), `decimals` the most its clock times had.
    LogClock(double first_time, int decimals);

    bool of_day() const { return of_day_; }
    // The moment t seconds from the first row as the log counts it: for a clock log, seconds
    // from its first midnight (so that round times of day can be found), else t.
    double log_time(double t) const { return first_time_ + t; }
    // "14:07:10" (clock log, to its decimals) or "00:12:31" (hours go past 99 when they must).
    std::string label(double t) const;
    // The time of day to the millisecond, rounded: "14:07:10.056"; for a frame log's rows.
    std::string stamp(double t) const;

private:
    bool of_day_ = false;
    double first_time_ = 0;
    int decimals_ = 0;
};

// "00:12:31" for 751.4 s (hours go past 99 when they must): LogClock().label(seconds).
std::string clock_text(double seconds);

}  // namespace qel::host

#endif
