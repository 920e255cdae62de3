#include "bench/page_latency.h"

#include <cstdio>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "bench/serve_process.h"

namespace qel::bench {
namespace {

constexpr double kSeconds = 6;

// One view's figures from the browser script's JSON line.
nlohmann::json measure_view(const ServeProcess& server, int scale, const std::string& coding) {
    const std::string command = std::string("'") + QEL_SYSTEM_PYTHON + "' '" + QEL_PAGE_LATENCY_SCRIPT + "' --url " +
                                server.url() + " --scale " + std::to_string(scale) + " --seconds " +
                                std::to_string(kSeconds) + " --pid " + std::to_string(server.pid()) + " --coding " + coding;
    FILE* out = popen(command.c_str(), "r");
    if (!out) throw std::runtime_error("cannot run " + command);
    std::string text;
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, out)) text.append(buffer, n);
    const int status = pclose(out);
    const nlohmann::json figures = nlohmann::json::parse(text, nullptr, false);
    if (status != 0 || figures.is_discarded())
        throw std::runtime_error("the browser measure failed (needs chromium, chromedriver and python3-selenium): " +
                                 command);
    return figures;
}

}  // namespace

SectionFigures measure_page_latency(const std::string& gauge_host, const std::string& baseline_gauge_host,
                                    const std::string& module_dir) {
    SectionFigures figures{
        Table({"gauge-host serve, four gauges, one page in headless Chromium", "pictures shown",
               "update to screen, median / p90 / p98", "POST to screen, median / p90 (of it from the update)", "serve's cores", "target",
               "verdict"}),
        {}};
    struct View {
        const std::string* host;
        int scale;
        const char* coding;
        const char* what;
        bool targeted;
    };
    const View views[] = {
        {&gauge_host, 1, "raw", "1x view, frame on screen after its update", true},
        {&gauge_host, 4, "raw", "4x view, pixels pushed as they are (the page's)", true},
        {&gauge_host, 4, "zlib", "4x view, pixels pushed at zlib's fastest level", false},
        {&baseline_gauge_host, 4, "raw", "4x view, baseline (each picture's boxes fetched as a PNG)", false},
    };
    for (const View& view : views) {
        if (view.host->empty()) continue;
        ServeProcess server(*view.host, module_dir);
        const nlohmann::json got = measure_view(server, view.scale, view.coding);
        server.stop();
        const double median = got["median_ms"].get<double>(), p90 = got["p90_ms"].get<double>(),
                     p98 = got["p98_ms"].get<double>(), cores = got["cores"].get<double>(),
                     post_median = got["post_median_ms"].get<double>(), post_p90 = got["post_p90_ms"].get<double>(),
                     post_update_median = got["post_update_median_ms"].get<double>(),
                     post_update_p90 = got["post_update_p90_ms"].get<double>();
        std::string target, verdict_text;
        if (view.targeted && view.scale == 1) {
            target = "p98 <= 100 ms";
            verdict_text = verdict(p98 <= 100);
            figures.targets.push_back({.name = "page: 1x frame on screen after its update, p98 ms", .ratio = p98,
                                       .limit = 100, .at_least = false});
        } else if (view.targeted) {
            target = "POST to screen median <= 40, p90 <= 60 ms; <= 0.1 cores";
            verdict_text = verdict(post_median <= 40 && post_p90 <= 60 && cores <= 0.1);
            figures.targets.push_back({.name = "page: 4x POST to screen, median ms", .ratio = post_median, .limit = 40,
                                       .at_least = false});
            figures.targets.push_back({.name = "page: 4x POST to screen, p90 ms", .ratio = post_p90, .limit = 60,
                                       .at_least = false});
            figures.targets.push_back({.name = "page: serve's cores with one page at 4x", .ratio = cores, .limit = 0.1,
                                       .at_least = false});
        }
        figures.table.add({view.what,
                           std::to_string(got["shown"].get<int>()) + " of " + std::to_string(got["pictures"].get<int>()),
                           fixed(median, 0) + " / " + fixed(p90, 0) + " / " + fixed(p98, 0) + " ms",
                           fixed(post_median, 0) + " / " + fixed(post_p90, 0) + " ms (" + fixed(post_update_median, 0) +
                               " / " + fixed(post_update_p90, 0) + " ms; " + std::to_string(got["posts"].get<int>()) +
                               " POSTs)",
                           fixed(cores, 3),
                           target, verdict_text});
    }
    return figures;
}

}  // namespace qel::bench
