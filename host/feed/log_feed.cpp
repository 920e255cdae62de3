#include "host/feed/log_feed.h"

#include <algorithm>
#include <cmath>

#include "host/base/host_error.h"

namespace qel::host {
namespace {

// More than the rounding of a play's update times (play_updates: 1e-9 of an update).
constexpr double kPastLastRow = 1e-9;

}  // namespace

int time_decimals(double seconds) {
    double power = 1;
    for (int d = 0; d < kMaxTimeDecimals; ++d, power *= 10) {
        const double scaled = seconds * power;
        if (std::fabs(scaled - std::round(scaled)) < 1e-6 * std::max(1.0, power)) return d;
    }
    return kMaxTimeDecimals;
}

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
    // Past the last row by more than the rounding of a play's times: the play is over.
    if (ends_with_log_ && !have_after_ && t > before_.time + kPastLastRow) return false;
    feed_values(feeds_, before_, have_after_ ? &after_ : nullptr, t, values, hold_gaps_);
    return true;
}

std::optional<double> LogFeed::end_time() const {
    return have_after_ ? std::nullopt : std::optional<double>(before_.time);
}

}  // namespace qel::host
