#include "host/serve/request_reader.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <cctype>

#include "host/base/printable_text.h"

namespace qel::host::serve {
namespace {

namespace http = boost::beast::http;

std::string_view sv(boost::beast::string_view text) { return {text.data(), text.size()}; }

std::string bytes(size_t n) { return std::to_string(n) + " bytes"; }

// "HTTP/2.0": a version of HTTP this server does not speak, as against no version at all.
bool other_http_version(std::string_view pending) {
    const std::string_view line = pending.substr(0, pending.find("\r\n"));
    const size_t space = line.rfind(' ');
    if (space == std::string_view::npos) return false;
    const std::string_view v = line.substr(space + 1);
    return v.size() == 8 && v.substr(0, 5) == "HTTP/" && std::isdigit(static_cast<unsigned char>(v[5])) && v[6] == '.' &&
           std::isdigit(static_cast<unsigned char>(v[7]));
}

}  // namespace

RequestReader::Step RequestReader::refuse(int status, std::string message) {
    refused_ = true;
    refusal_ = Refusal{status, std::move(message)};
    pending_.clear();
    parser_.reset();
    return Step::Refused;
}

bool RequestReader::continue_wanted() {
    const bool wanted = continue_;
    continue_ = false;
    return wanted;
}

RequestReader::Step RequestReader::take(std::string_view bytes) {
    if (refused_) return Step::Refused;
    pending_.append(bytes);
    return advance();
}

// The request line as the parser took it: method, target, two spaces, HTTP/1.1 and CRLF.
size_t RequestReader::request_line_bytes() const {
    const auto& head = parser_->get();
    return head.method_string().size() + head.target().size() + 12;
}

// The rules past the parser's, once the head is read.
std::optional<Refusal> RequestReader::check_head() {
    const auto& head = parser_->get();
    if (head_bytes_ > limits_.max_head_bytes)
        return Refusal{431, "the request's head is longer than " + bytes(limits_.max_head_bytes)};
    if (request_line_bytes() > limits_.max_request_line_bytes)
        return Refusal{414, "the request line is longer than " + bytes(limits_.max_request_line_bytes)};
    if (head.version() != 10 && head.version() != 11)
        return Refusal{505, "the request's version HTTP/" + std::to_string(head.version() / 10) + "." +
                                std::to_string(head.version() % 10) + " is not HTTP/1.1 or HTTP/1.0"};
    size_t count = 0;
    for (const auto& field : head) {
        if (++count > limits_.max_headers)
            return Refusal{431, "the request holds more than " + std::to_string(limits_.max_headers) + " header lines"};
        if (field.name_string().size() + field.value().size() + 4 > limits_.max_header_line_bytes)
            return Refusal{431, "a header line is longer than " + bytes(limits_.max_header_line_bytes)};
    }
    if (head.count(http::field::host) > 1) return Refusal{400, "the request gives two Host headers"};
    if (const auto coding = head.find(http::field::transfer_encoding); coding != head.end()) {
        if (head.count(http::field::transfer_encoding) > 1 || !same_nocase(sv(coding->value()), "chunked"))
            return Refusal{501, "the transfer coding " +
                                    quoted_excerpt(sv(head[http::field::transfer_encoding])) +
                                    " is not taken; send chunked or a Content-Length"};
    }
    for (const auto& field : head) {
        // A compressed body would be inflated past the body limit after it was checked.
        if (field.name() == http::field::content_encoding && !same_nocase(sv(field.value()), "identity"))
            return Refusal{415, "a request body must not be compressed (Content-Encoding " +
                                    quoted_excerpt(sv(field.value())) + ")"};
        if (field.name() == http::field::expect) {
            if (!same_nocase(sv(field.value()), "100-continue"))
                return Refusal{417, "the expectation " + quoted_excerpt(sv(field.value())) +
                                        " cannot be met (only 100-continue)"};
            continue_ = head.version() == 11;
        }
    }
    return std::nullopt;
}

RequestReader::Step RequestReader::advance() {
    if (refused_) return Step::Refused;
    if (!parser_) {
        // Empty lines before a request are skipped (a client may send one after a body).
        size_t skip = 0;
        while (pending_.compare(skip, 2, "\r\n") == 0) skip += 2;
        pending_.erase(0, skip);
        if (pending_.empty()) return Step::More;
        parser_.emplace();
        parser_->header_limit(std::uint32_t(limits_.max_head_bytes));
        parser_->body_limit(limits_.max_body_bytes);
        parser_->eager(false);
        consumed_ = head_bytes_ = 0;
        continue_ = false;
    }
    boost::beast::error_code error;
    auto put = [&] {
        const size_t n = parser_->put(boost::asio::buffer(pending_.data(), pending_.size()), error);
        pending_.erase(0, n);
        consumed_ += n;
        return n;
    };
    if (!parser_->is_header_done()) {
        const bool line_read = consumed_ > 0;  // the parser takes the request line as soon as it is whole
        put();
        if (error == http::error::need_more) {
            if (!line_read && pending_.find("\r\n") == std::string::npos && pending_.size() + 2 > limits_.max_request_line_bytes)
                return refuse(414, "the request line is longer than " + bytes(limits_.max_request_line_bytes));
            if (consumed_ > 0 && request_line_bytes() > limits_.max_request_line_bytes)  // no waiting for the rest of the head
                return refuse(414, "the request line is longer than " + bytes(limits_.max_request_line_bytes));
            if (consumed_ + pending_.size() > limits_.max_head_bytes)
                return refuse(431, "the request's head is longer than " + bytes(limits_.max_head_bytes));
            return Step::More;
        }
        if (error == http::error::header_limit) {
            const size_t line_end = std::min(pending_.find("\r\n"), pending_.size());
            if (!line_read && line_end + 2 > limits_.max_request_line_bytes)
                return refuse(414, "the request line is longer than " + bytes(limits_.max_request_line_bytes));
            return refuse(431, "the request's head is longer than " + bytes(limits_.max_head_bytes));
        }
        if (error == http::error::body_limit) return refuse(413, "the body is larger than " + bytes(limits_.max_body_bytes));
        if (error == http::error::bad_version && !line_read && other_http_version(pending_))
            return refuse(505, "the request's version is not HTTP/1.1 or HTTP/1.0");
        if (error) {
            const std::string excerpt = pending_.substr(0, pending_.find_first_of("\r\n"));
            return refuse(400, "the request cannot be read (" + error.message() + ") at " + quoted_excerpt(excerpt) +
                                   "; every line must end in CRLF");
        }
        head_bytes_ = consumed_;
        if (auto refusal = check_head()) return refuse(refusal->status, std::move(refusal->message));
        parser_->eager(true);
    }
    while (!parser_->is_done()) {
        if (pending_.empty()) break;
        if (put() == 0 || error) break;
    }
    if (error == http::error::body_limit) return refuse(413, "the body is larger than " + bytes(limits_.max_body_bytes));
    if (error && error != http::error::need_more)
        return refuse(400, "the body cannot be read (" + error.message() + ")");
    // A chunked body's framing as sent, what is still to be parsed of it included.
    const size_t sent = consumed_ - head_bytes_ + (parser_->is_done() ? 0 : pending_.size());
    if (parser_->chunked() && sent > limits_.max_chunked_bytes)
        return refuse(413, "the chunked body takes more than " + bytes(limits_.max_chunked_bytes) +
                               " to send (the body is limited to " + bytes(limits_.max_body_bytes) + ")");
    if (!parser_->is_done()) return Step::More;
    continue_ = false;
    auto message = parser_->release();
    request_ = HttpRequest{};
    request_.method = sv(message.method_string());
    request_.target = sv(message.target());
    request_.version = int(message.version());
    request_.keep_alive = message.keep_alive();
    for (const auto& field : message) request_.headers.emplace_back(sv(field.name_string()), sv(field.value()));
    request_.body = std::move(message.body());
    decode_target(request_);
    parser_.reset();
    return Step::Whole;
}

}  // namespace qel::host::serve
