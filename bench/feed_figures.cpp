#include "bench/feed_figures.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "bench/serve_process.h"
#include "bench/startup.h"
#include "host/feed/line_protocol.h"

namespace qel::bench {
namespace {

// Uses the system clock, not the steady one, because the result is subtracted from the state's
// time_ms, which also counts from the epoch.
int64_t wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class Sender {
public:
    explicit Sender(int port) : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Connecting a datagram socket sends nothing; it just fixes the destination for the later
        // sends. A failed socket call is caught here too, since connect refuses descriptor -1.
        if (connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) throw std::runtime_error("connect failed");
    }
    ~Sender() { close(fd_); }
    void send_row(double t, double rpm, double psi) {
        char line[96];
        // The order must match the server's --columns t,rpm,oil_press. The first row of a load
        // starting at rpm 1000 reads 0.000,1000.0,40.00.
        const int n = std::snprintf(line, sizeof line, "%.3f,%.1f,%.2f\n", t, rpm, psi);
        if (::send(fd_, line, size_t(n), 0) != n) throw std::runtime_error("send failed");
    }

private:
    int fd_;
};

// When the panel's state first held each rpm (ms since the epoch), noted off a page's event stream.
class RpmSeen {
public:
    void note(const nlohmann::json& state) {
        const auto& tokens = state["tokens"];
        // States published before the first row may lack the rpm token and carry nothing to
        // record.
        if (!tokens.contains("390")) return;
        std::lock_guard lock(mutex_);
        // emplace leaves an existing entry alone, so repeated states with the same rpm keep the
        // earliest time. Rounding turns the published double back into the whole number that was
        // sent.
        first_seen_.emplace(std::lround(tokens["390"].get<double>()), state["time_ms"].get<int64_t>());
    }
    // Empty when no noted state held this rpm, as when a newer row replaced it between two states.
    std::optional<int64_t> seen(long rpm) {
        std::lock_guard lock(mutex_);
        auto it = first_seen_.find(rpm);
        return it == first_seen_.end() ? std::nullopt : std::optional(it->second);
    }

private:
    // Lets states be noted on one thread while another asks for times.
    std::mutex mutex_;
    std::map<long, int64_t> first_seen_;
};

int64_t feed_rows(const ServeProcess& server) { return server.state()["feed"]["rows"].get<int64_t>(); }

// Sends `rate` rows a second for `seconds`, each with a new rpm from `first_rpm`; returns
// each row's rpm and send time (ms since the epoch).
std::vector<std::pair<long, int64_t>> send_rows(Sender& sender, double rate, double seconds, long first_rpm) {
    std::vector<std::pair<long, int64_t>> sent;
    const auto start = std::chrono::steady_clock::now();
    const auto period = std::chrono::duration<double>(1 / rate);
    const long count = std::lround(rate * seconds);
    for (long i = 0; i < count; ++i) {
        // Deadlines are counted from the start, not from the previous row, so delays do not add
        // up: at 20 Hz row 100 is due at 5 s however late row 99 was. After a late wake, overdue
        // rows go out at once.
        std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(period * i));
        const long rpm = first_rpm + i;
        const double psi = 40 + 30 * std::sin(double(i) / rate);  // a second needle moving too
        // The time is taken before the send, so the delay includes the send itself.
        sent.emplace_back(rpm, wall_ms());
        sender.send_row(double(i) / rate, double(rpm), psi);
    }
    return sent;
}

// Nearest rank on a sorted copy; values must not be empty. With 200 values, p 0.99 gives 0.99 *
// 199 + 0.5 = 197.51, so index 197, the 198th smallest.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

}  // namespace

SectionFigures measure_feed(const std::string& gauge_host, const std::string& module_dir) {
    ServeProcess server(gauge_host, module_dir,
                        {"--listen", "udp:127.0.0.1:0", "--columns", "t,rpm,oil_press", "--map", "390=rpm", "--map",
                         "418=oil_press:psi"});
    SectionFigures figures{Table({"gauge-host serve --listen udp, four gauges", "measured", "target", "verdict"}), {}};
    Sender sender(server.feed_port());
    // Arrival to token, and the processor time, with a 20 Hz feed and one page.
    std::vector<double> latencies;
    double cores = 0;
    {
        RpmSeen rpm_seen;
        WatchingPage page(server.port(), 1, [&](const nlohmann::json& state) { rpm_seen.note(state); });
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double cpu_before = cpu_seconds(server.pid());
        const auto start = std::chrono::steady_clock::now();
        const auto sent = send_rows(sender, 20, 10, 1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cores = (cpu_seconds(server.pid()) - cpu_before) /
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (const auto& [rpm, sent_ms] : sent)
            if (auto seen = rpm_seen.seen(rpm)) latencies.push_back(double(*seen - sent_ms));
        // 18 updates a second take at most 18 of every 20 rows; a late update or two takes fewer.
        if (latencies.size() < sent.size() * 8 / 10)
            throw std::runtime_error("only " + std::to_string(latencies.size()) + " of " + std::to_string(sent.size()) +
                                     " rows were seen in the panel's state");
    }
    const double p50 = percentile(latencies, 0.5), p99 = percentile(latencies, 0.99);
    figures.table.add({"datagram sent to its token in the panel's published state, p50 / p99 (20 Hz, 10 s)",
                       fixed(p50, 1) + " / " + fixed(p99, 1) + " ms", "p99 <= 56 ms", verdict(p99 <= 56)});
    figures.targets.push_back({.name = "feed: arrival to token p99, ms", .ratio = p99, .limit = 56, .at_least = false});
    figures.table.add({"processor time, 20 Hz feed, one page at 1x (10 s)", fixed(cores, 3) + " cores", "< 0.3",
                       verdict(cores < 0.3)});
    figures.targets.push_back({.name = "feed: serve cores with a 20 Hz feed and one page", .ratio = cores, .limit = 0.3,
                               .at_least = false});
    // At 200 and 2000 lines a second most rows are overtaken before an update takes one: the
    // delay is that of each row a state holds, and none may be lost on the way in.
    for (const double rate : {200.0, 2000.0}) {
        RpmSeen rpm_seen;
        WatchingPage page(server.port(), 1, [&](const nlohmann::json& state) { rpm_seen.note(state); });
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const int64_t rows_before = feed_rows(server);
        const long first = 10000 + long(rate) * 100;
        const auto sent = send_rows(sender, rate, 5, first);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const int64_t lost = int64_t(sent.size()) - (feed_rows(server) - rows_before);
        std::vector<double> delays;
        for (const auto& [rpm, sent_ms] : sent)
            if (auto seen = rpm_seen.seen(rpm)) delays.push_back(double(*seen - sent_ms));
        if (delays.size() < 5 * 18 * 8 / 10)
            throw std::runtime_error("only " + std::to_string(delays.size()) + " states held a row of the " +
                                     std::to_string(long(rate)) + " a second");
        const double high = percentile(delays, 0.99);
        const std::string at = std::to_string(long(rate)) + " lines a second";
        figures.table.add({"line sent to its token in the panel's published state, p50 / p99 of the rows the states "
                           "held, and rows lost (" + at + ", 5 s)",
                           fixed(percentile(delays, 0.5), 1) + " / " + fixed(high, 1) + " ms, " + std::to_string(lost) +
                               " of " + std::to_string(sent.size()) + " lost",
                           "p99 <= 56 ms, none lost", verdict(high <= 56 && lost == 0)});
        figures.targets.push_back({.name = "feed: arrival to token p99 at " + at + ", ms", .ratio = high, .limit = 56,
                                   .at_least = false});
        figures.targets.push_back({.name = "feed: lines lost at " + at, .ratio = double(lost), .limit = 0,
                                   .at_least = false});
    }
    // 200 lines a second for a minute: none lost; the memory before and after.
    const int64_t rows_before = feed_rows(server);
    const double rss_before = resident_mib(server.pid());
    const auto sent = send_rows(sender, 200, 60, 100000);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int64_t taken = feed_rows(server) - rows_before;
    const double rss_after = resident_mib(server.pid());
    const int64_t lost = int64_t(sent.size()) - taken;
    figures.table.add({"200 lines a second for 60 s on loopback: rows taken of those sent",
                       std::to_string(taken) + " of " + std::to_string(sent.size()), "none lost", verdict(lost == 0)});
    figures.targets.push_back({.name = "feed: lines lost of 12000 at 200 a second", .ratio = double(lost), .limit = 0,
                               .at_least = false});
    // Then the rest of an hour's rows at 20 Hz (72000 in all), over more than the two
    // minutes anything kept by time covers: the memory must stay where the minute left it.
    send_rows(sender, 400, 150, 200000);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int64_t hour_rows = feed_rows(server) - rows_before;
    const double rss_hour = resident_mib(server.pid());
    figures.table.add({"resident memory before / after that minute (the rows of 10 min at 20 Hz) / after " +
                           std::to_string(hour_rows) + " rows (an hour at 20 Hz; the rest at 400 a second for 150 s)",
                       fixed(rss_before, 1) + " / " + fixed(rss_after, 1) + " / " + fixed(rss_hour, 1) + " MiB",
                       "each <= 1.1x before", verdict(std::max(rss_after, rss_hour) <= 1.1 * rss_before)});
    figures.targets.push_back({.name = "feed: memory after an hour's rows, over before",
                               .ratio = std::max(rss_after, rss_hour) / rss_before, .limit = 1.1, .at_least = false});
    server.stop();
    return figures;
}

}  // namespace qel::bench

namespace qel::bench {

SectionFigures measure_protocol_reading(int runs) {
    // As many chunks as the largest file taken holds: about 30,000 of 35 bytes each.
    std::string text = "<PropertyList><generic><output>\n";
    int chunks = 0;
    for (; text.size() + 100 < host::kMaxProtocolFileBytes; ++chunks)
        text += "<chunk><name>c" + std::to_string(chunks) + "</name></chunk>\n";
    text += "</output></generic></PropertyList>\n";
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const host::LineProtocol p = host::line_protocol_from_text("bench.xml", text);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (p.columns.size() != size_t(chunks)) throw std::runtime_error("the protocol file's chunks were not all read");
    }
    const double median_ms = median(ms);
    SectionFigures figures{Table({"a protocol file at the 1 MiB limit", "runs", "median ms", "target", "verdict"}), {}};
    figures.table.add({std::to_string(chunks) + " chunks", std::to_string(runs), fixed(median_ms, 1), "<= 100",
                       verdict(median_ms <= 100)});
    figures.targets.push_back({.name = "feed: a 1 MiB protocol file read, ms", .ratio = median_ms, .limit = 100, .at_least = false});
    return figures;
}

}  // namespace qel::bench
