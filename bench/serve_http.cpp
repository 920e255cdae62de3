#include "bench/serve_http.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bench/http_client.h"
#include "bench/serve_process.h"

namespace qel::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kKeptAlive = 100;
constexpr int kRequestsEach = 20;
constexpr int kSlowClients = 70, kHalfSent = 400;
constexpr double kPageSeconds = 10;

int threads_of(pid_t pid) {
    int count = 0;
    if (DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        closedir(dir);
    }
    return count;
}

// A raw connection that sends what it is given and never reads.
int raw_connection(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) close(fd);
        throw std::runtime_error("cannot connect to serve");
    }
    return fd;
}

void send_text(int fd, const std::string& text) { (void)!::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

struct Figures {
    int idle_threads = 0, busy_threads = 0;
    int requests = 0, failed = 0;
    double slowest_ms = 0;
    double page_cores = 0;
};

// With kKeptAlive clients each holding a kept-alive connection: the server's threads, then
// kRequestsEach requests from each at once, and how many failed.
void kept_alive_clients(const ServeProcess& server, Figures& out) {
    std::vector<std::unique_ptr<HttpClient>> clients;
    for (int i = 0; i < kKeptAlive; ++i) {
        clients.push_back(std::make_unique<HttpClient>(server.port()));
        if (clients.back()->get("/api/state").status != 200) ++out.failed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    out.busy_threads = threads_of(server.pid());
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kKeptAlive; ++i)
        threads.emplace_back([&, i] {
            for (int n = 0; n < kRequestsEach; ++n) {
                const char* path = n % 5 == 4 ? "/frame.png?scale=2" : n % 5 == 3 ? "/api/description" : "/api/state";
                try {
                    if (clients[size_t(i)]->get(path).status != 200) ++failed;
                } catch (const std::exception&) {
                    ++failed;
                }
            }
        });
    for (std::thread& t : threads) t.join();
    out.requests = kKeptAlive * (kRequestsEach + 1);
    out.failed += failed;
}

// A normal client's slowest request (a new connection each, as a page's fetch may be)
// beside kSlowClients that send a header line every half second and kHalfSent requests
// that never end their heads.
double slowest_beside_slow_clients(const ServeProcess& server) {
    const std::string head = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
    std::vector<int> held;
    double slowest = 0;
    auto served = [&] {
        for (const char* path : {"/", "/api/state", "/frame.png"}) {
            const auto start = Clock::now();
            const HttpReply reply = HttpClient(server.port()).get(path);
            if (reply.status != 200) throw std::runtime_error(std::string("GET ") + path + " beside slow clients failed");
            slowest = std::max(slowest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    };
    for (int i = 0; i < kSlowClients; ++i) {
        held.push_back(raw_connection(server.port()));
        send_text(held.back(), head);
    }
    for (int round = 0; round < 5; ++round) {
        served();
        for (int i = 0; i < kSlowClients; ++i) send_text(held[size_t(i)], "X-Slow: 1\r\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    for (int i = 0; i < kHalfSent; ++i) {
        held.push_back(raw_connection(server.port()));
        send_text(held.back(), head);
    }
    served();
    for (int fd : held) close(fd);
    return slowest;
}

// How a page of that gauge-host takes its pictures: pushed down its WebSocket (/pictures, this
// tree's page), or fetched as the boxes changed since the picture it shows (40bb456's page,
// from /frame.png?since=, each after the state names a new picture).
enum class PageWay { Pushed, Fetched };

// The server's cores over kPageSeconds with one page at 4x, needles moving, that reads the
// event stream and takes its pictures the way its own page does.
double one_page_at_4x(const ServeProcess& server, PageWay way) {
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> picture{0};
    std::thread events([&] {
        HttpClient client(server.port());
        std::string pending;
        client.stream("/events", [&](const char* data, size_t length) {
            pending.append(data, length);
            for (size_t end; (end = pending.find("\n\n")) != std::string::npos; pending.erase(0, end + 2)) {
                const size_t at = pending.find("\"picture\":");
                if (at < end) picture = std::strtoull(pending.c_str() + at + 10, nullptr, 10);
            }
            return !stop;
        });
    });
    std::optional<PictureReader> pushed;
    if (way == PageWay::Pushed) pushed.emplace(server.port(), 4);
    std::thread frames([&] {
        if (way != PageWay::Fetched) return;
        HttpClient client(server.port());
        uint64_t shown = 0;
        bool whole = true;
        while (!stop) {
            const uint64_t now = picture;
            if (now != shown) {
                const std::string since = whole ? "" : "&since=" + std::to_string(shown);
                const HttpReply reply = client.get("/frame.png?scale=4&v=" + std::to_string(now) + since);
                if (reply.status == 200 || reply.status == 204) {
                    const std::string number = reply.header("X-Picture");
                    if (!number.empty()) shown = std::stoull(number);
                    whole = false;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double cpu_before = cpu_seconds(server.pid());
    const auto start = Clock::now();
    for (int swing = 0; Clock::now() - start < std::chrono::duration<double>(kPageSeconds); ++swing) {
        const int rpm = swing % 2 ? 0 : 3000;
        server.post("/api/tokens", {{"390", rpm}, {"418", rpm * 4}});
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    }
    const double cores =
        (cpu_seconds(server.pid()) - cpu_before) / std::chrono::duration<double>(Clock::now() - start).count();
    stop = true;
    events.join();
    frames.join();
    if (pushed && pushed->messages() < 2 * int(kPageSeconds))
        throw std::runtime_error("the page's picture socket got only " + std::to_string(pushed->messages()) +
                                 " pictures in " + fixed(kPageSeconds, 0) + " s of swinging needles");
    return cores;
}

Figures measured(const std::string& gauge_host, const std::string& module_dir, PageWay way) {
    Figures out;
    {
        ServeProcess server(gauge_host, module_dir);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        out.idle_threads = threads_of(server.pid());
        kept_alive_clients(server, out);
        server.stop();
    }
    {
        ServeProcess server(gauge_host, module_dir);
        out.slowest_ms = slowest_beside_slow_clients(server);
        server.stop();
    }
    {
        ServeProcess server(gauge_host, module_dir);
        out.page_cores = one_page_at_4x(server, way);
        server.stop();
    }
    return out;
}

}  // namespace

SectionFigures measure_serve_http(const std::string& gauge_host, const std::string& baseline_host,
                                  const std::string& module_dir) {
    const Figures now = measured(gauge_host, module_dir, PageWay::Pushed);
    std::optional<Figures> before;
    if (!baseline_host.empty()) before = measured(baseline_host, module_dir, PageWay::Fetched);
    auto then = [&](auto field, int decimals) { return before ? fixed(double((*before).*field), decimals) : std::string(); };
    SectionFigures figures{Table({"gauge-host serve, four gauges", "this tree", "40bb456", "target", "verdict"}), {}};
    const int most_threads = std::max(now.idle_threads, now.busy_threads);
    figures.table.add({"threads at idle", fixed(now.idle_threads, 0), then(&Figures::idle_threads, 0), "<= 8",
                       verdict(now.idle_threads <= 8)});
    figures.table.add({"threads with " + std::to_string(kKeptAlive) + " kept-alive clients", fixed(now.busy_threads, 0),
                       then(&Figures::busy_threads, 0), "<= 8", verdict(now.busy_threads <= 8)});
    figures.table.add({std::to_string(kKeptAlive) + " clients' requests at once, failed of " + std::to_string(now.requests),
                       fixed(now.failed, 0), then(&Figures::failed, 0), "0", verdict(now.failed == 0)});
    figures.table.add({"a normal client's slowest request beside " + std::to_string(kSlowClients) + " slow clients and " +
                           std::to_string(kHalfSent) + " half-sent requests, ms",
                       fixed(now.slowest_ms, 1), then(&Figures::slowest_ms, 1), "<= 50", verdict(now.slowest_ms <= 50)});
    figures.table.add({"processor time with one page at 4x as its page takes the pictures (this tree: pushed down "
                       "/pictures; 40bb456: each one's changed boxes fetched as a PNG), needles swinging, cores",
                       fixed(now.page_cores, 3), then(&Figures::page_cores, 3), "<= 0.1", verdict(now.page_cores <= 0.1)});
    figures.targets.push_back({.name = "serve: threads, idle or with 100 kept-alive clients", .ratio = double(most_threads),
                               .limit = 8, .at_least = false});
    figures.targets.push_back({.name = "serve: requests failed of 100 clients at once", .ratio = double(now.failed),
                               .limit = 0, .at_least = false});
    figures.targets.push_back({.name = "serve: a normal client's slowest request beside slow ones, ms",
                               .ratio = now.slowest_ms, .limit = 50, .at_least = false});
    figures.targets.push_back({.name = "serve: cores with one page at 4x", .ratio = now.page_cores, .limit = 0.1,
                               .at_least = false});
    return figures;
}

}  // namespace qel::bench
