#include "bench/serve_cpu.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>


#include "bench/http_client.h"
#include "bench/serve_process.h"

namespace qel::bench {
namespace {

constexpr int kPages = 4;
constexpr double kSeconds = 10;

// Cores the server used over kSeconds with kPages clients watching.
double watched_cores(const ServeProcess& server, bool moving) {
    std::vector<std::unique_ptr<WatchingPage>> pages;
    for (int i = 0; i < kPages; ++i) pages.push_back(std::make_unique<WatchingPage>(server.port(), 1));
    // Connecting and the first frames happen before the first reading, so they do not count
    // towards the cores.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double cpu_before = cpu_seconds(server.pid());
    const auto start = std::chrono::steady_clock::now();
    int swing = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(kSeconds)) {
        if (moving) {
            // Even turns post 3000 and odd turns 0, so 390 goes 3000, 0, 3000 and 418 goes 12000,
            // 0, 12000.
            const int rpm = (swing++ % 2) ? 0 : 3000;
            server.post("/api/tokens", {{"390", rpm}, {"418", rpm * 4}});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    }
    // Divides by the time that really passed: the clock is checked once per 1.2 s sleep, so the
    // loop runs about 10.8 s, not 10. 5.4 s of processor time would then be 0.5 cores.
    return (cpu_seconds(server.pid()) - cpu_before) /
           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes the upper middle value of an even count: the 7th smallest of 12, the 26th of 50. The list
// must not be empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

SectionFigures measure_serve_cpu(const std::string& gauge_host, const std::string& module_dir) {
    ServeProcess server(gauge_host, module_dir);
    SectionFigures figures{Table({"gauge-host serve, four gauges, four pages at 1x", "seconds", "cores", "target", "verdict"}),
                         {}};
    // The run at rest comes first, before any token has been posted to this server.
    const double still = watched_cores(server, false), moving = watched_cores(server, true);
    figures.table.add({"needles at rest", fixed(kSeconds, 0), fixed(still, 3), "", ""});
    figures.table.add({"needles moving (390 and 418 swing every 1.2 s)", fixed(kSeconds, 0), fixed(moving, 3), "< 1",
                       verdict(moving < 1)});
    figures.targets.push_back({.name = "serve with four pages, needles moving: cores", .ratio = moving, .limit = 1,
                               .at_least = false});
    server.stop();
    return figures;
}

SectionFigures measure_serve_memory(const std::string& gauge_host, const std::string& module_dir) {
    constexpr int kLoadPages = 20;
    ServeProcess server(gauge_host, module_dir);
    std::vector<std::unique_ptr<WatchingPage>> pages;
    // The shift gives 1, 2, 4 by turns: seven pages at 1x, seven at 2x and six at 4x.
    for (int i = 0; i < kLoadPages; ++i) pages.push_back(std::make_unique<WatchingPage>(server.port(), 1 << (i % 3)));
    std::atomic<bool> stop{false};
    std::thread swing([&] {
        for (int rpm = 3000; !stop; rpm = 3000 - rpm) {
            server.post("/api/tokens", {{"390", rpm}, {"418", rpm * 4}});
            // The 1.2 s wait is cut into 100 ms pieces so that the join below does not have to sit
            // out a whole swing.
            for (int i = 0; i < 12 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(4));  // every page and buffer in use once
    std::vector<double> samples;  // sampled, as large frames come and go between samples
    // 40 samples, 250 ms apart; twelve of them span the 3 s at either end that are compared below.
    for (int i = 0; i < int(kSeconds * 4); ++i) {
        samples.push_back(resident_mib(server.pid()));
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    // The swinging thread uses the server, so it is joined before the server stops.
    stop = true;
    swing.join();
    pages.clear();
    server.stop();
    const double first = median({samples.begin(), samples.begin() + 12}), last = median({samples.end() - 12, samples.end()});
    SectionFigures figures{Table({"gauge-host serve, four gauges, twenty pages (1x, 2x, 4x)", "seconds", "resident memory",
                                "target", "verdict"}),
                         {}};
    figures.table.add({"median of the first / the last 3 s, after 4 s of warm-up", fixed(kSeconds, 0),
                       fixed(first, 1) + " / " + fixed(last, 1) + " MiB", "", ""});
    figures.table.add({"growth", fixed(kSeconds, 0), fixed(last - first, 1) + " MiB", "< 4 MiB", verdict(last - first < 4)});
    // Growth is stated as a share of the 4 MiB allowed: 3 MiB gives 0.75 against a limit of 1.
    figures.targets.push_back({.name = "serve with twenty pages: resident growth over 10 s against 4 MiB",
                               .ratio = (last - first) / 4, .limit = 1, .at_least = false});
    return figures;
}

SectionFigures measure_serve_answers(const std::string& gauge_host, const std::string& module_dir) {
    constexpr int kRequests = 50;
    ServeProcess server(gauge_host, module_dir);
    SectionFigures figures{Table({"one kept-alive connection, " + std::to_string(kRequests) + " requests", "median ms",
                                "largest ms", "target", "verdict"}),
                         {}};
    HttpClient client(server.port());
    for (const std::string path : {"/api/state", "/frame.png"}) {
        std::vector<double> ms;
        for (int i = 0; i < kRequests; ++i) {
            const auto start = std::chrono::steady_clock::now();
            const HttpReply answer = client.get(path);
            if (answer.status != 200) throw std::runtime_error("GET " + path + " was not answered with 200");
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        const double mid = median(ms), most = *std::max_element(ms.begin(), ms.end());
        figures.table.add({"GET " + path, fixed(mid, 2), fixed(most, 2), "median <= 5", verdict(mid <= 5)});
        figures.targets.push_back({.name = "serve: GET " + path + " on a kept-alive connection, median ms", .ratio = mid,
                                   .limit = 5, .at_least = false});
    }
    server.stop();
    return figures;
}

}  // namespace qel::bench
