#include "bench/feed_figures.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "bench/serve_cpu.h"  // cpu_seconds

namespace qel::bench {
namespace {

extern "C" char** environ;

struct FeedServer {
    pid_t pid = 0;
    int http_port = 0, feed_port = 0;
};

std::string read_line(int fd) {
    std::string line;
    char c = 0;
    while (read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

FeedServer start_feed_server(const std::string& gauge_host, const std::string& module_dir) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> argv = {gauge_host, "serve"};
    for (const char* name : {"Qel_Volts_Warn", "Qel_Oil_Warn", "Qel_RPM", "Qel_Oil"})
        argv.push_back(module_dir + "/" + name + ".gau");
    argv.insert(argv.end(), {"--port", "0", "--listen", "udp:127.0.0.1:0", "--columns", "t,rpm,oil_press", "--map",
                             "390=rpm", "--map", "418=oil_press:psi"});
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    FeedServer server;
    const int err = posix_spawn(&server.pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (err) throw std::runtime_error("cannot start gauge-host serve: error " + std::to_string(err));
    const std::string serving = read_line(out[0]), listening = read_line(out[0]);
    close(out[0]);
    if (serving.rfind("serving http://", 0) != 0 || listening.rfind("listening for the feed on udp:", 0) != 0)
        throw std::runtime_error("gauge-host serve --listen did not start: '" + serving + "'");
    server.http_port = std::stoi(serving.substr(serving.rfind(':') + 1));
    const std::string address = listening.substr(std::string("listening for the feed on ").size());
    server.feed_port = std::stoi(address.substr(address.rfind(':') + 1));
    return server;
}

int64_t wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

double resident_mib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
    return 0;
}

class Sender {
public:
    explicit Sender(int port) : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) throw std::runtime_error("connect failed");
    }
    ~Sender() { close(fd_); }
    void send_row(double t, double rpm, double psi) {
        char line[96];
        const int n = std::snprintf(line, sizeof line, "%.3f,%.1f,%.2f\n", t, rpm, psi);
        if (::send(fd_, line, size_t(n), 0) != n) throw std::runtime_error("send failed");
    }

private:
    int fd_;
};

// A page: the event stream (each state's rpm and time noted) and each new picture at 1x.
class Page {
public:
    explicit Page(int port) : port_(port) {
        events_ = std::thread([this] {
            httplib::Client client("127.0.0.1", port_);
            client.set_read_timeout(5);
            std::string pending;
            client.Get("/events", [&](const char* data, size_t length) {
                pending.append(data, length);
                for (size_t end; (end = pending.find("\n\n")) != std::string::npos; pending.erase(0, end + 2)) {
                    if (pending.rfind("data: ", 0) != 0) continue;
                    const auto state = nlohmann::json::parse(pending.substr(6, end - 6), nullptr, false);
                    if (state.is_discarded()) continue;
                    picture_ = state.value("picture", uint64_t(0));
                    const auto& tokens = state["tokens"];
                    if (tokens.contains("390")) {
                        std::lock_guard lock(mutex_);
                        const double rpm = tokens["390"].get<double>();
                        first_seen_.emplace(std::lround(rpm), state["time_ms"].get<int64_t>());
                    }
                }
                return !stop_;
            });
        });
        frames_ = std::thread([this] {
            httplib::Client client("127.0.0.1", port_);
            uint64_t shown = 0;
            while (!stop_) {
                const uint64_t now = picture_;
                if (now != shown) {
                    client.Get(("/frame.png?scale=1&v=" + std::to_string(now)).c_str());
                    shown = now;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~Page() {
        stop_ = true;
        events_.join();
        frames_.join();
    }
    // When the panel's state first held this rpm (ms since the epoch), if it did.
    std::optional<int64_t> seen(long rpm) {
        std::lock_guard lock(mutex_);
        auto it = first_seen_.find(rpm);
        return it == first_seen_.end() ? std::nullopt : std::optional(it->second);
    }

private:
    int port_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> picture_{0};
    std::mutex mutex_;
    std::map<long, int64_t> first_seen_;
    std::thread events_, frames_;
};

int64_t feed_rows(int port) {
    httplib::Client client("127.0.0.1", port);
    auto res = client.Get("/api/state");
    if (!res || res->status != 200) throw std::runtime_error("GET /api/state failed");
    return nlohmann::json::parse(res->body)["feed"]["rows"].get<int64_t>();
}

// Sends `rate` rows a second for `seconds`, each with a new rpm from `first_rpm`; returns
// each row's rpm and send time (ms since the epoch).
std::vector<std::pair<long, int64_t>> send_rows(Sender& sender, double rate, double seconds, long first_rpm) {
    std::vector<std::pair<long, int64_t>> sent;
    const auto start = std::chrono::steady_clock::now();
    const auto period = std::chrono::duration<double>(1 / rate);
    const long count = std::lround(rate * seconds);
    for (long i = 0; i < count; ++i) {
        std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(period * i));
        const long rpm = first_rpm + i;
        const double psi = 40 + 30 * std::sin(double(i) / rate);  // a second needle moving too
        sent.emplace_back(rpm, wall_ms());
        sender.send_row(double(i) / rate, double(rpm), psi);
    }
    return sent;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

}  // namespace

FeedFigures measure_feed(const std::string& gauge_host, const std::string& module_dir) {
    FeedServer server = start_feed_server(gauge_host, module_dir);
    FeedFigures figures{Table({"gauge-host serve --listen udp, four gauges", "measured", "target", "verdict"}), {}};
    try {
        Sender sender(server.feed_port);
        // Arrival to token, and the processor time, with a 20 Hz feed and one page.
        std::vector<double> latencies;
        double cores = 0;
        {
            Page page(server.http_port);
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const double cpu_before = cpu_seconds(server.pid);
            const auto start = std::chrono::steady_clock::now();
            const auto sent = send_rows(sender, 20, 10, 1000);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            cores = (cpu_seconds(server.pid) - cpu_before) /
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            for (const auto& [rpm, sent_ms] : sent)
                if (auto seen = page.seen(rpm)) latencies.push_back(double(*seen - sent_ms));
            if (latencies.size() < sent.size() * 9 / 10)
                throw std::runtime_error("only " + std::to_string(latencies.size()) + " of " +
                                         std::to_string(sent.size()) + " rows were seen in the panel's state");
        }
        const double p50 = percentile(latencies, 0.5), p99 = percentile(latencies, 0.99);
        figures.table.add({"datagram sent to its token in the panel's published state, p50 / p99 (20 Hz, 10 s)",
                           fixed(p50, 1) + " / " + fixed(p99, 1) + " ms", "p99 <= 56 ms", verdict(p99 <= 56)});
        figures.targets.push_back({.name = "feed: arrival to token p99, ms", .ratio = p99, .limit = 56, .at_least = false});
        figures.table.add({"processor time, 20 Hz feed, one page at 1x (10 s)", fixed(cores, 3) + " cores", "< 0.3",
                           verdict(cores < 0.3)});
        figures.targets.push_back({.name = "feed: serve cores with a 20 Hz feed and one page", .ratio = cores, .limit = 0.3,
                                   .at_least = false});
        // 200 lines a second for a minute: none lost; the memory before and after.
        const int64_t rows_before = feed_rows(server.http_port);
        const double rss_before = resident_mib(server.pid);
        const auto sent = send_rows(sender, 200, 60, 100000);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const int64_t taken = feed_rows(server.http_port) - rows_before;
        const double rss_after = resident_mib(server.pid);
        const int64_t lost = int64_t(sent.size()) - taken;
        figures.table.add({"200 lines a second for 60 s on loopback: rows taken of those sent",
                           std::to_string(taken) + " of " + std::to_string(sent.size()), "none lost",
                           verdict(lost == 0)});
        figures.targets.push_back({.name = "feed: lines lost of 12000 at 200 a second", .ratio = double(lost), .limit = 0,
                                   .at_least = false});
        figures.table.add({"resident memory before / after that minute (as many rows as 10 min at 20 Hz)",
                           fixed(rss_before, 1) + " / " + fixed(rss_after, 1) + " MiB", "after <= 1.1x before",
                           verdict(rss_after <= 1.1 * rss_before)});
        figures.targets.push_back({.name = "feed: memory after a minute at 200 lines a second, over before",
                                   .ratio = rss_after / rss_before, .limit = 1.1, .at_least = false});
    } catch (...) {
        kill(server.pid, SIGKILL);
        waitpid(server.pid, nullptr, 0);
        throw;
    }
    kill(server.pid, SIGINT);
    int status = 0;
    waitpid(server.pid, &status, 0);
    return figures;
}

}  // namespace qel::bench
