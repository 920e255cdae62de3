#include "host/serve/http_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <array>
#include <atomic>
#include <cstdio>
#include <deque>
#include <list>
#include <tuple>
#include <map>
#include <optional>
#include <vector>

#include "host/base/host_error.h"
#include "host/base/printable_text.h"
#include "host/serve/request_reader.h"

namespace qel::host::serve {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Piece = std::shared_ptr<const std::string>;

constexpr std::chrono::milliseconds kDrainTime{1000};  // a closed connection's rest is read this long
constexpr size_t kMaxDrainBytes = 1 << 20;              // and at most this much
constexpr size_t kReadBytes = 16384;
constexpr int kStreamSendBuffer = 65536;

std::string seconds_text(std::chrono::milliseconds time) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", double(time.count()) / 1000);
    return text;
}

// The head of an answer: its status line and fields, Content-Length unless the status has
// no body, Connection: close on the last answer of a connection.
std::string head_text(const HttpAnswer& answer, bool close) {
    const auto status = beast::http::int_to_status(unsigned(answer.status));
    std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " + std::string(beast::http::obsolete_reason(status)) + "\r\n";
    if (!answer.content_type.empty()) head += "Content-Type: " + answer.content_type + "\r\n";
    for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
    if (answer.event_stream) {
        head += "Transfer-Encoding: chunked\r\n";
    } else if (answer.status >= 200 && answer.status != 204 && answer.status != 304) {
        head += "Content-Length: " + std::to_string(answer.body ? answer.body->size() : 0) + "\r\n";
    }
    if (close) head += "Connection: close\r\n";
    return head + "\r\n";
}

std::string refusal_text(const Refusal& refusal) {
    HttpAnswer answer = error_answer(refusal.status, refusal.message);
    return head_text(answer, true) + *answer.body;
}

// An event as one chunk of the stream's chunked body.
std::string chunk_of(const std::string& event) {
    char size[24];
    std::snprintf(size, sizeof size, "%zx\r\n", event.size());
    return size + event + "\r\n";
}

// The upgrade request as Beast's WebSocket handshake reads it.
beast::http::request<beast::http::empty_body> upgrade_request(const HttpRequest& request) {
    beast::http::request<beast::http::empty_body> message;
    message.method_string(request.method);
    message.target(request.target);
    message.version(request.version);
    for (const auto& [name, value] : request.headers) message.insert(name, value);
    return message;
}

}  // namespace

struct HttpServer::Impl {
    struct Connection;
    struct Pusher;
    using ConnectionPtr = std::shared_ptr<Connection>;

    HttpLimits limits;
    Responder responder;
    int answer_threads;
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    asio::steady_timer accept_again{io};
    std::optional<asio::thread_pool> answers;
    std::atomic<bool> stopping{false};
    // The loop's own.
    std::list<ConnectionPtr> connections;
    std::map<std::string, int> per_address;
    std::list<ConnectionPtr> streams;
    std::list<ConnectionPtr> sockets;  // the WebSockets

    Impl(HttpLimits l, Responder r, int threads) : limits(l), responder(std::move(r)), answer_threads(threads) {}

    void accept();
    void admit(tcp::socket socket);
    bool evict(const std::string* ip);
    void close_all();
    void broadcast(const Piece& chunk);
};

struct HttpServer::Impl::Connection : std::enable_shared_from_this<Connection> {
    enum class State { Idle, Reading, Answering, Writing, Streaming, Draining, Closed };

    Impl& server;
    beast::tcp_stream stream;
    asio::steady_timer request_timer;
    RequestReader reader;
    std::string ip, peer;
    State state = State::Idle;
    Clock::time_point since = Clock::now();  // when it entered its state
    std::list<ConnectionPtr>::iterator place, stream_place;
    bool listed = false, streaming = false, socketed = false;
    std::array<char, kReadBytes> buffer;
    int served = 0;
    std::string route;  // the request being answered, for messages
    bool head_only = false, close_after = false;
    unsigned request_number = 0;  // which request the request timer is for
    bool request_timed_out = false;
    // The answer or event being written: pieces from out_index at out_offset.
    std::vector<Piece> out;
    size_t out_index = 0, out_offset = 0;
    Clock::time_point answer_deadline;
    Piece next_event;  // a stream's event that came while it wrote the one before
    bool writing = false;
    size_t drained = 0;
    // A WebSocket: the upgrade asked for, then the socket, its messages queued oldest first.
    std::optional<beast::http::request<beast::http::empty_body>> upgrade;
    std::unique_ptr<websocket::stream<beast::tcp_stream>> socket;
    std::list<ConnectionPtr>::iterator socket_place;
    std::shared_ptr<Pusher> pusher;
    std::deque<Piece> pushes;
    bool pushing = false;
    size_t queued_bytes = 0;
    unsigned push_number = 0;  // which write the write timer is for
    asio::steady_timer push_timer;
    beast::flat_buffer socket_in;

    Connection(Impl& owner, tcp::socket socket, std::string address, std::string peer_text)
        : server(owner), stream(std::move(socket)), request_timer(owner.io), reader(owner.limits), ip(std::move(address)),
          peer(std::move(peer_text)), push_timer(owner.io) {}

    void tell(const std::string& reason) const {
        std::fprintf(stderr, "gauge-host: serve: %s %s: %s\n", peer.c_str(),
                     printable_text(route.empty() ? std::string("(no request)") : route).c_str(),
                     printable_text(reason).c_str());
    }

    // Short answers on a socket that has not been written yet fit its buffer: one try, never a wait.
    void send_now(const std::string& text) {
        beast::error_code ignored;
        stream.socket().non_blocking(true, ignored);
        stream.socket().write_some(asio::buffer(text), ignored);
    }

    void close() {
        if (state == State::Closed) return;
        state = State::Closed;
        beast::error_code ignored;
        request_timer.cancel();
        push_timer.cancel();
        tcp::socket& s = socket ? beast::get_lowest_layer(*socket).socket() : stream.socket();
        s.shutdown(tcp::socket::shutdown_both, ignored);
        s.close(ignored);
        if (streaming) server.streams.erase(stream_place);
        if (socketed) server.sockets.erase(socket_place);
        close_pusher();
        if (listed) {
            if (--server.per_address[ip] <= 0) server.per_address.erase(ip);
            server.connections.erase(place);  // may drop the last reference but one: the caller's
        }
    }

    void start() {
        state = State::Idle;
        since = Clock::now();
        read();
    }

    void read() {
        if (state == State::Idle) stream.expires_after(server.limits.idle_time);
        else stream.expires_never();  // the request timer holds the request's deadline
        stream.async_read_some(asio::buffer(buffer), [self = shared_from_this()](beast::error_code error, size_t n) {
            self->on_read(error, n);
        });
    }

    // The request's deadline counts from its first byte, pipelined bytes included.
    void begin_request() {
        state = State::Reading;
        since = Clock::now();
        request_timed_out = false;
        const unsigned number = ++request_number;
        request_timer.expires_after(server.limits.request_time);
        request_timer.async_wait([self = shared_from_this(), number](beast::error_code error) {
            if (error || self->state != State::Reading || self->request_number != number) return;
            self->request_timed_out = true;
            beast::error_code ignored;
            self->stream.socket().cancel(ignored);
        });
    }

    void on_read(beast::error_code error, size_t n) {
        if (state == State::Closed) return;
        if (error) {
            if (request_timed_out)
                return refuse({408, "the request did not arrive whole within " + seconds_text(server.limits.request_time) +
                                        " of its first byte"});
            if (state == State::Reading && reader.started())
                tell("the connection ended before its request was whole (" + error.message() + ")");
            return close();  // an idle connection's time was up, or its client closed it
        }
        if (state == State::Idle) begin_request();
        step(reader.take(std::string_view(buffer.data(), n)));
    }

    void step(RequestReader::Step next) {
        switch (next) {
        case RequestReader::Step::More:
            if (reader.continue_wanted()) send_now("HTTP/1.1 100 Continue\r\n\r\n");
            return read();
        case RequestReader::Step::Refused:
            return refuse(reader.refusal());
        case RequestReader::Step::Whole:
            return dispatch(reader.request());
        }
    }

    // Answers a request that cannot be read, then closes: what follows it cannot be trusted.
    void refuse(const Refusal& refusal) {
        request_timer.cancel();
        tell(std::to_string(refusal.status) + ", " + refusal.message);
        route.clear();
        send_now(refusal_text(refusal));
        drain();
    }

    // The rest the client sends is read and dropped for a moment before the close: closing
    // on unread bytes would reset the connection, and the client might lose the answer.
    void drain() {
        state = State::Draining;
        since = Clock::now();
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream.expires_after(kDrainTime);
        drain_more();
    }

    void drain_more() {
        stream.async_read_some(asio::buffer(buffer), [self = shared_from_this()](beast::error_code error, size_t n) {
            if (self->state != State::Draining) return;
            self->drained += n;
            if (error || self->drained > kMaxDrainBytes) return self->close();
            self->drain_more();
        });
    }

    void dispatch(HttpRequest request) {
        request_timer.cancel();
        state = State::Answering;
        since = Clock::now();
        route = request.route_text();
        head_only = request.method == "HEAD";
        ++served;
        close_after = !request.keep_alive || served >= server.limits.max_requests_per_connection || server.stopping;
        upgrade.reset();
        if (const std::string* asked = request.header("Upgrade"); asked && same_nocase(*asked, "websocket"))
            upgrade = upgrade_request(request);
        asio::post(*server.answers, [self = shared_from_this(), request = std::move(request)]() mutable {
            HttpAnswer answer;
            try {
                answer = self->server.responder(request);
            } catch (const std::exception& e) {
                answer = error_answer(500, e.what());
            } catch (...) {
                answer = error_answer(500, "an unknown fault");
            }
            Impl& server = self->server;
            asio::post(server.io, [self = std::move(self), answer = std::move(answer)]() mutable {
                self->answer(std::move(answer));
            });
        });
    }

    void answer(HttpAnswer answer) {
        if (state == State::Closed) return;
        if (answer.push_stream) {
            if (upgrade && !head_only && int(server.sockets.size()) < server.limits.max_push_streams)
                return start_socket(std::move(answer.push_stream));
            if (upgrade && !head_only) {
                answer = error_answer(503, "too many WebSockets open (at most " +
                                               std::to_string(server.limits.max_push_streams) + ")");
            } else {
                answer = error_answer(426, "this route is a WebSocket: ask with Upgrade: websocket");
                answer.headers.emplace_back("Upgrade", "websocket");
            }
        }
        if (answer.status >= 500) tell(std::to_string(answer.status) + ", " + (answer.body ? *answer.body : ""));
        if (answer.event_stream && !head_only) {
            if (int(server.streams.size()) < server.limits.max_event_streams) return start_stream(std::move(answer));
            answer = error_answer(503, "too many event streams open (at most " +
                                           std::to_string(server.limits.max_event_streams) + ")");
        }
        if (answer.event_stream) close_after = true;  // HEAD of a stream: its head, and no stream
        out = {std::make_shared<const std::string>(head_text(answer, close_after))};
        if (answer.body && !head_only && !answer.event_stream) out.push_back(std::move(answer.body));
        state = State::Writing;
        since = Clock::now();
        answer_deadline = since + server.limits.answer_time;
        write([](Connection& c) { c.written(); });
    }

    void written() {
        route.clear();
        if (close_after) return drain();
        if (reader.started()) {  // the next request came with this one's bytes
            begin_request();
            return step(reader.advance());
        }
        start();
    }

    void start_stream(HttpAnswer answer) {
        // A stream's kernel buffer is kept small, so that one whose client stops reading
        // meets the write deadline within seconds, not after megabytes of events.
        beast::error_code ignored;
        stream.socket().set_option(asio::socket_base::send_buffer_size(kStreamSendBuffer), ignored);
        state = State::Streaming;
        since = Clock::now();
        streaming = true;
        server.streams.push_back(shared_from_this());
        stream_place = std::prev(server.streams.end());
        out = {std::make_shared<const std::string>(head_text(answer, false))};
        answer_deadline = Clock::time_point::max();
        writing = true;
        write([](Connection& c) { c.event_written(); });
    }

    // The upgrade is answered by Beast's handshake; then the socket is read only for the
    // client's control frames (and its close), and written one queued message at a time.
    void start_socket(std::function<void(std::shared_ptr<PushStream>)> opened) {
        beast::error_code ignored;
        stream.socket().set_option(asio::socket_base::send_buffer_size(kStreamSendBuffer), ignored);
        stream.expires_never();
        state = State::Streaming;
        since = Clock::now();
        socketed = true;
        server.sockets.push_back(shared_from_this());
        socket_place = std::prev(server.sockets.end());
        socket = std::make_unique<websocket::stream<beast::tcp_stream>>(std::move(stream));
        // A page sends nothing on its own, but a browser answers every ping: a client silent
        // for half the idle time is pinged, and one that answered nothing by the idle time
        // (gone, or no browser) is closed, while the panel at rest sends it no pictures.
        websocket::stream_base::timeout timeout;
        timeout.handshake_timeout = server.limits.write_time;
        timeout.idle_timeout = server.limits.idle_time;
        timeout.keep_alive_pings = true;
        socket->set_option(timeout);
        socket->read_message_max(4096);
        socket->binary(true);
        socket->auto_fragment(false);  // a picture in one frame, not in frames of 4 KB
        socket->async_accept(*upgrade, [self = shared_from_this(), opened = std::move(opened)](beast::error_code error) {
            if (self->state == State::Closed) return;
            if (error) {
                self->tell("the WebSocket could not be opened: " + error.message());
                return self->close();
            }
            self->open_pusher(opened);
            self->read_socket();
        });
    }

    void open_pusher(const std::function<void(std::shared_ptr<PushStream>)>& opened);
    void close_pusher();

    void read_socket() {
        socket->async_read(socket_in, [self = shared_from_this()](beast::error_code error, size_t) {
            Connection& c = *self;
            if (c.state == State::Closed) return;
            if (error) {
                if (error == beast::error::timeout)
                    c.tell("the WebSocket answered no ping within " + seconds_text(c.server.limits.idle_time) + "; closed");
                else if (error != websocket::error::closed && error != asio::error::eof && error != asio::error::connection_reset)
                    c.tell("the WebSocket ended: " + error.message());
                return c.close();
            }
            c.socket_in.consume(c.socket_in.size());  // the page sends nothing it needs
            c.read_socket();
        });
    }

    void push_message(const Piece& message) {
        if (state == State::Closed || !socket) return;
        if (pushes.size() > server.limits.max_push_queue || queued_bytes + message->size() > server.limits.max_push_queue_bytes) {
            tell("the WebSocket fell " + std::to_string(pushes.size()) + " messages behind; closed");
            return close();
        }
        queued_bytes += message->size();
        pushes.push_back(message);
        if (!pushing) write_push();
    }

    void write_push() {
        pushing = true;
        const unsigned number = ++push_number;
        push_timer.expires_after(server.limits.write_time);
        push_timer.async_wait([self = shared_from_this(), number](beast::error_code error) {
            if (error || self->state == State::Closed || !self->pushing || self->push_number != number) return;
            self->tell("the WebSocket did not take its message within " + seconds_text(self->server.limits.write_time) +
                       "; closed");
            self->close();
        });
        socket->async_write(asio::buffer(*pushes.front()), [self = shared_from_this()](beast::error_code error, size_t) {
            Connection& c = *self;
            if (c.state == State::Closed) return;
            c.pushing = false;
            c.push_timer.cancel();
            if (error) {
                c.tell("the WebSocket's message could not be sent: " + error.message());
                return c.close();
            }
            c.queued_bytes -= c.pushes.front()->size();
            c.pushes.pop_front();
            if (!c.pushes.empty()) c.write_push();
        });
    }

    void push(const Piece& chunk) {
        if (writing) {
            next_event = chunk;  // an event is the whole state: only the latest matters
            return;
        }
        writing = true;
        out = {chunk};
        write([](Connection& c) { c.event_written(); });
    }

    void event_written() {
        writing = false;
        if (Piece next = std::move(next_event)) push(next);
    }

    // Writes `out` in as many writes as the socket takes, each within the write deadline
    // and all within the answer's; then `done`.
    void write(void (*done)(Connection&)) {
        out_index = out_offset = 0;
        write_more(done);
    }

    void write_more(void (*done)(Connection&)) {
        std::vector<asio::const_buffer> buffers;
        for (size_t i = out_index; i < out.size(); ++i)
            buffers.emplace_back(out[i]->data() + (i == out_index ? out_offset : 0),
                                 out[i]->size() - (i == out_index ? out_offset : 0));
        const auto now = Clock::now();
        stream.expires_after(std::chrono::duration_cast<Clock::duration>(
            std::max(Clock::duration::zero(), std::min<Clock::duration>(server.limits.write_time, answer_deadline - now))));
        stream.async_write_some(buffers, [self = shared_from_this(), done](beast::error_code error, size_t n) {
            Connection& c = *self;
            if (c.state == State::Closed) return;
            if (error) {
                // A page closed or reloaded ends its stream so: that is a stream's end, not an error.
                const bool gone = error == asio::error::broken_pipe || error == asio::error::connection_reset;
                if (c.state == State::Streaming && gone) return c.close();
                c.tell(error == beast::error::timeout
                           ? (c.state == State::Streaming ? "the event stream did not take its events within " +
                                                                seconds_text(c.server.limits.write_time) + "; closed"
                                                          : "the answer was not taken within its deadline (" +
                                                                seconds_text(c.server.limits.write_time) + " a write, " +
                                                                seconds_text(c.server.limits.answer_time) + " in all)")
                           : "the answer could not be sent: " + error.message());
                return c.close();
            }
            while (n > 0 && c.out_index < c.out.size()) {
                const size_t left = c.out[c.out_index]->size() - c.out_offset;
                const size_t take = std::min(left, n);
                c.out_offset += take;
                n -= take;
                if (c.out_offset == c.out[c.out_index]->size()) {
                    ++c.out_index;
                    c.out_offset = 0;
                }
            }
            if (c.out_index < c.out.size()) return c.write_more(done);
            c.out.clear();
            c.stream.expires_never();
            done(c);
        });
    }
};

// What the routes hold of a WebSocket: its messages go to the loop, to the connection if it
// is still there.
struct HttpServer::Impl::Pusher : PushStream {
    Impl& server;
    std::weak_ptr<Connection> connection;
    std::atomic<bool> closed{false};

    Pusher(Impl& owner, std::weak_ptr<Connection> c) : server(owner), connection(std::move(c)) {}
    bool send(std::shared_ptr<const std::string> message) override {
        if (closed) return false;
        asio::post(server.io, [c = connection, message = std::move(message)] {
            if (const ConnectionPtr open = c.lock()) open->push_message(message);
        });
        return true;
    }
    bool open() const override { return !closed; }
};

void HttpServer::Impl::Connection::open_pusher(const std::function<void(std::shared_ptr<PushStream>)>& opened) {
    pusher = std::make_shared<Pusher>(server, weak_from_this());
    asio::post(*server.answers, [opened, p = pusher] { opened(p); });
}

void HttpServer::Impl::Connection::close_pusher() {
    if (pusher) pusher->closed = true;
}

void HttpServer::Impl::accept() {
    acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
        if (stopping || !acceptor.is_open()) return;
        if (!error) {
            admit(std::move(socket));
            return accept();
        }
        // Out of file descriptors, say: told, and tried again a moment later rather than at once.
        std::fprintf(stderr, "gauge-host: serve: a connection could not be accepted: %s\n", error.message().c_str());
        accept_again.expires_after(std::chrono::milliseconds(100));
        accept_again.async_wait([this](beast::error_code waited) {
            if (!waited) accept();
        });
    });
}

// Closes the connection of `ip` (or of any address) that has waited longest for its
// request or for its answer to be taken, a closing one first; where none waits, the one
// whose answer was asked for first (its answer, when ready, is dropped), so that a client's
// own browser gets in past any number of pipelining clients whose answers queue for the
// answer threads; false only when every one streams.
bool HttpServer::Impl::evict(const std::string* ip) {
    using State = Connection::State;
    Connection* victim = nullptr;
    auto rank = [](const Connection& c) {
        return std::tuple(c.state == State::Answering, c.state != State::Draining, c.since);
    };
    for (const ConnectionPtr& c : connections) {
        const bool evictable = c->state != State::Streaming && c->state != State::Closed;
        if (evictable && (!ip || c->ip == *ip) && (!victim || rank(*c) < rank(*victim))) victim = c.get();
    }
    if (!victim) return false;
    const ConnectionPtr keep = victim->shared_from_this();
    if (victim->state == State::Reading) {
        victim->tell("503, closed for a new connection: it waited longest for its request");
        victim->send_now(refusal_text({503, "too many connections wait for their requests; this one waited longest"}));
    } else if (victim->state == State::Writing) {
        victim->tell("closed for a new connection: its answer waited longest to be taken");
    } else if (victim->state == State::Answering) {
        victim->tell("closed for a new connection: every other one was being answered, and its answer was asked for first");
    }
    victim->close();
    return true;
}

void HttpServer::Impl::admit(tcp::socket socket) {
    beast::error_code error;
    socket.set_option(tcp::no_delay(true), error);  // an answer's head and body go out apart
    const tcp::endpoint remote = socket.remote_endpoint(error);
    if (error) return;  // gone already
    const std::string address = remote.address().to_string();
    const std::string peer = (remote.address().is_v6() ? "[" + address + "]" : address) + ":" + std::to_string(remote.port());
    auto c = std::make_shared<Connection>(*this, std::move(socket), address, peer);
    std::optional<Refusal> refusal;
    if (per_address.count(address) && per_address[address] >= limits.max_connections_per_address && !evict(&address))
        refusal = Refusal{503, "too many connections from " + address + " (at most " +
                                   std::to_string(limits.max_connections_per_address) + "), and all are event streams"};
    else if (int(connections.size()) >= limits.max_connections && !evict(nullptr))
        refusal = Refusal{503, "too many connections (at most " + std::to_string(limits.max_connections) +
                                   "), and all are event streams"};
    if (refusal) {
        c->tell("503, " + refusal->message);
        c->send_now(refusal_text(*refusal));
        c->close();
        return;
    }
    connections.push_back(c);
    c->place = std::prev(connections.end());
    c->listed = true;
    ++per_address[address];
    c->start();
}

void HttpServer::Impl::close_all() {
    beast::error_code ignored;
    acceptor.close(ignored);
    accept_again.cancel();
    while (!connections.empty()) {
        const ConnectionPtr c = connections.front();
        c->close();
    }
    io.stop();
}

void HttpServer::Impl::broadcast(const Piece& chunk) {
    std::vector<ConnectionPtr> open(streams.begin(), streams.end());  // a failed write leaves the list
    for (const ConnectionPtr& c : open) c->push(chunk);
}

HttpServer::HttpServer(HttpLimits limits, Responder responder, int answer_threads)
    : impl_(std::make_unique<Impl>(limits, std::move(responder), answer_threads)) {}

HttpServer::~HttpServer() {
    stop();
    if (impl_->answers) impl_->answers->join();
}

asio::io_context& HttpServer::context() { return impl_->io; }

int HttpServer::bind(const std::string& host, int port) {
    const std::string where = (host.find(':') != std::string::npos ? "[" + host + "]" : host) +
                              (port > 0 ? ":" + std::to_string(port) : "");
    beast::error_code error;
    tcp::resolver resolver(impl_->io);
    const auto found = resolver.resolve(host, std::to_string(port), tcp::resolver::passive | tcp::resolver::numeric_service, error);
    if (error)
        throw HostError("cannot listen on " + where + ": not an address or a host name this machine knows: " + error.message());
    beast::error_code last;
    for (const auto& entry : found) {
        tcp::acceptor& acceptor = impl_->acceptor;
        beast::error_code ignored;
        acceptor.close(ignored);
        acceptor.open(entry.endpoint().protocol(), last);
        if (last) continue;
        // SO_REUSEADDR lets a restart take the port at once, past the last run's closing
        // connections; no SO_REUSEPORT, with which a second server would share the port.
        acceptor.set_option(tcp::acceptor::reuse_address(true), ignored);
        acceptor.bind(entry.endpoint(), last);
        if (!last) acceptor.listen(asio::socket_base::max_listen_connections, last);
        if (!last) return acceptor.local_endpoint().port();
    }
    if (last == asio::error::address_in_use)
        throw HostError("cannot listen on " + where + ": port " + std::to_string(port) +
                        " is in use by another program; give another --port, or --port 0 for any free one");
    throw HostError("cannot listen on " + where + ": " + (last ? last.message() : "the system gave no reason"));
}

void HttpServer::run() {
    impl_->answers.emplace(size_t(impl_->answer_threads));
    if (!impl_->stopping) {
        impl_->accept();
        impl_->io.run();
    }
    impl_->answers->join();  // the routes' waits end when the server stops
}

void HttpServer::stop() {
    if (impl_->stopping.exchange(true)) return;
    asio::post(impl_->io, [impl = impl_.get()] { impl->close_all(); });
}

void HttpServer::publish(const std::string& event) {
    auto chunk = std::make_shared<const std::string>(chunk_of(event));
    asio::post(impl_->io, [impl = impl_.get(), chunk = std::move(chunk)] { impl->broadcast(chunk); });
}

}  // namespace qel::host::serve
