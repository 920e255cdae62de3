// log_feed.h - a recorded log as a source of fed tokens, read forward two rows at a time:
// from a file measured first (its extent known), or as it arrives (standard input).
#ifndef QEL_HOST_FEED_LOG_FEED_H
#define QEL_HOST_FEED_LOG_FEED_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/feed/csv_log.h"
#include "host/feed/feed_source.h"

namespace qel::host {

// The decimals a time written in seconds has, up to kMaxTimeDecimals: 2 for 50830.25.
constexpr int kMaxTimeDecimals = 3;
int time_decimals(double seconds);

// The log's extent, from a first pass over it.
struct LogExtent {
    double first_time = 0, last_time = 0;  // as the log counts
    int64_t rows = 0;
    int time_decimals = 0;  // the most any row's time has (time_decimals())
};
LogExtent measure_log(const std::string& path, const LogSpec& spec);
// The same over the rows `log` has still to give.
LogExtent measure_log(CsvLog& log);

// A recorded log read forward, two rows at a time, interpolated as feed_values() says;
// after its last row it holds the last row's values. Throws HostError for a log without
// data rows.
class LogFeed : public FeedSource {
public:
    LogFeed(CsvLog& log, const LogExtent& extent, std::vector<TokenFeed> feeds, double hold_gaps = kInterpolateEveryGap);
    // A log read as it arrives (standard input), its extent unknown: its times count from
    // its first row, read here; values_at() is false past its last row, so that a play ends
    // with the log as it ends at the last row of a measured one.
    LogFeed(CsvLog& log, std::vector<TokenFeed> feeds, double hold_gaps = kInterpolateEveryGap);
    const std::vector<TokenFeed>& feeds() const override { return feeds_; }
    bool values_at(double t, std::vector<double>& values) override;

    double first_time() const { return first_time_; }  // as the log counts
    // The row after the moment last asked for, if the log has one yet.
    const LogRow* upcoming() const { return have_after_ ? &after_ : nullptr; }
    // The last row's time, from the first: known once the log has ended.
    std::optional<double> end_time() const override;

private:
    CsvLog& log_;
    double first_time_ = 0;
    std::vector<TokenFeed> feeds_;
    double hold_gaps_ = kInterpolateEveryGap;
    LogRow before_, after_;   // the rows around the moment, times from the first row
    bool have_after_ = false;
    bool ends_with_log_ = false;
};

}  // namespace qel::host

#endif
