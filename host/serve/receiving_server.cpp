/*
 * Reads HTTP requests whole on one poll thread before a worker sees them, so a slow sender holds a
 * connection but no worker. httplib accepts sockets and process_and_close_socket() puts them in an
 * inbox; the reception thread admits, reads, times and refuses, and hands whole requests to one of
 * two pools, for the stream path or for the rest. There answer() runs httplib's handling over the
 * request in memory and returns the connection through the inbox. A connection has one owner at a
 * time, so the mutex guards just the inbox and the stopping flag.
 */
#include "host/serve/receiving_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "host/base/host_error.h"
#include "host/base/printable_text.h"

namespace qel::host::serve {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kDrainTime{1000};  // a refused request's rest is read this long
constexpr size_t kMaxDrainBytes = 1 << 20;              // and at most this much
constexpr size_t kMaxChunkLineBytes = 1024;             // a chunk's size line, extensions included
constexpr size_t kReadBytes = 16384;

// Set by answer() before it handles a request, so that on_stream_worker() can tell a handler which
// pool it runs on. On threads that never ran answer() it stays false.
thread_local bool tls_stream_worker = false;

// %g drops trailing zeros: 1500 ms gives "1.5 s", 10000 ms gives "10 s".
std::string seconds_text(std::chrono::milliseconds time) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", double(time.count()) / 1000);
    return text;
}

const char* reason_phrase(int status) {
    switch (status) {
    case 400: return "Bad Request";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 417: return "Expectation Failed";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Error";
    }
}

// A request turned down before it reaches a worker: the status, and the text for the answer's
// JSON. Parsing functions return it in an optional, where nullopt means no objection so far.
struct Refusal {
    int status = 400;
    std::string message;
};

// An answer the reception gives itself, as the routes give theirs: a JSON reason. The
// connection closes after it, since what follows a refused request cannot be trusted.
std::string refusal_answer(const Refusal& refusal) {
    // The message may quote the client's bytes, so invalid UTF-8 is replaced; by default dump()
    // would throw on it.
    const std::string body =
        nlohmann::json{{"error", printable_text(refusal.message)}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return "HTTP/1.1 " + std::to_string(refusal.status) + " " + reason_phrase(refusal.status) +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// Short answers on a socket that has sent nothing yet fit its buffer: one try, never a wait.
void send_now(int fd, std::string_view text) { (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT); }

// The characters HTTP allows in a method or header name. strchr() also finds the string's closing
// NUL, hence the test against 0.
bool token_char(unsigned char c) { return std::isalnum(c) || (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c)); }

bool token(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return token_char(c); });
}

bool same_nocase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower() is undefined for negative char values, hence the casts.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Returns a view into `text`, valid no longer than it. Only spaces and tabs go, so a stray CR or
// LF at either end stays for parse_head() to find.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// When the call fails or the family is neither IPv4 nor IPv6, ip stays empty and port 0. Peers
// without an address then share one entry in per_address.
void address_of(int fd, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    ip.clear();
    port = 0;
    if ((peer ? ::getpeername(fd, raw, &length) : ::getsockname(fd, raw, &length)) != 0) return;
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    }
    ip = text;
}

// A request's head as read, with the fields that frame its body taken out: the worker is
// handed the body whole, under a Content-Length of its decoded size.
struct Head {
    std::string method, target, version;
    std::vector<std::pair<std::string, std::string>> fields;
    std::optional<size_t> content_length;
    bool chunked = false;
    bool expect_continue = false;
};

// `text`: the request line and header lines, each with its CRLF, the blank line excluded.
std::optional<Refusal> parse_head(std::string_view text, const ReceptionLimits& limits, Head& head) {
    // `text` ends in a CRLF, so this search and the one in the loop find a line end. Without it
    // line_end + 2 would wrap round to 1.
    size_t line_end = text.find("\r\n");
    const std::string_view line = text.substr(0, line_end);
    if (line.size() + 2 > limits.max_request_line_bytes)
        return Refusal{414, "the request line is longer than " + std::to_string(limits.max_request_line_bytes) + " bytes"};
    // Split at the first two spaces: "GET /a HTTP/1.1" gives 3 and 6. With fewer spaces the target
    // stays empty and is refused; a third space ends up in the version and is refused there.
    const size_t first = line.find(' '), second = first == line.npos ? line.npos : line.find(' ', first + 1);
    const std::string_view method = line.substr(0, first);
    const std::string_view target = second == line.npos ? "" : line.substr(first + 1, second - first - 1);
    const std::string_view version = second == line.npos ? "" : line.substr(second + 1);
    const bool target_ok = !target.empty() && std::all_of(target.begin(), target.end(), [](char c) {
        return static_cast<unsigned char>(c) > ' ' && c != '\x7f';
    });
    if (!token(method) || !target_ok || version.find(' ') != version.npos)
        return Refusal{400, "the request line " + quoted_excerpt(line) + " is not METHOD TARGET HTTP/1.1"};
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        // A version of the right form with another number, such as HTTP/2.0, gets 505; other text
        // makes the line malformed and gets 400.
        const bool http = version.size() == 8 && version.substr(0, 5) == "HTTP/" && std::isdigit(version[5]) &&
                          version[6] == '.' && std::isdigit(version[7]);
        return Refusal{http ? 505 : 400, "the request's version " + quoted_excerpt(version) + " is not HTTP/1.1 or HTTP/1.0"};
    }
    head.method = method;
    head.target = target;
    head.version = version;
    // Repeated Transfer-Encoding lines are joined into one list: "gzip" and then "chunked" becomes
    // "gzip, chunked", which is not plain chunked and gets 501.
    std::string encodings;
    size_t count = 0;
    for (size_t at = line_end + 2; at < text.size(); at = line_end + 2) {
        line_end = text.find("\r\n", at);
        const std::string_view field = text.substr(at, line_end - at);
        if (++count > limits.max_headers)
            return Refusal{431, "the request holds more than " + std::to_string(limits.max_headers) + " header lines"};
        if (field.size() + 2 > limits.max_header_line_bytes)
            return Refusal{431, "a header line is longer than " + std::to_string(limits.max_header_line_bytes) + " bytes"};
        const size_t colon = field.find(':');
        const std::string_view name = field.substr(0, colon);
        // This also refuses a folded line, which begins with a space or tab, and a space between
        // name and colon, since no token holds either.
        if (colon == field.npos || !token(name))
            return Refusal{400, "the header line " + quoted_excerpt(field) + " is not NAME: VALUE"};
        const std::string_view value = trimmed(field.substr(colon + 1));
        // Lines are split at CRLF, so a lone CR or LF can still be in the value; copied into the
        // rebuilt request it could be read as a line end. The explicit length 3 keeps the NUL in
        // the searched set.
        if (value.find_first_of(std::string_view("\r\n\0", 3)) != value.npos)
            return Refusal{400, "the header " + quoted_excerpt(name) + " holds a CR, LF or NUL byte"};
        if (same_nocase(name, "Content-Length")) {
            // Eighteen digits at most keep stoull() from overflowing, as 10^18 - 1 fits 64 bits.
            // Signs, inner spaces and lists such as "5, 5" fail the digit test.
            const bool digits = !value.empty() && value.size() <= 18 &&
                                std::all_of(value.begin(), value.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
            if (!digits) return Refusal{400, "Content-Length " + quoted_excerpt(value) + " is not a number of bytes"};
            const size_t length = std::stoull(std::string(value));
            // Equal repeats collapse into one; differing ones would leave it open where the body
            // ends.
            if (head.content_length && *head.content_length != length)
                return Refusal{400, "the request gives two Content-Lengths"};
            head.content_length = length;
        } else if (same_nocase(name, "Transfer-Encoding")) {
            encodings += (encodings.empty() ? "" : ", ") + std::string(value);
        } else if (same_nocase(name, "Expect")) {
            if (!same_nocase(value, "100-continue"))
                return Refusal{417, "the expectation " + quoted_excerpt(value) + " cannot be met (only 100-continue)"};
            // Not passed on to the worker: read_request() sends the interim answer, and the worker
            // gets the body already read.
            head.expect_continue = true;
        } else {
            // A compressed body would be inflated past the body limit after it was checked.
            if (same_nocase(name, "Content-Encoding") && !same_nocase(value, "identity"))
                return Refusal{415, "a request body must not be compressed (Content-Encoding " + quoted_excerpt(value) + ")"};
            head.fields.emplace_back(name, value);
        }
    }
    if (!encodings.empty()) {
        if (!same_nocase(encodings, "chunked"))
            return Refusal{501, "the transfer coding " + quoted_excerpt(encodings) + " is not taken; send chunked or a Content-Length"};
        // Each would give the body an end of its own, and the next request on the connection
        // starts where the body ends.
        if (head.content_length) return Refusal{400, "the request gives both Content-Length and Transfer-Encoding"};
        head.chunked = true;
    }
    // Tested on the announced length, so a body that is too large is refused without waiting for
    // it.
    if (head.content_length && *head.content_length > limits.max_body_bytes)
        return Refusal{413, "the body is larger than " + std::to_string(limits.max_body_bytes) + " bytes"};
    return std::nullopt;
}

}  // namespace

// One client's connection and what was read from it. The reception owns it while it waits, reads
// or drains, a worker from advance() until answer() gives it back. Destroying it does not close
// fd: whoever drops it must close that first.
struct ReceivedConnection {
    int fd = -1;
    std::string peer_ip, local_ip;
    int peer_port = 0, local_port = 0;
    enum class State { Idle, Reading, Draining } state = State::Idle;
    Clock::time_point since;  // became idle, the request's first byte came, or draining began
    std::string in;           // received and not yet taken as a request
    int served = 0;

    // The request being read.
    size_t scan = 0;                       // how far the search for the head's end has gone
    size_t line_end = std::string::npos;   // where the request line ends, once seen
    std::optional<Head> head;
    // This and chunk_at are offsets into `in`, so bytes may be erased from the front of `in` only
    // when these offsets start anew.
    size_t head_end = 0;  // past the blank line
    // Each chunk goes through Size, Data and DataEnd; a size of 0 leads to Trailer, which an empty
    // line ends. The step is kept between reads, so the body may arrive cut at any byte.
    enum class Chunk { Size, Data, DataEnd, Trailer } chunk = Chunk::Size;
    // chunk_at is the next byte of `in` to decode, chunk_left what the present chunk still owes,
    // trailers the trailer lines seen so far.
    size_t chunk_at = 0, chunk_left = 0, trailers = 0;
    std::string body;  // decoded
    size_t drained = 0;

    // What the worker reads: the request line, its fields and its whole body.
    std::string request;

    // Leaves `in` and `request` alone: advance() calls this when the worker has yet to read
    // `request` and `in` may hold the start of the next one.
    void reset_request() {
        scan = 0;
        line_end = std::string::npos;
        head.reset();
        head_end = chunk_at = chunk_left = trailers = 0;
        chunk = Chunk::Size;
        body.clear();
    }
};

namespace {

using Connection = ReceivedConnection;

enum class Progress { More, Whole, Refused };

// The request as a worker reads it: from memory, then nothing more; answers go to the
// socket under the write deadlines, and fail at once when the server stops.
class RequestStream final : public httplib::Stream {
public:
    RequestStream(const Connection& connection, Clock::time_point answer_deadline, std::chrono::milliseconds write_time,
                  int stop_fd)
        : connection_(connection), answer_deadline_(answer_deadline), write_time_(write_time), stop_fd_(stop_fd) {}

    bool is_readable() const override { return read_ < connection_.request.size(); }
    bool is_writable() const override { return wait_writable(); }
    // Returns 0 once the request is used up, as a closed peer would. httplib therefore cannot read
    // on into the next request, whose bytes stay in the connection's `in`.
    ssize_t read(char* ptr, size_t size) override {
        const size_t n = std::min(size, connection_.request.size() - read_);
        std::memcpy(ptr, connection_.request.data() + read_, n);
        read_ += n;
        return ssize_t(n);
    }
    using httplib::Stream::write;
    // May send less than `size`, so the caller must go on with the rest. A full socket buffer
    // leads to a wait and another try; a passed deadline, a stop during the wait or another socket
    // error gives -1.
    ssize_t write(const char* ptr, size_t size) override {
        for (;;) {
            const ssize_t n = ::send(connection_.fd, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0) return n;
            if (errno == EINTR) continue;
            if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait_writable()) return -1;
        }
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = connection_.peer_ip;
        port = connection_.peer_port;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = connection_.local_ip;
        port = connection_.local_port;
    }
    socket_t socket() const override { return connection_.fd; }

private:
    // Each wait may last write_time_ but not past the answer's deadline. A client that takes a
    // little at a time renews the first and still meets the second; a stream, whose deadline is
    // time_point::max(), is bound by write_time_ alone.
    bool wait_writable() const {
        const auto now = Clock::now();
        const auto deadline = std::min(answer_deadline_, now + write_time_);
        if (deadline <= now) return false;
        // The cast rounds down, so 1 is added: 0.4 ms left gives a wait of 1 ms, not a 0 that
        // returns at once.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        pollfd fds[2] = {{connection_.fd, POLLOUT, 0}, {stop_fd_, POLLIN, 0}};
        const int ready = ::poll(fds, 2, int(wait));
        return ready > 0 && !(fds[1].revents & POLLIN) && (fds[0].revents & POLLOUT) && !(fds[0].revents & (POLLERR | POLLHUP));
    }

    const Connection& connection_;
    size_t read_ = 0;
    Clock::time_point answer_deadline_;
    std::chrono::milliseconds write_time_;
    int stop_fd_;
};

// httplib hands each accepted socket to its task queue; here that is the reception, at once.
struct HandOver final : httplib::TaskQueue {
    // Runs on the accepting thread. The task leads to process_and_close_socket(), which just
    // queues the socket, so accepting goes on at once and shutdown() has nothing to wait for.
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

}  // namespace

// The reception thread's state, its inbox and the two pools. Other threads fill accepted and
// returned under the mutex, and take_inbox() empties them; held, per_address and open are touched
// by the reception thread alone and need no lock. A connection is counted from admit() to close(),
// which makes the limits cover those at a worker as well.
struct ReceivingServer::Reception {
    ReceivingServer& server;
    // Refers to the server's own limits_, so values set later are seen here. The server's
    // constructor relies on this: it makes the reception first and sets the limits after.
    const ReceptionLimits& limits;
    int wake_fd = -1;  // the reception's poll wakes on it
    int stop_fd = -1;  // readable once stopping: a worker's wait to write ends at once
    std::mutex mutex;
    std::vector<int> accepted;
    std::vector<std::pair<std::unique_ptr<Connection>, bool>> returned;  // with: keep it open
    // Guarded by the mutex, it decides who closes a socket: once it is set, add() and give_back()
    // close theirs instead of queueing them. stop_seen tells answer() the same without the lock.
    bool stopping = false;
    std::atomic<bool> stop_seen{false};
    std::thread thread;
    std::unique_ptr<httplib::ThreadPool> requests, streams;

    // The reception thread's own.
    std::vector<std::unique_ptr<Connection>> held;  // waiting for a request, reading one, or draining
    std::map<std::string, int> per_address;          // every open connection, at a worker too
    int open = 0;

    explicit Reception(ReceivingServer& owner) : server(owner), limits(owner.limits_) {
        // Nonblocking, because take_inbox() reads wake_fd on every pass, also when a socket or a
        // deadline ended the poll and the counter is 0.
        wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        stop_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wake_fd < 0 || stop_fd < 0) throw HostError(std::string("serve: cannot make an event fd: ") + std::strerror(errno));
    }
    // The thread and the workers use both fds, so stop() must have joined them by now; the
    // server's destructor calls it first.
    ~Reception() {
        ::close(wake_fd);
        ::close(stop_fd);
    }

    void start() {
        // The pools come before the thread, which may hand over a request as soon as it runs.
        requests = std::make_unique<httplib::ThreadPool>(size_t(limits.request_workers));
        streams = std::make_unique<httplib::ThreadPool>(size_t(limits.stream_workers));
        thread = std::thread([this] { run(); });
    }

    // Several wakes before a read count as one. A write fails when the counter is full, but the fd
    // is readable then anyway, so the result can be dropped.
    void wake(int fd) {
        const uint64_t one = 1;
        (void)!::write(fd, &one, sizeof one);
    }

    // Takes the socket over either way. Once stopping, the reception may have emptied its inbox
    // for the last time, and a socket queued after that would stay open.
    void add(int fd) {
        {
            std::lock_guard lock(mutex);
            if (!stopping) {
                accepted.push_back(fd);
                wake(wake_fd);
                return;
            }
        }
        ::close(fd);
    }

    // A worker returns even a connection that is to end, since the counts it must be taken out of
    // belong to the reception thread. When stopping, the counts no longer matter and it is closed
    // here.
    void give_back(std::unique_ptr<Connection> connection, bool keep) {
        {
            std::lock_guard lock(mutex);
            if (!stopping) {
                returned.emplace_back(std::move(connection), keep);
                wake(wake_fd);
                return;
            }
        }
        ::close(connection->fd);
    }

    // The order counts: the flag shuts the inbox, the wakes end the poll and the workers' waits,
    // and the thread is joined before the pools shut down, so that no job is enqueued after that.
    // Not to be called on the reception thread or a worker, which would wait for itself. A second
    // call returns at once.
    void stop() {
        {
            std::lock_guard lock(mutex);
            if (stopping) return;
            stopping = true;
        }
        stop_seen = true;
        wake(wake_fd);
        // Nobody reads stop_fd, so it stays readable and ends each worker's wait to write, the
        // later ones too.
        wake(stop_fd);
        if (thread.joinable()) thread.join();
        if (requests) requests->shutdown();
        if (streams) streams->shutdown();
    }

    // Counted from `since`, which later bytes of the same request do not move: a request sent byte
    // by byte has request_time for all of it.
    Clock::time_point deadline(const Connection& c) const {
        switch (c.state) {
        case Connection::State::Idle: return c.since + limits.idle_time;
        case Connection::State::Reading: return c.since + limits.request_time;
        case Connection::State::Draining: return c.since + kDrainTime;
        }
        return c.since;
    }

    // Empties the slot but leaves it in held, so loops over held can go on; compact() removes it
    // later. The address's entry goes with its last connection, or the map would grow with every
    // address ever seen.
    void close(std::unique_ptr<Connection>& slot) {
        ::close(slot->fd);
        if (--per_address[slot->peer_ip] <= 0) per_address.erase(slot->peer_ip);
        --open;
        slot.reset();
    }

    void refuse(std::unique_ptr<Connection>& slot, const Refusal& refusal) {
        Connection& c = *slot;
        send_now(c.fd, refusal_answer(refusal));
        // The rest the client sends is read and dropped for a moment: closing on unread bytes
        // would reset the connection, and the client might lose the answer.
        ::shutdown(c.fd, SHUT_WR);
        // The connection stays in held and in the counts while it drains. With `since` restarted,
        // deadline() gives it kDrainTime from here, however long the request had taken.
        c.state = Connection::State::Draining;
        c.since = Clock::now();
        c.in.clear();
        c.reset_request();
    }

    void compact() {
        held.erase(std::remove(held.begin(), held.end(), nullptr), held.end());
    }

    // Closes the connection that has waited longest for its request (a draining one first),
    // of `ip` or of any address; false when every connection is being answered.
    bool evict(const std::string* ip) {
        std::unique_ptr<Connection>* victim = nullptr;
        // false sorts before true, so a draining connection goes first, then the one with the
        // oldest `since`: draining since 9 s is closed before idle since 2 s, and that one before
        // reading since 5 s.
        auto rank = [](const Connection& c) { return std::pair(c.state != Connection::State::Draining, c.since); };
        for (auto& slot : held)
            if (slot && (!ip || slot->peer_ip == *ip) && (!victim || rank(*slot) < rank(**victim))) victim = &slot;
        if (!victim) return false;
        // Just a half-sent request gets an answer here: an idle connection has asked nothing, and
        // a draining one has had its refusal.
        if ((*victim)->state == Connection::State::Reading)
            send_now((*victim)->fd, refusal_answer({503, "too many connections wait for their requests; this one waited longest"}));
        close(*victim);
        return true;
    }

    void admit(int fd) {
        // readable() calls recv() without MSG_DONTWAIT, so the socket itself must not block, or
        // one client would hold up the whole reception.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
            ::close(fd);
            return;
        }
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        address_of(fd, true, c->peer_ip, c->peer_port);
        address_of(fd, false, c->local_ip, c->local_port);
        std::optional<Refusal> refusal;
        // With a limit of 4, an address's fifth connection costs it the one that waited longest: 4
        // falls to 3 and rises to 4 again. Connections at a worker are not in held and cannot be
        // evicted. count() comes first because operator[] would add an entry even for a socket
        // that is then refused.
        if (per_address.count(c->peer_ip) && per_address[c->peer_ip] >= limits.max_connections_per_address &&
            !evict(&c->peer_ip))
            refusal = Refusal{503, "too many connections from " + c->peer_ip + " (at most " +
                                       std::to_string(limits.max_connections_per_address) + "), and all are being answered"};
        else if (open >= limits.max_connections && !evict(nullptr))
            refusal = Refusal{503, "too many connections (at most " + std::to_string(limits.max_connections) +
                                       "), and all are being answered"};
        if (refusal) {
            send_now(fd, refusal_answer(*refusal));
            ::close(fd);
            return;
        }
        ++per_address[c->peer_ip];
        ++open;
        c->since = Clock::now();
        held.push_back(std::move(c));
    }

    // Decodes what c.in holds into c.body and keeps its place for the next call; nullopt with
    // `done` unset means more bytes are needed. For 5 CRLF hello CRLF 0 CRLF CRLF the steps are
    // Size, Data, DataEnd, Size and Trailer, where the empty line sets `done`.
    std::optional<Refusal> read_chunks(Connection& c, bool& done) {
        const std::string& in = c.in;
        for (;;) {
            // c.in keeps the encoded body until the request is whole, and the limit on the decoded
            // size does not bound it: sent in chunks of one byte, each byte takes six.
            if (c.chunk_at - c.head_end > limits.max_chunked_bytes)
                return Refusal{413, "the chunked body takes more than " + std::to_string(limits.max_chunked_bytes) +
                                        " bytes to send (the body is limited to " + std::to_string(limits.max_body_bytes) + ")"};
            switch (c.chunk) {
            case Connection::Chunk::Size: {
                const size_t end = in.find("\r\n", c.chunk_at);
                if (end == in.npos) {
                    if (in.size() - c.chunk_at > kMaxChunkLineBytes)
                        return Refusal{400, "a chunk's size line is longer than " + std::to_string(kMaxChunkLineBytes) + " bytes"};
                    return std::nullopt;
                }
                const std::string_view line = std::string_view(in).substr(c.chunk_at, end - c.chunk_at);
                size_t digits = 0;
                while (digits < line.size() && std::isxdigit(static_cast<unsigned char>(line[digits]))) ++digits;
                const std::string_view rest = trimmed(line.substr(digits));
                // Eight digits at most keep the size below 2^32. An extension after ';' is allowed
                // and ignored: "1a;x=y" announces 26 bytes.
                if (digits == 0 || digits > 8 || (!rest.empty() && rest.front() != ';'))
                    return Refusal{400, "the chunk size " + quoted_excerpt(line) + " is not a hexadecimal number"};
                const size_t size = std::stoul(std::string(line.substr(0, digits)), nullptr, 16);
                c.chunk_at = end + 2;
                if (size == 0) {
                    c.chunk = Connection::Chunk::Trailer;
                } else {
                    // Tested on the announced size, before the chunk's data is waited for or
                    // copied.
                    if (c.body.size() + size > limits.max_body_bytes)
                        return Refusal{413, "the body is larger than " + std::to_string(limits.max_body_bytes) + " bytes"};
                    c.chunk_left = size;
                    c.chunk = Connection::Chunk::Data;
                }
                break;
            }
            case Connection::Chunk::Data: {
                // With 10 bytes announced and 4 here, 4 are taken and chunk_left stays at 6 for
                // the next call.
                const size_t take = std::min(c.chunk_left, in.size() - c.chunk_at);
                c.body.append(in, c.chunk_at, take);
                c.chunk_at += take;
                c.chunk_left -= take;
                if (c.chunk_left > 0) return std::nullopt;
                c.chunk = Connection::Chunk::DataEnd;
                break;
            }
            case Connection::Chunk::DataEnd:
                // The CR may have come without its LF, so both bytes are awaited before they are
                // judged.
                if (in.size() - c.chunk_at < 2) return std::nullopt;
                if (in.compare(c.chunk_at, 2, "\r\n") != 0) return Refusal{400, "a chunk does not end where its size says"};
                c.chunk_at += 2;
                c.chunk = Connection::Chunk::Size;
                break;
            case Connection::Chunk::Trailer: {  // read and dropped
                const size_t end = in.find("\r\n", c.chunk_at);
                if (end == in.npos) {
                    if (in.size() - c.chunk_at > limits.max_header_line_bytes)
                        return Refusal{431, "a trailer line is longer than " + std::to_string(limits.max_header_line_bytes) + " bytes"};
                    return std::nullopt;
                }
                // A line end right at chunk_at is the empty line that closes the body; without
                // trailers it directly follows the line of the 0 chunk.
                const bool last = end == c.chunk_at;
                c.chunk_at = end + 2;
                if (last) {
                    done = true;
                    return std::nullopt;
                }
                if (++c.trailers > limits.max_headers)
                    return Refusal{431, "the request holds more than " + std::to_string(limits.max_headers) + " trailer lines"};
                break;
            }
            }
        }
    }

    // Reads what came of the request; when it is whole, `c.request` holds it as the worker
    // reads it and the bytes after it stay in `c.in`.
    Progress read_request(Connection& c, Refusal& refusal) {
        auto refused = [&](std::optional<Refusal> r) {
            refusal = std::move(*r);
            return Progress::Refused;
        };
        // The head is parsed once. Further calls for the same request find c.head set and go
        // straight to the body.
        if (!c.head) {
            // Empty lines before a request are skipped (a client may send one after a body).
            size_t skip = 0;
            while (c.in.compare(skip, 2, "\r\n") == 0) skip += 2;
            if (skip) {
                // scan and line_end counted the bytes erased here, so both searches start over.
                c.in.erase(0, skip);
                c.scan = 0;
                c.line_end = std::string::npos;
            }
            if (c.line_end == std::string::npos) {
                // Goes back one byte, since the CR may have ended the last read and the LF begun
                // this one. The search for the blank line goes back three for the same reason.
                c.line_end = c.in.find("\r\n", c.scan > 0 ? c.scan - 1 : 0);
                if (c.line_end == std::string::npos && c.in.size() + 2 > limits.max_request_line_bytes)
                    return refused(Refusal{414, "the request line is longer than " +
                                                    std::to_string(limits.max_request_line_bytes) + " bytes"});
            }
            const size_t end = c.in.find("\r\n\r\n", c.scan > 3 ? c.scan - 3 : 0);
            // A blank line past the limit is treated as none: c.in is then longer than
            // max_head_bytes, and the inner test refuses it.
            if (end == std::string::npos || end + 4 > limits.max_head_bytes) {
                c.scan = c.in.size();
                if (c.in.size() > limits.max_head_bytes)
                    return refused(Refusal{431, "the request's head is longer than " +
                                                    std::to_string(limits.max_head_bytes) + " bytes"});
                return Progress::More;
            }
            Head head;
            // end + 2 takes in the last header line's CRLF and leaves out the blank line, as
            // parse_head() needs it.
            if (auto r = parse_head(std::string_view(c.in).substr(0, end + 2), limits, head)) return refused(std::move(r));
            c.head = std::move(head);
            c.head_end = c.chunk_at = end + 4;
            // A client that has begun a chunked body is not waiting for the interim answer, so one
            // byte is enough to skip it. With a Content-Length it is skipped when the whole body
            // is here.
            const size_t body_wanted = c.head->chunked ? 1 : c.head->content_length.value_or(0);
            if (c.head->expect_continue && c.head->version == "HTTP/1.1" && c.in.size() < c.head_end + body_wanted)
                send_now(c.fd, "HTTP/1.1 100 Continue\r\n\r\n");
        }
        size_t consumed = 0;
        if (c.head->chunked) {
            bool done = false;
            if (auto r = read_chunks(c, done)) return refused(std::move(r));
            if (!done) return Progress::More;
            consumed = c.chunk_at;
        } else {
            const size_t length = c.head->content_length.value_or(0);
            if (c.in.size() < c.head_end + length) return Progress::More;
            c.body.assign(c.in, c.head_end, length);
            consumed = c.head_end + length;
        }
        const Head& head = *c.head;
        std::string& request = c.request;
        request = head.method + ' ' + head.target + ' ' + head.version + "\r\n";
        for (const auto& [name, value] : head.fields) request += name + ": " + value + "\r\n";
        // A chunked body gets its decoded size, as its Transfer-Encoding was taken out. A request
        // that announced no body stays without the field.
        if (head.content_length || head.chunked) request += "Content-Length: " + std::to_string(c.body.size()) + "\r\n";
        request += "\r\n";
        request += c.body;
        // What remains is the next request, sent early; take_inbox() goes on with it when the
        // connection comes back.
        c.in.erase(0, consumed);
        return Progress::Whole;
    }

    // After bytes came, or a connection came back from a worker with bytes of its next request.
    void advance(std::unique_ptr<Connection>& slot) {
        // The slot may be empty afterwards: a whole request moves the connection out of held to a
        // pool. A refused one stays there, draining.
        Connection& c = *slot;
        Refusal refusal;
        switch (read_request(c, refusal)) {
        case Progress::More:
            return;
        case Progress::Refused:
            refuse(slot, refusal);
            return;
        case Progress::Whole:
            break;
        }
        const std::string_view target = c.head->target;
        // The query is cut off first, so a stream path with "?a=1" after it still matches. Streams
        // have a pool of their own because they can last long and would otherwise take up the
        // workers that short requests need.
        const bool stream = (c.head->method == "GET" || c.head->method == "HEAD") &&
                            target.substr(0, target.find('?')) == server.stream_path_;
        // `target` points into c.head, so this must come after `stream` is decided. c.request
        // survives it for the worker.
        c.reset_request();
        // The job owns the connection until it gives it back (a pool runs every job it took).
        Connection* raw = slot.release();
        (stream ? streams : requests)->enqueue([this, raw, stream] { server.answer(std::unique_ptr<Connection>(raw), stream); });
    }

    // Makes one recv() per wakeup, at most kReadBytes, so a client that sends fast cannot keep the
    // others waiting; poll() reports the rest on the next pass.
    void readable(std::unique_ptr<Connection>& slot) {
        Connection& c = *slot;
        char buffer[kReadBytes];
        // The head's and a chunked body's limits refuse a request before this fills.
        const size_t most = limits.max_head_bytes + limits.max_chunked_bytes + kMaxChunkLineBytes;
        const bool draining = c.state == Connection::State::Draining;
        if (!draining && c.in.size() >= most) return refuse(slot, {413, "the request is larger than this server reads"});
        const ssize_t n = ::recv(c.fd, buffer, draining ? sizeof buffer : std::min(most - c.in.size(), sizeof buffer), 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        if (n <= 0) return close(slot);  // the client closed it, or it failed
        if (c.state == Connection::State::Draining) {
            c.drained += size_t(n);
            if (c.drained > kMaxDrainBytes) close(slot);
            return;
        }
        // The first byte ends the idle time and starts request_time. For a connection that returns
        // with bytes in hand, take_inbox() does this.
        if (c.state == Connection::State::Idle) {
            c.state = Connection::State::Reading;
            c.since = Clock::now();
        }
        c.in.append(buffer, size_t(n));
        advance(slot);
    }

    // False once stopping: every connection the reception holds is then closed.
    bool take_inbox() {
        // The inbox is swapped out under the lock and worked through after it, so neither the
        // accepting thread nor a worker waits while requests are parsed.
        std::vector<int> fresh;
        std::vector<std::pair<std::unique_ptr<Connection>, bool>> back;
        bool stop;
        {
            std::lock_guard lock(mutex);
            fresh.swap(accepted);
            back.swap(returned);
            stop = stopping;
        }
        uint64_t count;
        (void)!::read(wake_fd, &count, sizeof count);
        // Nothing enters the inbox after this swap, since add() and give_back() test the flag
        // under the same mutex. The counts are left as they are, as the thread ends here.
        if (stop) {
            for (int fd : fresh) ::close(fd);
            for (auto& [c, keep] : back) ::close(c->fd);
            for (auto& c : held) ::close(c->fd);
            held.clear();
            return false;
        }
        // Returned connections come before new ones: those that end make room under the limits,
        // and idle ones are back in held, where admit() may evict them.
        for (auto& [c, keep] : back) {
            if (!keep) {
                close(c);
                continue;
            }
            // Bytes left over from the last read count as the next request's first bytes, timed
            // from now and not from when they arrived, as the client could not be served
            // meanwhile.
            c->state = c->in.empty() ? Connection::State::Idle : Connection::State::Reading;
            c->since = Clock::now();
            held.push_back(std::move(c));
            advance(held.back());  // a request sent after the last one may be whole already
        }
        compact();
        for (int fd : fresh) {
            admit(fd);
            compact();
        }
        return true;
    }

    void expire() {
        const auto now = Clock::now();
        // An overdue request is answered 408 and turned to draining, which gives it kDrainTime
        // more before a later call closes it. Idle and draining connections are closed without a
        // word.
        for (auto& slot : held) {
            if (!slot || deadline(*slot) > now) continue;
            if (slot->state == Connection::State::Reading)
                refuse(slot, {408, "the request did not arrive whole within " + seconds_text(limits.request_time) +
                                       " of its first byte"});
            else
                close(slot);
        }
        compact();
    }

    // One wait for bytes or deadlines; false once stopping.
    bool pass(std::vector<pollfd>& fds) {
        if (!take_inbox()) return false;
        expire();
        // fds[0] is the wake fd and fds[i] belongs to held[i - 1]. The match lasts through the
        // loop below because slots are emptied there but not erased or added; compact() must wait
        // until it is over.
        fds.assign(1, pollfd{wake_fd, POLLIN, 0});
        auto next = Clock::now() + std::chrono::seconds(1);
        for (const auto& c : held) {
            fds.push_back({c->fd, POLLIN, 0});
            next = std::min(next, deadline(*c));
        }
        // The added 1 ms makes up for rounding down, which would wake the poll just before a
        // deadline and let it spin. The max() matters too: poll() takes a negative timeout as no
        // timeout at all.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count() + 1;
        if (::poll(fds.data(), fds.size(), int(std::max<int64_t>(wait, 0))) < 0) return true;
        for (size_t i = 1; i < fds.size(); ++i) {
            // revents can also report an error or a hang-up, which nobody asked for; recv() in
            // readable() then finds out which it is. A slot emptied earlier is passed over.
            if (!fds[i].revents || !held[i - 1]) continue;
            try {
                readable(held[i - 1]);
            } catch (...) {  // memory ran out for this request: it alone is dropped
                if (held[i - 1]) close(held[i - 1]);
            }
        }
        compact();
        return true;
    }

    void run() {
        std::vector<pollfd> fds;
        for (;;) {
            try {
                if (!pass(fds)) return;
            } catch (...) {
                compact();  // and on: the reception must outlive any one request
            }
        }
    }
};

ReceivingServer::ReceivingServer(ReceptionLimits limits, std::string stream_path)
    : stream_path_(std::move(stream_path)), reception_(std::make_unique<Reception>(*this)) {
    // httplib takes ownership of the queue it gets from this function, hence the bare new.
    new_task_queue = [] { return new HandOver; };
    set_limits(limits);
}

void ReceivingServer::set_limits(const ReceptionLimits& limits) {
    limits_ = limits;
    // What httplib writes in its Keep-Alive header; the reception keeps to it.
    keep_alive_timeout_sec_ = std::max<time_t>(1, std::chrono::duration_cast<std::chrono::seconds>(limits_.idle_time).count());
    keep_alive_max_count_ = size_t(limits_.max_requests_per_connection);
    // The same limit as the reception's own, so httplib does not turn down a body that was let
    // through here.
    payload_max_length_ = limits_.max_body_bytes;
}

// The workers call answer() on this object and the reception reads its limits, so both must end
// before the members go.
ReceivingServer::~ReceivingServer() { shut_down(); }

void ReceivingServer::widen_backlog() {
    // Calling listen() again on a listening socket changes its backlog, here to the system's
    // largest. Before a socket is bound this does nothing.
    if (svr_sock_ != INVALID_SOCKET) ::listen(svr_sock_, SOMAXCONN);
}

bool ReceivingServer::serve() {
    // Started before listening, so that the first socket finds a running reception. To be called
    // once, after binding: a second start() would assign over a running thread.
    reception_->start();
    return listen_after_bind();
}

// Ends the reception and its workers but not httplib's listening; sockets accepted after this are
// closed in add().
void ReceivingServer::shut_down() { reception_->stop(); }

bool ReceivingServer::on_stream_worker() { return tls_stream_worker; }

// Despite its name it neither answers nor closes: the socket now belongs to the reception, and the
// accepting thread goes on.
bool ReceivingServer::process_and_close_socket(socket_t sock) {
    // httplib writes an answer's head and body apart: with Nagle's rule the body then waits
    // for the client's delayed acknowledgement, some 40 ms on every kept-alive request.
    int yes = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    reception_->add(sock);
    return true;
}

// Runs on a pool thread and gives the connection back after an exception too, or its socket and
// its place in the counts would be lost.
void ReceivingServer::answer(std::unique_ptr<ReceivedConnection> connection, bool stream) {
    tls_stream_worker = stream;
    bool keep = false;
    try {
        // A stream lasts as long as its client listens, so it has no deadline for the whole
        // answer. For other requests answer_time starts here, so time spent queued for a worker
        // does not count.
        const auto deadline = stream ? Clock::time_point::max() : Clock::now() + limits_.answer_time;
        RequestStream io(*connection, deadline, limits_.write_time, reception_->stop_fd);
        // With a limit of 100, the hundredth request raises served to 100 and is the last. httplib
        // is told before it answers, so that the client learns of the close from the answer
        // itself.
        const bool last = ++connection->served >= limits_.max_requests_per_connection || reception_->stop_seen;
        bool closed = false;
        // httplib sets `closed` when the client asked for the connection to end. It is kept open
        // just when the answer succeeded, the client did not ask and this was not the last
        // request.
        keep = process_request(io, last, closed, nullptr) && !closed && !last;
    } catch (...) {
        keep = false;  // httplib answers a handler's exception itself; anything else ends the connection only
    }
    connection->request.clear();
    reception_->give_back(std::move(connection), keep);
}

}  // namespace qel::host::serve
