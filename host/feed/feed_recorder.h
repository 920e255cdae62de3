// feed_recorder.h - a live feed written down as it comes (--record OUT.csv): a header
// "received_s," and the columns by name (CSV-quoted where a name holds a comma or a quote),
// then one row per good line, received_s in seconds since the first (to the microsecond;
// lines that came in one datagram are a microsecond apart, so that every row's time is later
// than the one before, as a log's must be), the fields the feed applied, as sent (a field is
// a number, never a cell that needs quotes). `play OUT.csv --time received_s` with the same --map plays it.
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

    // Creates the file and writes the header. Throws HostError "OUT.csv: ..." for a file that
    // exists or cannot be created, or a column named received_s.
    FeedRecorder(std::string path, const std::vector<std::string>& columns);
    ~FeedRecorder();
    FeedRecorder(const FeedRecorder&) = delete;
    FeedRecorder& operator=(const FeedRecorder&) = delete;

    const std::string& path() const { return path_; }
    int64_t rows() const { return rows_; }
    // One good line. Throws HostError when the file cannot be written (a full disk).
    void write(Clock::time_point received, const std::vector<std::string>& fields);
    // Flushes when the last flush was a second ago or more.
    void flush_if_due(Clock::time_point now);
    void close();

private:
    void flush();

    std::string path_;
    int fd_ = -1;
    std::string pending_;  // whole lines not yet written
    std::optional<Clock::time_point> first_;
    int64_t last_us_ = -1, rows_ = 0;
    Clock::time_point flushed_;
};

}  // namespace qel::host

#endif
