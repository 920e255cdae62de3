// http_server.h - serve's HTTP/1.1 on Boost.Beast over one Asio io_context.
//
// One thread (the caller of run()) carries the listener, every connection and every event
// stream; the routes run on a few answer threads beside it, since a route may wait for a
// frame or encode one, and hand their answer back to the loop to be written. A connection
// reads one request (request_reader.h), is answered, writes the answer, then reads the next:
// one answer at a time is all it holds, so a client that never reads holds only its own
// connection and buffers. Deadlines (http_limits.h) are the stream's own: idle, the request
// from its first byte (408), each write and the whole answer. Past a connection cap, the
// one that has waited longest for its request or for its answer to be taken is closed for
// the new one. Every error that ends a connection is told once on standard error with the
// client's address, the route and the reason, and ends that connection only.
// A route may make its connection a WebSocket (HttpAnswer::push_stream): Beast's own
// handshake and framing on the same loop, the messages queued per socket (at most
// max_push_queue waiting), each written within the write deadline, or the socket is closed;
// one whose client answers no ping within the idle time is closed too.
// It does not: speak TLS or HTTP/2, or honour Range (a whole answer, 200).
#ifndef QEL_HOST_SERVE_HTTP_SERVER_H
#define QEL_HOST_SERVE_HTTP_SERVER_H

#include <boost/asio/io_context.hpp>

#include <functional>
#include <memory>
#include <string>

#include "host/serve/http_limits.h"
#include "host/serve/http_message.h"

namespace qel::host::serve {

class HttpServer {
public:
    // Called on an answer thread, several at once: it must be safe so. An answer with
    // event_stream set makes the connection an event stream (503 past the cap).
    using Responder = std::function<HttpAnswer(const HttpRequest&)>;
    HttpServer(HttpLimits limits, Responder responder, int answer_threads = 4);
    ~HttpServer();

    // Listens on host:port (0: any free port); returns the port. Throws HostError saying why not.
    int bind(const std::string& host, int port);
    // Serves on the calling thread until stop(); returns once every answer thread has ended.
    void run();
    // From any thread, before or while run() runs: closes every connection at once.
    void stop();
    // Every open event stream's next event (whole "data: ...\n\n" text); a stream still
    // writing one gets only the latest after it. From any thread.
    void publish(const std::string& event);
    // The loop, for other sockets that should run on it.
    boost::asio::io_context& context();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qel::host::serve

#endif
