// line_feed_source.h - a running simulator's live feed as a source of fed tokens: the
// latest good row of a LineFeed through the --map feeds, held until the next (never
// interpolated ahead). Before its first row it has no values (ready() is false); it never
// ends of itself. RealTimeFeed asks it at the pace of the wall clock, so that a play of a
// live feed runs in real time, from the moment its first row came.
// Thread-safe as the LineFeed is: it reads on its own thread, the calls here take what it holds.
#ifndef QEL_HOST_FEED_LINE_FEED_SOURCE_H
#define QEL_HOST_FEED_LINE_FEED_SOURCE_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/feed/feed_source.h"
#include "host/feed/line_feed.h"

namespace qel::host {

class LineFeedSource : public FeedSource {
public:
    // Every feed's column must be one of the protocol's: a HostError names it otherwise.
    LineFeedSource(std::unique_ptr<LineFeed> feed, std::vector<TokenFeed> feeds);
    ~LineFeedSource() override;  // the feed stopped, its record ended on a whole line

    LineFeed& line_feed() { return *feed_; }
    const LineFeed& line_feed() const { return *feed_; }
    const std::vector<TokenFeed>& feeds() const override { return feeds_; }
    bool ready() const override;
    // The latest row's values, whatever t (a live feed's time is the wall clock's).
    bool values_at(double t, std::vector<double>& values) override;
    // The values of the latest row received at or before `t` (the previous row's when the
    // latest came later), false when none had come by then.
    bool values_received_by(std::chrono::steady_clock::time_point t, std::vector<double>& values) const;
    // The column that feeds `token` ("" if none does).
    std::string column_of(uint32_t token) const;

private:
    std::unique_ptr<LineFeed> feed_;
    std::vector<TokenFeed> feeds_;
    std::vector<int> index_;  // each feed's column in the row
    uint64_t serial_ = 0;
    std::vector<double> latest_;  // the last row taken, through the feeds
    bool have_row_ = false;
};

// values_at(t) waits until t seconds after the feed's first row came (waiting for it too),
// then gives the latest row received by then; false once `stop` is set (Ctrl-C), so that
// the play ends there. Its times are those of the feed's record (received_s), so a play of
// the record holding each row until the next (--hold-gaps 0) is fed the same rows.
class RealTimeFeed : public FeedSource {
public:
    RealTimeFeed(LineFeedSource& source, const std::atomic<bool>& stop) : source_(source), stop_(stop) {}
    const std::vector<TokenFeed>& feeds() const override { return source_.feeds(); }
    bool values_at(double t, std::vector<double>& values) override;
    // Waits, at most `longest` seconds or until `stop`, for a row received after t: a record
    // kept until then holds the play's last moment.
    void wait_for_row_after(double t, double longest);

private:
    std::chrono::steady_clock::time_point due(double t) const;

    LineFeedSource& source_;
    const std::atomic<bool>& stop_;
    std::optional<std::chrono::steady_clock::time_point> start_;
};

}  // namespace qel::host

#endif
