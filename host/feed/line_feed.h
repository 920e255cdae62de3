// line_feed.h - a running simulator's live feed: text lines arriving on one UDP or TCP
// socket, each line one row of the protocol's columns, read on an Asio loop: serve's own
// (the feed's socket one more on the server's loop), or a loop on a thread of its own.
//
// UDP: a datagram holds one or more lines. TCP: we listen and the simulator connects to us;
// its stream's lines may be split across reads, one sender at a time: a second is turned
// away at once (closed) while one is connected, and a sender that sends no whole line for
// kFeedSenderIdleSeconds (one that trickles a line's bytes, or only holds the connection)
// is dropped, so the place is free. A line is whole when its separator ends it: what is
// left without one when a datagram or a connection ends is a cut line, counted and neither
// applied nor recorded (it may be any part of what was sent). A line is good when it has
// exactly one field per column and every field is a finite number (spaces and tabs around
// it allowed); any other line (a field short or over, a bad number, a line end or other
// control byte in a field, NUL or binary bytes, a line over kMaxLineBytes) is counted and
// skipped whole, never applied in part.
// A line that names the columns (the sender's preamble, or a TCP sender's header line) says
// where each column stands: from then on rows are read by the sender's names, whatever order
// the protocol gives, with as many fields as the sender named. A column the sender's header
// lacks is stopped (its value NaN, so nothing feeds from it; the stats name it), and that
// header is counted as a bad line with the reason; rows are never read by position after it.
// The latest good row is held until the next (never interpolated ahead); a reader takes it
// whenever it likes (latest()). With a recorder every good line is also written as it
// comes (feed_recorder.h).
#ifndef QEL_HOST_FEED_LINE_FEED_H
#define QEL_HOST_FEED_LINE_FEED_H

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/feed/line_protocol.h"

namespace qel::host {

constexpr size_t kMaxLineBytes = 64 * 1024;
constexpr double kFeedRateWindowSeconds = 1;  // rows_per_s is counted over the last second
constexpr double kFeedStaleSeconds = 1;       // no good row for this long: stale
constexpr double kFeedSenderIdleSeconds = 10; // TCP: no whole line from the sender for this long: dropped

struct FeedAddress {
    enum class Transport { udp, tcp } transport = Transport::udp;
    std::string host;  // numeric IPv4 or IPv6, or localhost
    int port = 0;
    std::string text() const;  // "udp:127.0.0.1:5505"
};
// "udp:HOST:PORT" or "tcp:HOST:PORT" (an IPv6 host in brackets); std::invalid_argument saying
// why otherwise.
FeedAddress parse_feed_address(const std::string& text);

// Where the protocol's columns stand among a sender's fields: by the protocol's order until
// the sender's header says otherwise.
struct SenderColumns {
    std::vector<int> field_of;  // per protocol column: its field, or -1 where the sender sends none
    size_t fields = 0;          // fields in the sender's line
    static SenderColumns in_order(const LineProtocol& protocol);
    // From the names of a sender's header line.
    static SenderColumns named(const LineProtocol& protocol, const std::vector<std::string>& names);
    bool operator==(const SenderColumns&) const = default;
};

// One line read as a row, or why not.
struct RowReading {
    enum class Kind { row, header, bad } kind = Kind::bad;
    std::vector<double> values;              // a row: one per column (NaN where the sender sends none)
    std::vector<std::string> fields;         // a row: each column's field as sent, trimmed (empty: none);
                                             // a header: the names, in the sender's order
    std::string reason;                      // bad: why, shortly
};
RowReading read_row(const LineProtocol& protocol, std::string_view line);
RowReading read_row(const LineProtocol& protocol, std::string_view line, const SenderColumns& sender);

// Bytes in, lines out: a stream's lines cut at the separator, kept across reads; a line
// longer than kMaxLineBytes is given as one overlong line and the rest of it is dropped.
class LineSplitter {
public:
    explicit LineSplitter(std::string separator, size_t max_line = kMaxLineBytes)
        : separator_(std::move(separator)), max_line_(max_line) {}
    struct Line {
        std::string text;
        bool overlong = false;
    };
    // The lines completed by `bytes`.
    std::vector<Line> feed(std::string_view bytes);
    // What is left when the stream or datagram ends, as a last line (if any).
    std::optional<Line> finish();

private:
    std::string separator_;
    size_t max_line_;
    std::string pending_;
    bool dropping_ = false;  // inside an overlong line, until its separator
};

class FeedRecorder;
}  // namespace qel::host

namespace boost::asio {
class io_context;
}

namespace qel::host {

struct FeedStats {
    std::string source;  // the columns are the protocol's (protocol()): not copied with every reading
    int64_t rows = 0, bad_lines = 0;
    int64_t cut_lines = 0;        // ended by no separator (a sender that closed mid-line)
    double rows_per_s = 0;
    std::optional<double> age_s;  // since the last good row; none before the first
    bool stale = true;            // no good row for kFeedStaleSeconds (or none yet)
    bool header_matched = false;  // the sender's header named the columns (in any order)
    std::vector<std::string> stopped_columns;  // columns the sender's header lacks: fed no more
    std::string last_bad;         // the last bad or cut line's reason
    bool connected = false;       // TCP: a sender is connected; UDP: always false
};

class LineFeed {
public:
    using Clock = std::chrono::steady_clock;

    // Binds the socket (a port in use is a HostError with the reason); reading starts with
    // start(). `recorder` (may be null) gets every good line.
    LineFeed(FeedAddress address, LineProtocol protocol, std::unique_ptr<FeedRecorder> recorder = nullptr);
    ~LineFeed();
    LineFeed(const LineFeed&) = delete;
    LineFeed& operator=(const LineFeed&) = delete;

    const FeedAddress& address() const { return address_; }
    int port() const { return port_; }  // the bound one (for port 0)
    const LineProtocol& protocol() const { return protocol_; }

    // Before start(): every good line is also written there.
    void set_recorder(std::unique_ptr<FeedRecorder> recorder);
    // Reading starts on `loop`, whose thread then reads the feed (stop() only once that loop
    // no longer runs), or without one on a loop and thread of its own.
    void start(boost::asio::io_context* loop = nullptr);
    // Ends the reading (and its thread), then the recorder's file on a whole line. Safe to
    // call twice.
    void stop();

    // The latest good row, if one came since `serial` (which is moved on); values per column.
    struct Row {
        uint64_t serial = 0;
        Clock::time_point received;
        std::vector<double> values;
    };
    std::optional<Row> latest_since(uint64_t& serial) const;
    // The latest good row received at or before t, of the last kEarlierRows + 1 (a reader
    // late by a frame's work still gets the row of its moment; later than all of them, the
    // earliest kept); none before the first row.
    std::optional<Row> latest_received_by(Clock::time_point t) const;
    // When the first good row came (a record's received_s counts from it); none before.
    std::optional<Clock::time_point> first_row_received() const;
    FeedStats stats(Clock::time_point now = Clock::now()) const;

    // Takes bytes as the socket would give them (a datagram, or a piece of a stream), for
    // tests and for the thread itself.
    void take_datagram(std::string_view bytes, Clock::time_point received);
    // The whole lines the bytes completed.
    size_t take_stream(std::string_view bytes, Clock::time_point received);
    void end_stream(Clock::time_point received);

private:
    struct Reading;  // the sockets and timers on the loop
    void take_line(const LineSplitter::Line& line, Clock::time_point received);
    void note_cut(const LineSplitter::Line& line);
    void take_header(const std::vector<std::string>& names);
    void note_bad(std::string reason);

    FeedAddress address_;
    LineProtocol protocol_;
    std::unique_ptr<FeedRecorder> recorder_;
    int socket_ = -1, port_ = 0;  // bound here, handed to the loop by start()
    int family_ = 0;              // AF_INET or AF_INET6
    std::unique_ptr<boost::asio::io_context> own_loop_;
    std::unique_ptr<Reading> reading_;
    std::thread thread_;  // runs own_loop_
    LineSplitter stream_lines_;

    mutable std::mutex mutex_;  // what the reader sees
    Row latest_;
    static constexpr size_t kEarlierRows = 255;  // over a second at any rate a simulator sends
    std::deque<Row> earlier_;  // the rows before it, oldest first
    Clock::time_point first_received_;
    bool have_row_ = false;
    int64_t rows_ = 0, bad_lines_ = 0, cut_lines_ = 0;
    bool header_matched_ = false, connected_ = false;
    SenderColumns sender_;  // where the columns stand in the sender's lines (the feed thread's)
    std::vector<std::string> stopped_;
    std::string last_bad_;
    std::deque<Clock::time_point> recent_;  // good rows' arrivals within the rate window
};

}  // namespace qel::host

#endif
