// http_limits.h - the one table of limits serve's HTTP is held to, with the answer to each.
//
// The figures are the README's ("The live page": the limits paragraph); a limit's message
// prints its figure. Deadlines count from the request's first byte, from the start of an
// answer, or from when a connection fell idle.
#ifndef QEL_HOST_SERVE_HTTP_LIMITS_H
#define QEL_HOST_SERVE_HTTP_LIMITS_H

#include <chrono>
#include <cstddef>

namespace qel::host::serve {

struct HttpLimits {
    // A request must arrive whole (head and body) within this of its first byte (408).
    std::chrono::milliseconds request_time{5000};
    // A connection that holds no request is closed after this (a new one, or kept alive), and
    // a WebSocket whose client sent nothing for this long, though pinged halfway.
    std::chrono::milliseconds idle_time{5000};
    // Each write of an answer or an event, and the whole answer when it is not a stream.
    std::chrono::milliseconds write_time{5000};
    std::chrono::milliseconds answer_time{10000};
    size_t max_request_line_bytes = 8192;  // 414 beyond, its CRLF included
    size_t max_header_line_bytes = 8192;   // 431 beyond, the line's CRLF included
    size_t max_head_bytes = 32768;         // the request line and all header lines, the blank line included: 431 beyond
    size_t max_headers = 100;              // 431 beyond
    size_t max_body_bytes = 4096;          // 413 beyond, chunked bodies decoded included
    size_t max_chunked_bytes = 65536;      // a chunked body as sent, its framing included: 413 beyond
    // Connections held at once from one client address, and in all. A new connection past a
    // cap closes the one of that address (or any, for the total) that has waited longest for
    // its request or for its answer to be taken, else the one whose answer was asked for
    // first; only when all stream (event streams, WebSockets) does the new one get 503.
    int max_connections_per_address = 128;
    int max_connections = 512;
    int max_requests_per_connection = 100;
    int max_event_streams = 32;  // 503 beyond
    int max_push_streams = 32;   // WebSockets, apart from the event streams: 503 beyond
    // Messages queued on a WebSocket past the one being written, and their bytes: one more
    // closes it (a page that fell this far behind opens another, and gets the whole picture).
    size_t max_push_queue = 32;
    size_t max_push_queue_bytes = 64 << 20;
};

}  // namespace qel::host::serve

#endif
