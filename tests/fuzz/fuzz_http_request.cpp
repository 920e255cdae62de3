// Fuzz target: serve's request path, as a connection's bytes reach it: Beast's parser under
// serve's limits, then for each request read the gate, the route table and the route's own
// reading of its query and JSON body, on a live server of one gauge (its updates and
// drawing running, no socket). Input: the bytes one client sends on one connection (the
// server's port is 0 here: "Host: 127.0.0.1:0" is its own). Every request read is answered
// with a status a route gives, an error with a JSON body {"error": TEXT}; a refusal has a
// status and a message and ends the connection's bytes.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/panel/side_by_side.h"
#include "host/serve/http_limits.h"
#include "host/serve/live_panel.h"
#include "host/serve/live_server.h"
#include "host/serve/request_reader.h"

using namespace qel::host;

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

serve::LiveServer& server() {
    static serve::LiveServer* live = [] {
        Panel panel = side_by_side_panel({std::string(QEL_MODULE_DIR) + "/Qel_RPM.gau"}, SideBySide{});
        auto live_panel = std::make_unique<serve::LivePanel>(std::move(panel), 0x202020);
        auto* s = new serve::LiveServer(std::move(live_panel), serve::ServeOptions{.port = 0});
        s->start();
        return s;  // kept for the whole run, its threads with it
    }();
    return *live;
}

constexpr int kMostRequests = 16;  // of one input, so that one input stays quick

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    serve::LiveServer& live = server();
    const serve::HttpLimits limits;
    serve::RequestReader reader(limits);
    auto step = reader.take(std::string_view(reinterpret_cast<const char*>(data), size));
    for (int answered = 0; step == serve::RequestReader::Step::Whole && answered < kMostRequests; ++answered) {
        const serve::HttpRequest request = reader.request();
        check(request.body.size() <= limits.max_body_bytes);
        const serve::HttpAnswer answer = live.respond(request);
        check(answer.status >= 200 && answer.status < 600);
        if (answer.status >= 400) {
            check(answer.body && answer.content_type == "application/json");
            const auto body = nlohmann::json::parse(*answer.body, nullptr, false);
            check(body.is_object() && body.contains("error") && body["error"].is_string());
        }
        step = reader.advance();
    }
    if (step == serve::RequestReader::Step::Refused)
        check(reader.refusal().status >= 400 && reader.refusal().status < 600 && !reader.refusal().message.empty());
    return 0;
}
