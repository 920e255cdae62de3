// receiving_server.h - httplib's server with one reception thread in front of its workers.
//
// httplib alone gives a connection a worker thread from the moment it is accepted until it
// closes, and its read timeout counts each recv alone: a client that sends one header line
// every few seconds, or only keeps a connection open, holds a worker for as long as it
// likes, and a few dozen such clients starve everyone else. A chunked body is not held to
// the payload limit either. So here one reception thread holds every connection that is not
// being answered: it reads each request whole (the head, then the body, a chunked one
// decoded) under a deadline and the caps below, answers a request that breaks them itself,
// and only then hands the connection with the whole request to a worker, which runs
// httplib's routing on it from memory and gives the connection back for the next request.
// Connections idle between requests cost a worker nothing. Event streams (one route) have
// workers of their own, so open streams never take a worker from the page and the interface.
// It does not: speak TLS, HTTP/2 or upgrades, or take trailers (they are read and dropped).
#ifndef QEL_HOST_SERVE_RECEIVING_SERVER_H
#define QEL_HOST_SERVE_RECEIVING_SERVER_H

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace qel::host::serve {

struct ReceivedConnection;  // the reception's record of one connection

struct ReceptionLimits {
    // A request must arrive whole (head and body) within this of its first byte (408).
    std::chrono::milliseconds request_time{5000};
    // A connection that holds no request is closed after this (a new one, or kept alive).
    std::chrono::milliseconds idle_time{5000};
    // One write of an answer, and the whole answer when it is not an event stream.
    std::chrono::milliseconds write_time{5000};
    std::chrono::milliseconds answer_time{10000};
    size_t max_request_line_bytes = 8192;  // 414 beyond
    size_t max_header_line_bytes = 8192;   // 431 beyond, the line's CRLF included
    size_t max_head_bytes = 32768;         // the request line and all header lines: 431 beyond
    size_t max_headers = 100;              // 431 beyond
    size_t max_body_bytes = 4096;          // 413 beyond, chunked bodies decoded included
    size_t max_chunked_bytes = 65536;      // a chunked body as sent, its framing included: 413 beyond
    // Connections held at once from one client address, and in all. A new connection past a
    // cap closes the one that has waited longest for its request from that address (or any,
    // for the total); when none waits (all are being answered) the new one gets 503.
    int max_connections_per_address = 128;
    int max_connections = 512;
    int max_requests_per_connection = 100;
    int request_workers = 32;  // the page, the interface, frames
    int stream_workers = 33;   // requests for the stream route
};

class ReceivingServer : public httplib::Server {
public:
    // GET or HEAD of `stream_path` (as sent, before any '?') goes to the stream workers.
    ReceivingServer(ReceptionLimits limits, std::string stream_path);
    ~ReceivingServer() override;

    const ReceptionLimits& limits() const { return limits_; }
    // Before serve().
    void set_limits(const ReceptionLimits& limits);
    // After bind: httplib listens with a backlog of 5, too few for a burst of clients.
    void widen_backlog();
    // Starts the reception thread and the workers, then accepts until stop() (httplib's).
    bool serve();
    // After stop() and serve's return: closes every connection that waits for a request at
    // once, and waits for the workers to finish the answers they hold (a stream's write that
    // would block ends at once).
    void shut_down();
    // True on a thread of the stream workers: the stream route's handler refuses to stream
    // on a worker of the page's (a path spelled another way, as "/%65vents").
    static bool on_stream_worker();

private:
    struct Reception;
    bool process_and_close_socket(socket_t sock) override;
    void answer(std::unique_ptr<ReceivedConnection> connection, bool stream);

    ReceptionLimits limits_;
    std::string stream_path_;
    std::unique_ptr<Reception> reception_;
};

}  // namespace qel::host::serve

#endif
