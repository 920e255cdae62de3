// http_message.h - a request as the routes read it and the answer they give, apart from
// any socket: the reader (request_reader.h) makes the one, the server (http_server.h)
// writes the other, and the routes between them see neither.
//
// A request's path and parameters are percent-decoded ('+' in the query is a space); the
// target keeps its bytes as sent. Header names compare case-insensitively.
#ifndef QEL_HOST_SERVE_HTTP_MESSAGE_H
#define QEL_HOST_SERVE_HTTP_MESSAGE_H

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel::host::serve {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method;  // as sent: "GET", "POST", ...
    std::string target;  // as sent: "/frame.png?scale=2"
    std::string path;    // the target before any '?', decoded
    HeaderList params;   // the query, decoded, in order
    HeaderList headers;  // in order, values without surrounding blanks
    std::string body;    // decoded when it came chunked
    int version = 11;    // 10 or 11
    bool keep_alive = true;

    // The first header of that name, case-insensitively.
    const std::string* header(std::string_view name) const;
    size_t header_count(std::string_view name) const;
    // The first parameter of that name.
    const std::string* param(std::string_view name) const;
    // "GET /api/state" for messages, the target quoted and cut short.
    std::string route_text() const;
};

// Fills path and params from target.
void decode_target(HttpRequest& request);
// %XX decoded (a malformed escape is kept as sent); with `plus_is_space`, '+' too.
std::string percent_decoded(std::string_view text, bool plus_is_space);

// A WebSocket the server holds open to a client, to push binary messages down: each is
// queued and written in turn; a stream that falls too far behind or cannot take a message
// within the write deadline is closed.
class PushStream {
public:
    virtual ~PushStream() = default;
    // Queues a message, from any thread; false once the stream has closed (for good).
    virtual bool send(std::shared_ptr<const std::string> message) = 0;
    virtual bool open() const = 0;
};

struct HttpAnswer {
    int status = 200;
    std::string content_type;  // none when empty
    HeaderList headers;        // beyond Content-Type, Content-Length and Connection
    std::shared_ptr<const std::string> body;  // shared, so a large picture is sent uncopied
    bool event_stream = false;  // the connection becomes an event stream after this head
    // Set: the request must be a WebSocket upgrade (426 otherwise), and once the socket is
    // open this is called with it, off the server's loop.
    std::function<void(std::shared_ptr<PushStream>)> push_stream;
};

// An answer with a JSON body, and the JSON error every refusal answers: {"error": MESSAGE}
// with the message's outside text escaped.
HttpAnswer json_answer(int status, std::string json);
HttpAnswer error_answer(int status, const std::string& message);
bool same_nocase(std::string_view a, std::string_view b);

}  // namespace qel::host::serve

#endif
