// feed_recorder.h - a live feed written down as it comes (--record OUT.csv): a header
// "received_s," the columns by name (CSV-quoted where a name holds a comma or a quote) and
// "feed", then one row per good line, received_s in seconds since the first (to the
// microsecond; lines that came in one datagram are a microsecond apart, so that every row's
// time is later than the one before, as a log's must be), each column's field as the feed
// applied it, as sent (a number, never a cell that needs quotes; empty for a column the
// sender stopped sending). Where the feed went stale (no row for kFeedStaleSeconds) and
// came back, the last row's fields are written again at the moment it went stale and a
// microsecond before it came back, with "stale" in the feed column, and the row that came
// back says "back": so a play of the record holds the last values through the silence, as
// the live panel did. `play OUT.csv --time received_s` with the same --map plays it.
// An existing file is refused (it is created, never replaced); rows are written as whole
// lines and flushed at least once a second, so a stop at any time leaves whole lines.
#ifndef QEL_HOST_FEED_FEED_RECORDER_H
#define QEL_HOST_FEED_FEED_RECORDER_H

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace qel::host {

class FeedRecorder {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr const char* kTimeColumn = "received_s";
    static constexpr const char* kFeedColumn = "feed";  // stale, back, or empty

    // Creates the file and writes the header. Throws HostError "OUT.csv: ..." for a file that
    // exists or cannot be created, or a column named received_s or feed.
    FeedRecorder(std::string path, const std::vector<std::string>& columns);
    ~FeedRecorder();
    FeedRecorder(const FeedRecorder&) = delete;
    FeedRecorder& operator=(const FeedRecorder&) = delete;

    const std::string& path() const { return path_; }
    int64_t rows() const { return rows_; }
    // One good line: a field per column, in the columns' order. Throws HostError when the
    // file cannot be written (a full disk).
    void write(Clock::time_point received, const std::vector<std::string>& fields);
    // Flushes when the last flush was a second ago or more.
    void flush_if_due(Clock::time_point now);
    void close();

private:
    void flush();
    int64_t row_time(Clock::time_point received);  // microseconds since the first, after the last
    void append(int64_t us, const std::vector<std::string>& fields, const char* feed);

    std::string path_;
    int fd_ = -1;
    std::string pending_;  // whole lines not yet written
    std::optional<Clock::time_point> first_;
    int64_t last_us_ = -1, rows_ = 0;
    std::vector<std::string> last_fields_;
    Clock::time_point flushed_;
};

}  // namespace qel::host

#endif
