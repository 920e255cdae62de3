// request_reader.h - requests cut out of a connection's bytes by Beast's parser, held to
// the limits of http_limits.h; no socket, so the fuzz target and the server read alike.
//
// Bytes go in as they come; out come whole requests, in turn, or the one refusal that ends
// the connection (status and message). Beyond the parser's own rules (CRLF line ends, a
// bare LF is refused at once; one Content-Length; no Content-Length beside
// Transfer-Encoding): one Host header, HTTP/1.0 or 1.1 (505 for another version), no
// transfer coding but chunked (501), no compressed body (415), no expectation but
// 100-continue (417). Empty lines before a request are skipped; trailers are dropped.
#ifndef QEL_HOST_SERVE_REQUEST_READER_H
#define QEL_HOST_SERVE_REQUEST_READER_H

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "host/serve/http_limits.h"
#include "host/serve/http_message.h"

namespace qel::host::serve {

struct Refusal {
    int status = 400;
    std::string message;
};

class RequestReader {
public:
    explicit RequestReader(const HttpLimits& limits) : limits_(limits) {}

    enum class Step { More, Whole, Refused };
    // Takes the bytes that came and reads on; Whole: request() holds the next request (the
    // bytes after it stay for the one after); Refused: refusal() says why, and nothing more
    // is read.
    Step take(std::string_view bytes);
    // Reads on in the bytes already taken (after a request was taken out).
    Step advance();
    HttpRequest request() { return std::move(request_); }
    const Refusal& refusal() const { return refusal_; }
    // A head asked for 100-continue and its body has not all come: true once for it.
    bool continue_wanted();
    // Any byte of a request after the last one was taken.
    bool started() const { return !pending_.empty() || parser_.has_value(); }

private:
    Step refuse(int status, std::string message);
    std::optional<Refusal> check_head();
    size_t request_line_bytes() const;

    const HttpLimits& limits_;
    std::string pending_;  // taken and not yet parsed
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
    size_t consumed_ = 0;    // bytes of this request the parser took
    size_t head_bytes_ = 0;  // of them, the head's
    bool continue_ = false;
    bool refused_ = false;
    HttpRequest request_;
    Refusal refusal_;
};

}  // namespace qel::host::serve

#endif
