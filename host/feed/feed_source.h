// feed_source.h - where fed tokens get their values over time: every source (a recorded
// log, one read as it arrives on standard input, a live feed) is a FeedSource, and every
// player (play's Play, serve's host loop) asks its source the same way.
// A token is fed from a column, its unit converted into the token's host unit; a switch
// token (363, 364) steps at a row and is never interpolated.
#ifndef QEL_HOST_FEED_FEED_SOURCE_H
#define QEL_HOST_FEED_FEED_SOURCE_H

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/feed/csv_log.h"
#include "host/feed/units.h"

namespace qel::host {

struct TokenFeed {
    uint32_t token = 0;
    std::string column;       // in the log
    Conversion conversion;    // the column's unit into the token's host unit
    bool step = false;        // held until the next row instead of interpolated
};

// Rows further apart than this are a gap the log's writer had nothing to say in (a feed
// gone stale): every token holds the earlier row's value until the later row. Infinity:
// every gap is interpolated across (the default; --hold-gaps SECONDS).
constexpr double kInterpolateEveryGap = std::numeric_limits<double>::infinity();

// Each feed's value at time t between the rows `before` and `after` (none: the log has
// ended), interpolated as the header says, in the token's host unit, into `values`; rows
// more than `hold_gaps` seconds apart hold the earlier row's values until the later.
void feed_values(const std::vector<TokenFeed>& feeds, const LogRow& before, const LogRow* after, double t,
                 std::vector<double>& values, double hold_gaps = kInterpolateEveryGap);

// Where a play's fed tokens get their values: a recorded log (LogFeed, LogSampler), standard
// input (LogFeed as it arrives), a live feed (LineFeedSource).
// values_at(t) writes one value per feed, in the host unit, into the first slots of
// `values`, for t seconds from the source's start; the play asks for every update's t in
// order. False: the source has ended and will give no more (a live feed closed), so the
// play ends there.
// Each feed's token with its value, the values in the feeds' order.
std::map<uint32_t, double> token_values(const std::vector<TokenFeed>& feeds, const std::vector<double>& values);

class FeedSource {
public:
    virtual ~FeedSource() = default;
    // The tokens it feeds and from which columns, in the order of its values.
    virtual const std::vector<TokenFeed>& feeds() const = 0;
    // Whether it has values to give yet: a live feed before its first row has none.
    virtual bool ready() const { return true; }
    virtual bool values_at(double t, std::vector<double>& values) = 0;
    // The source's last moment, once it has ended (a log read as it arrives); none while it
    // goes on or where it was known before the play (the play then ends there itself).
    virtual std::optional<double> end_time() const { return std::nullopt; }
};

}  // namespace qel::host

#endif
