// http_client.h - the figures program's HTTP client for a serve on loopback (Beast, blocking):
// requests on one kept-alive connection, and an event stream read as it comes.
#ifndef QEL_BENCH_HTTP_CLIENT_H
#define QEL_BENCH_HTTP_CLIENT_H

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qel::bench {

struct HttpReply {
    int status = 0;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string header(const std::string& name) const;  // empty when absent
};

class HttpClient {
public:
    explicit HttpClient(int port);
    ~HttpClient();
    // Connects (again) when needed; throws std::runtime_error when no answer comes.
    HttpReply get(const std::string& target);
    HttpReply post(const std::string& target, const std::string& body, const std::string& type = "application/json");
    // GET of an event stream: each piece of its body as it comes, until `more` returns false
    // or the stream ends.
    void stream(const std::string& target, const std::function<bool(const char*, size_t)>& more);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qel::bench

#endif
