#include "host/feed/line_feed.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "host/base/trimmed.h"
#include "host/base/host_error.h"
#include "host/base/printable_text.h"
#include "host/feed/csv_log.h"  // parse_cell
#include "host/feed/feed_recorder.h"

namespace qel::host {
namespace {

namespace asio = boost::asio;

constexpr std::chrono::milliseconds kFlushCheck{200};  // the recorder's flush is looked at this often
constexpr int kMostDatagramsATurn = 256;                // read at one wake, so the loop's others get their turn

// Spaces and tabs may pad a field (trimmed); a line end or any other control byte is no padding.
bool holds_text(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 ? u != 0x7f : (c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v');
    });
}

// A column name as a header gives it: a letter or _ first, then letters, digits and _-./[]
// (and never a number such as "inf").
bool looks_like_name(std::string_view f) {
    if (f.empty() || !(std::isalpha(static_cast<unsigned char>(f[0])) || f[0] == '_' || f[0] == '/')) return false;
    if (parse_cell(std::string(f))) return false;
    return std::all_of(f.begin(), f.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || (c != 0 && std::strchr("_-./[]", c) != nullptr);
    });
}

std::vector<std::string_view> split(std::string_view line, const std::string& separator) {
    std::vector<std::string_view> fields;
    if (separator.empty()) return {line};
    size_t from = 0;
    for (;;) {
        const size_t at = line.find(separator, from);
        fields.push_back(line.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (at == std::string_view::npos) return fields;
        from = at + separator.size();
    }
}

struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

}  // namespace

std::string FeedAddress::text() const {
    const std::string shown_host = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return std::string(transport == Transport::udp ? "udp:" : "tcp:") + shown_host + ":" + std::to_string(port);
}

FeedAddress parse_feed_address(const std::string& text) {
    FeedAddress a;
    std::string rest;
    if (text.rfind("udp:", 0) == 0)
        a.transport = FeedAddress::Transport::udp;
    else if (text.rfind("tcp:", 0) == 0)
        a.transport = FeedAddress::Transport::tcp;
    else
        throw std::invalid_argument("expected udp:HOST:PORT or tcp:HOST:PORT, got '" + text + "'");
    rest = text.substr(4);
    const size_t colon = rest.rfind(':');
    if (colon == std::string::npos || colon == 0)
        throw std::invalid_argument("expected udp:HOST:PORT or tcp:HOST:PORT, got '" + text + "'");
    a.host = rest.substr(0, colon);
    const std::string port = rest.substr(colon + 1);
    if (a.host.size() > 2 && a.host.front() == '[' && a.host.back() == ']') a.host = a.host.substr(1, a.host.size() - 2);
    char* end = nullptr;
    const long p = std::strtol(port.c_str(), &end, 10);
    if (port.empty() || port.size() > 5 || end != port.c_str() + port.size() || p < 0 || p > 65535 ||
        !std::isdigit(static_cast<unsigned char>(port[0])))
        throw std::invalid_argument("'" + text + "': the port must be a number from 0 to 65535, got '" + port + "'");
    a.port = int(p);
    in6_addr v6{};
    in_addr v4{};
    if (a.host != "localhost" && inet_pton(AF_INET, a.host.c_str(), &v4) != 1 &&
        inet_pton(AF_INET6, a.host.c_str(), &v6) != 1)
        throw std::invalid_argument("'" + text + "': '" + a.host +
                                    "' is not a numeric address (such as 127.0.0.1 or [::1]) or localhost");
    return a;
}

SenderColumns SenderColumns::in_order(const LineProtocol& protocol) {
    SenderColumns s;
    for (size_t i = 0; i < protocol.columns.size(); ++i) s.field_of.push_back(int(i));
    s.fields = protocol.columns.size();
    return s;
}

SenderColumns SenderColumns::named(const LineProtocol& protocol, const std::vector<std::string>& names) {
    SenderColumns s;
    for (const std::string& c : protocol.columns) {
        const auto at = std::find(names.begin(), names.end(), c);
        s.field_of.push_back(at == names.end() ? -1 : int(at - names.begin()));
    }
    s.fields = names.size();
    return s;
}

RowReading read_row(const LineProtocol& protocol, std::string_view line) {
    return read_row(protocol, line, SenderColumns::in_order(protocol));
}

RowReading read_row(const LineProtocol& protocol, std::string_view line, const SenderColumns& sender) {
    RowReading r;
    if (!holds_text(line)) {
        r.reason = "NUL or binary bytes in the line";
        return r;
    }
    const std::vector<std::string_view> fields = split(line, protocol.var_separator);
    // The sender's header: every field a name, as many as the columns (or at least two).
    const bool names = (fields.size() == protocol.columns.size() || fields.size() >= 2) &&
                       std::all_of(fields.begin(), fields.end(), [](std::string_view f) { return looks_like_name(trimmed(f)); });
    if (names) {
        r.kind = RowReading::Kind::header;
        for (std::string_view f : fields) r.fields.emplace_back(trimmed(f));
        return r;
    }
    if (fields.size() != sender.fields) {
        const bool ours = sender == SenderColumns::in_order(protocol);
        r.reason = std::to_string(fields.size()) + (fields.size() == 1 ? " field" : " fields") + ", and " +
                   (ours ? protocol.origin : std::string("the sender's header")) + " names " +
                   std::to_string(sender.fields) + " columns";
        return r;
    }
    for (size_t k = 0; k < protocol.columns.size(); ++k) {
        const int at = sender.field_of[k];
        if (at < 0) {  // the sender sends no such column: nothing to feed from it
            r.values.push_back(std::nan(""));
            r.fields.emplace_back();
            continue;
        }
        const std::string_view f = trimmed(fields[size_t(at)]);
        // A line end in a field (a separator of another protocol) would split the record's
        // row, though strtod skips it here; so would any control byte show in a message.
        const auto control = std::find_if(f.begin(), f.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u < 0x20 || u == 0x7f;
        });
        if (control != f.end()) {
            r.values.clear();
            r.fields.clear();
            r.reason = "column " + printable_text(protocol.columns[k]) + " holds a control byte (" +
                       printable_text(std::string(1, *control)) + "): '" + printable_text(f, 40) + "'";
            return r;
        }
        const std::optional<double> value = parse_cell(std::string(f));
        if (!value) {
            r.values.clear();
            r.fields.clear();
            r.reason = "column " + printable_text(protocol.columns[k]) + " is '" + printable_text(f, 40) + "', not a finite number";
            return r;
        }
        r.values.push_back(*value);
        r.fields.emplace_back(f);
    }
    r.kind = RowReading::Kind::row;
    return r;
}

std::vector<LineSplitter::Line> LineSplitter::feed(std::string_view bytes) {
    std::vector<Line> lines;
    const size_t s = separator_.size();
    auto append = [&](std::string_view piece) {
        if (!dropping_) {
            pending_.append(piece);
            // The last s - 1 bytes may be the start of a separator that the next read ends:
            // not yet the line's. Its length is judged when it ends (end_line).
            if (pending_.size() <= max_line_ + s - 1) return;
            lines.push_back({std::string(), true});
            dropping_ = true;
        } else {
            pending_.append(piece.substr(piece.size() - std::min(piece.size(), s)));
        }
        // Inside an overlong line only what may begin a separator is kept.
        pending_.erase(0, pending_.size() - std::min(pending_.size(), s - 1));
    };
    auto end_line = [&] {
        if (!dropping_) lines.push_back(pending_.size() > max_line_ ? Line{std::string(), true} : Line{std::move(pending_), false});
        dropping_ = false;
        pending_.clear();
    };
    size_t pos = 0;
    while (pos < bytes.size()) {
        // A separator may begin in the bytes of an earlier read.
        if (s > 1 && !pending_.empty()) {
            const size_t tail = std::min(pending_.size(), s - 1);
            const std::string joint = pending_.substr(pending_.size() - tail) + std::string(bytes.substr(pos, s - 1));
            const size_t at = joint.find(separator_);
            if (at != std::string::npos && at < tail) {
                const size_t before = tail - at;  // separator bytes already in pending_
                pending_.resize(pending_.size() - before);
                end_line();
                pos += s - before;
                continue;
            }
        }
        const size_t at = bytes.find(separator_, pos);
        if (at == std::string_view::npos) {
            append(bytes.substr(pos));
            break;
        }
        append(bytes.substr(pos, at - pos));
        end_line();
        pos = at + s;
    }
    return lines;
}

std::optional<LineSplitter::Line> LineSplitter::finish() {
    std::optional<Line> last;
    if (!dropping_ && !pending_.empty()) last = pending_.size() > max_line_ ? Line{std::string(), true} : Line{pending_, false};
    pending_.clear();
    dropping_ = false;
    return last;
}

LineFeed::LineFeed(FeedAddress address, LineProtocol protocol, std::unique_ptr<FeedRecorder> recorder)
    : address_(std::move(address)), protocol_(std::move(protocol)), recorder_(std::move(recorder)),
      stream_lines_(protocol_.line_separator), sender_(SenderColumns::in_order(protocol_)) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = address_.transport == FeedAddress::Transport::udp ? SOCK_DGRAM : SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(address_.port);
    if (const int e = getaddrinfo(address_.host.c_str(), port.c_str(), &hints, &found); e != 0)
        throw HostError("cannot listen on " + address_.text() + ": " + gai_strerror(e));
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, freeaddrinfo);
    Socket s;
    int error = 0;
    for (addrinfo* a = found; a; a = a->ai_next) {
        s.fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (s.fd < 0) {
            error = errno;
            continue;
        }
        if (address_.transport == FeedAddress::Transport::tcp) {
            const int one = 1;
            ::setsockopt(s.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);  // a restart soon after a stop
        } else {
            const int buffer = 4 << 20;  // bursts at a high rate are not lost while an update runs
            ::setsockopt(s.fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        }
        if (::bind(s.fd, a->ai_addr, a->ai_addrlen) == 0 &&
            (address_.transport == FeedAddress::Transport::udp || ::listen(s.fd, 4) == 0))
            break;
        error = errno;
        ::close(s.release());
    }
    if (s.fd < 0) throw HostError("cannot listen on " + address_.text() + ": " + std::strerror(error));
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(s.fd, reinterpret_cast<sockaddr*>(&bound), &length);
    port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    address_.port = port_;  // port 0 took a free one
    family_ = bound.ss_family;
    socket_ = s.release();
}

LineFeed::~LineFeed() {
    stop();
    if (socket_ >= 0) ::close(socket_);
}

void LineFeed::set_recorder(std::unique_ptr<FeedRecorder> recorder) { recorder_ = std::move(recorder); }

// The feed's sockets and timers on its loop; every member is the loop thread's.
struct LineFeed::Reading {
    LineFeed& feed;
    std::optional<asio::ip::udp::socket> datagrams;
    std::optional<asio::ip::tcp::acceptor> listener;
    std::optional<asio::ip::tcp::socket> sender;
    asio::steady_timer flush_timer, sender_timer;
    std::vector<char> buffer = std::vector<char>(kMaxLineBytes + 1);
    bool closed = false;

    Reading(LineFeed& owner, asio::io_context& loop, int fd, int family)
        : feed(owner), flush_timer(loop), sender_timer(loop) {
        const bool v6 = family == AF_INET6;
        if (feed.address_.transport == FeedAddress::Transport::udp)
            datagrams.emplace(loop, v6 ? asio::ip::udp::v6() : asio::ip::udp::v4(), fd);
        else
            listener.emplace(loop, v6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), fd);
    }

    void start() {
        if (datagrams) wait_datagrams();
        else accept();
        flush_later();
    }

    void flush_later() {
        flush_timer.expires_after(kFlushCheck);
        flush_timer.async_wait([this](boost::system::error_code error) {
            if (error || closed) return;
            if (feed.recorder_) {
                try {
                    feed.recorder_->flush_if_due(Clock::now());
                } catch (const HostError& e) {
                    feed.note_bad(e.what());
                }
            }
            flush_later();
        });
    }

    void wait_datagrams() {
        datagrams->async_wait(asio::socket_base::wait_read, [this](boost::system::error_code error) {
            if (error || closed) return;
            for (int i = 0; i < kMostDatagramsATurn; ++i) {
                // MSG_TRUNC: the datagram's whole length, so one larger than the buffer is known.
                const ssize_t n = ::recv(datagrams->native_handle(), buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT);
                if (n < 0) break;
                const Clock::time_point now = Clock::now();
                if (size_t(n) > buffer.size()) {
                    feed.note_bad("a datagram of " + std::to_string(n) + " bytes, over " + std::to_string(kMaxLineBytes));
                    continue;
                }
                feed.take_datagram(std::string_view(buffer.data(), size_t(n)), now);
            }
            wait_datagrams();
        });
    }

    void accept() {
        listener->async_accept([this](boost::system::error_code error, asio::ip::tcp::socket socket) {
            if (closed) return;
            if (!error) {
                if (sender) {
                    // One sender at a time: a second one is closed at once, not kept waiting.
                    boost::system::error_code ignored;
                    socket.close(ignored);
                } else {
                    sender.emplace(std::move(socket));
                    {
                        std::lock_guard lock(feed.mutex_);
                        feed.connected_ = true;
                    }
                    sender_heard();
                    read_sender();
                }
            }
            accept();
        });
    }

    // A whole line came (or the sender came): its time to the next starts again.
    void sender_heard() {
        sender_timer.expires_after(std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(kFeedSenderIdleSeconds)));
        sender_timer.async_wait([this](boost::system::error_code error) {
            if (error || closed || !sender) return;
            feed.end_stream(Clock::now());  // its part of a line is a cut line, neither applied nor recorded
            feed.note_bad("the TCP sender sent no whole line for " + std::to_string(int(kFeedSenderIdleSeconds)) +
                          " s and was dropped");
            drop_sender(false);
        });
    }

    void read_sender() {
        sender->async_read_some(asio::buffer(buffer), [this](boost::system::error_code error, size_t n) {
            if (closed || !sender) return;
            const Clock::time_point now = Clock::now();
            if (!error) {
                if (feed.take_stream(std::string_view(buffer.data(), n), now) > 0) sender_heard();
                return read_sender();
            }
            drop_sender(true);
        });
    }

    // The sender went (`ended`: its stream's end, whose last line counts) or was dropped.
    void drop_sender(bool ended) {
        boost::system::error_code ignored;
        sender_timer.cancel();
        sender->close(ignored);
        sender.reset();
        if (ended) feed.end_stream(Clock::now());
        std::lock_guard lock(feed.mutex_);
        feed.connected_ = false;
    }

    void close() {
        closed = true;
        boost::system::error_code ignored;
        flush_timer.cancel();
        sender_timer.cancel();
        if (sender) sender->close(ignored);
        if (listener) listener->close(ignored);
        if (datagrams) datagrams->close(ignored);
    }
};

void LineFeed::start(asio::io_context* loop) {
    if (reading_ || socket_ < 0) return;
    if (!loop) {
        own_loop_ = std::make_unique<asio::io_context>(1);
        loop = own_loop_.get();
    }
    reading_ = std::make_unique<Reading>(*this, *loop, socket_, family_);
    socket_ = -1;  // the loop's socket owns it now
    reading_->start();
    if (own_loop_) thread_ = std::thread([this] { own_loop_->run(); });
}

void LineFeed::stop() {
    if (reading_) {
        if (own_loop_) {
            asio::post(*own_loop_, [this] { reading_->close(); });
            if (thread_.joinable()) thread_.join();  // its loop ends once the closed sockets' waits end
        } else {
            reading_->close();  // the loop has stopped running: nothing of it runs beside this
        }
        reading_.reset();
        own_loop_.reset();
    }
    if (recorder_) {
        try {
            recorder_->close();
        } catch (const HostError& e) {
            std::lock_guard lock(mutex_);
            last_bad_ = e.what();
        }
    }
}

void LineFeed::take_datagram(std::string_view bytes, Clock::time_point received) {
    LineSplitter lines(protocol_.line_separator);
    for (const LineSplitter::Line& line : lines.feed(bytes)) take_line(line, received);
    if (auto last = lines.finish()) note_cut(*last);
}

size_t LineFeed::take_stream(std::string_view bytes, Clock::time_point received) {
    const std::vector<LineSplitter::Line> lines = stream_lines_.feed(bytes);
    for (const LineSplitter::Line& line : lines) take_line(line, received);
    return lines.size();
}

void LineFeed::end_stream(Clock::time_point) {
    if (auto last = stream_lines_.finish()) note_cut(*last);
}

// A line without its separator may be any part of what was sent ("2300" cut to "23"): it is
// neither applied nor recorded, only counted.
void LineFeed::note_cut(const LineSplitter::Line& line) {
    std::string_view text = line.text;
    if (protocol_.line_separator == "\n" && !text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (!line.overlong && trimmed(text).empty()) return;  // nothing after the last line's end
    std::lock_guard lock(mutex_);
    ++cut_lines_;
    last_bad_ = line.overlong ? "a line over " + std::to_string(kMaxLineBytes) + " bytes, cut off before its end"
                              : "a line cut off before its end: '" + printable_text(text, 40) + "'";
}

void LineFeed::note_bad(std::string reason) {
    std::lock_guard lock(mutex_);
    ++bad_lines_;
    last_bad_ = std::move(reason);
}

void LineFeed::take_line(const LineSplitter::Line& line, Clock::time_point received) {
    if (line.overlong) return note_bad("a line over " + std::to_string(kMaxLineBytes) + " bytes");
    std::string_view text = line.text;
    if (protocol_.line_separator == "\n" && !text.empty() && text.back() == '\r') text.remove_suffix(1);
    // A byte order mark, which some senders put before their first bytes, is no part of the line.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    if (trimmed(text).empty()) return;  // a blank line, such as the separator doubled, is no line
    RowReading r = read_row(protocol_, text, sender_);
    if (r.kind == RowReading::Kind::bad) return note_bad(std::move(r.reason));
    if (r.kind == RowReading::Kind::header) return take_header(r.fields);
    if (recorder_) {
        try {
            recorder_->write(received, r.fields);
        } catch (const HostError& e) {
            note_bad(e.what());  // the row still drives the panel
        }
    }
    std::lock_guard lock(mutex_);
    ++rows_;
    if (have_row_) {
        earlier_.push_back(latest_);
        if (earlier_.size() > kEarlierRows) earlier_.pop_front();
    }
    latest_.serial = uint64_t(rows_);
    latest_.received = received;
    latest_.values = std::move(r.values);
    if (!have_row_) first_received_ = received;
    have_row_ = true;
    recent_.push_back(received);
    const auto window = std::chrono::duration<double>(kFeedRateWindowSeconds);
    while (!recent_.empty() && received - recent_.front() > window) recent_.pop_front();
}

std::optional<LineFeed::Clock::time_point> LineFeed::first_row_received() const {
    std::lock_guard lock(mutex_);
    return have_row_ ? std::optional(first_received_) : std::nullopt;
}

std::optional<LineFeed::Row> LineFeed::latest_received_by(Clock::time_point t) const {
    std::lock_guard lock(mutex_);
    if (!have_row_) return std::nullopt;
    if (latest_.received <= t) return latest_;
    for (auto row = earlier_.rbegin(); row != earlier_.rend(); ++row)
        if (row->received <= t) return *row;
    return earlier_.empty() ? latest_ : earlier_.front();  // a reader later than every row kept
}

// The sender's names say where each column stands from now on; a column they lack stops.
void LineFeed::take_header(const std::vector<std::string>& names) {
    sender_ = SenderColumns::named(protocol_, names);
    std::vector<std::string> stopped;
    for (size_t k = 0; k < protocol_.columns.size(); ++k)
        if (sender_.field_of[k] < 0) stopped.push_back(protocol_.columns[k]);
    {
        std::lock_guard lock(mutex_);
        header_matched_ = stopped.empty();
        stopped_ = stopped;
    }
    if (stopped.empty()) return;
    std::string sent, lacked;
    for (const std::string& n : names) sent += (sent.empty() ? "" : ",") + printable_text(n, 40);
    for (const std::string& c : stopped) lacked += (lacked.empty() ? "" : ", ") + printable_text(c, 40);
    note_bad("the sender's header names " + sent + ", without " + lacked + " of " + protocol_.origin + ": " +
             (stopped.size() == 1 ? "that column is" : "those columns are") + " fed no more");
}

std::optional<LineFeed::Row> LineFeed::latest_since(uint64_t& serial) const {
    std::lock_guard lock(mutex_);
    if (!have_row_ || latest_.serial == serial) return std::nullopt;
    serial = latest_.serial;
    return latest_;
}

FeedStats LineFeed::stats(Clock::time_point now) const {
    std::lock_guard lock(mutex_);
    FeedStats s;
    s.source = address_.text();
    s.rows = rows_;
    s.bad_lines = bad_lines_;
    const auto window = std::chrono::duration<double>(kFeedRateWindowSeconds);
    s.rows_per_s = double(std::count_if(recent_.begin(), recent_.end(), [&](Clock::time_point t) {
                       return now - t < window;  // half open: a steady 20 Hz reads 20, not 21
                   })) /
                   kFeedRateWindowSeconds;
    if (have_row_) {
        s.age_s = std::max(0.0, std::chrono::duration<double>(now - latest_.received).count());
        s.stale = *s.age_s >= kFeedStaleSeconds;
    }
    s.cut_lines = cut_lines_;
    s.header_matched = header_matched_;
    s.stopped_columns = stopped_;
    s.last_bad = last_bad_;
    s.connected = connected_;
    return s;
}

}  // namespace qel::host
