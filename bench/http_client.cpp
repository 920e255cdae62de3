#include "bench/http_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <optional>
#include <stdexcept>

namespace qel::bench {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

}  // namespace

struct HttpClient::Impl {
    int port;
    asio::io_context io;
    std::optional<tcp::socket> socket;
    boost::beast::flat_buffer buffer;

    tcp::socket& connected() {
        if (!socket) {
            socket.emplace(io);
            socket->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
            socket->set_option(tcp::no_delay(true));
            buffer.clear();
        }
        return *socket;
    }

    HttpReply send(http::verb verb, const std::string& target, const std::string* body, const std::string& type) {
        for (int attempt = 0;; ++attempt) {
            try {
                http::request<http::string_body> request{verb, target, 11};
                request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
                if (body) {
                    request.set(http::field::content_type, type);
                    request.body() = *body;
                    request.prepare_payload();
                }
                http::write(connected(), request);
                http::response_parser<http::string_body> parser;
                parser.body_limit(1u << 30);
                http::read(*socket, buffer, parser);
                HttpReply reply{int(parser.get().result_int()), std::move(parser.get().body()), {}};
                for (const auto& field : parser.get())
                    reply.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
                if (!parser.get().keep_alive()) socket.reset();
                return reply;
            } catch (const boost::system::system_error& e) {
                socket.reset();  // a kept-alive connection the server closed: once more on a new one
                if (attempt > 0) throw std::runtime_error(target + ": " + e.what());
            }
        }
    }
};

std::string HttpReply::header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (key == name) return value;
    return {};
}

HttpClient::HttpClient(int port) : impl_(std::make_unique<Impl>()) { impl_->port = port; }
HttpClient::~HttpClient() = default;

HttpReply HttpClient::get(const std::string& target) { return impl_->send(http::verb::get, target, nullptr, ""); }

HttpReply HttpClient::post(const std::string& target, const std::string& body, const std::string& type) {
    return impl_->send(http::verb::post, target, &body, type);
}

void HttpClient::stream(const std::string& target, const std::function<bool(const char*, size_t)>& more) {
    http::request<http::empty_body> request{http::verb::get, target, 11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(impl_->port));
    tcp::socket& socket = impl_->connected();
    http::write(socket, request);
    http::response_parser<http::buffer_body> parser;
    parser.body_limit(boost::none);
    http::read_header(socket, impl_->buffer, parser);
    char piece[16384];
    boost::system::error_code error;
    while (!parser.is_done()) {
        parser.get().body().data = piece;
        parser.get().body().size = sizeof piece;
        http::read(socket, impl_->buffer, parser, error);
        if (error == http::error::need_buffer) error = {};
        if (error) break;
        const size_t got = sizeof piece - parser.get().body().size;
        if (got && !more(piece, got)) break;
    }
    impl_->socket.reset();
}

}  // namespace qel::bench
