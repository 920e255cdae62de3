/*
 * Runs a browser script against a live gauge server, once per view scale, and turns the figures it
 * prints into table rows and targets. For each view a server is started, its URL goes to the
 * script on a command line, and one JSON object comes back through a pipe. A failed script run
 * ends the whole measure with an exception.
 */
#include "bench/page_latency.h"

#include <cstdio>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "bench/serve_process.h"

namespace qel::bench {
namespace {

constexpr double kSeconds = 6;

// One view's figures from the browser script's JSON line.
nlohmann::json measure_view(const ServeProcess& server, int scale) {
    const std::string command = std::string("'") + QEL_SYSTEM_PYTHON + "' '" + QEL_PAGE_LATENCY_SCRIPT + "' --url " +
                                server.url() + " --scale " + std::to_string(scale) + " --seconds " +
                                std::to_string(kSeconds);
    FILE* out = popen(command.c_str(), "r");
    if (!out) throw std::runtime_error("cannot run " + command);
    std::string text;
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, out)) text.append(buffer, n);
    // The pipe is read to its end first: closing waits for the script, which could otherwise still
    // be writing output.
    const int status = pclose(out);
    // With exceptions off, bad or empty output gives a discarded value, so it and a non-zero exit
    // share the one error below.
    const nlohmann::json figures = nlohmann::json::parse(text, nullptr, false);
    if (status != 0 || figures.is_discarded())
        throw std::runtime_error("the browser measure failed (needs chromium, chromedriver and python3-selenium): " +
                                 command);
    return figures;
}

}  // namespace

SectionFigures measure_page_latency(const std::string& gauge_host, const std::string& module_dir) {
    SectionFigures figures{
        Table({"gauge-host serve, four gauges, one page in headless Chromium", "pictures shown", "median / p90 / p98",
               "target", "verdict"}),
        {}};
    struct View {
        int scale;
        const char* what;
        const char* percentile;  // the figure the target is on
        double limit;
        const char* target;
    };
    const View views[] = {
        {1, "1x view, frame on screen after its update", "p98_ms", 100, "p98 <= 100 ms"},
        {4, "4x view, frame on screen after its update (target <= 60 ms median)", "median_ms", 60, "median <= 60 ms"},
    };
    for (const View& view : views) {
        // Each view gets its own server, stopped before the next one starts.
        ServeProcess server(gauge_host, module_dir);
        const nlohmann::json got = measure_view(server, view.scale);
        server.stop();
        // The row shows all three figures but one decides: at 4x a median of 48 ms passes even
        // when p98 is 130.
        const double figure = got[view.percentile].get<double>();
        figures.table.add({view.what,
                           std::to_string(got["shown"].get<int>()) + " of " + std::to_string(got["pictures"].get<int>()),
                           fixed(got["median_ms"].get<double>(), 0) + " / " + fixed(got["p90_ms"].get<double>(), 0) +
                               " / " + fixed(got["p98_ms"].get<double>(), 0) + " ms",
                           view.target, verdict(figure <= view.limit)});
        figures.targets.push_back({.name = "page: " + std::to_string(view.scale) + "x frame on screen after its update, " +
                                           (view.scale == 1 ? "p98" : "median") + " ms",
                                   .ratio = figure, .limit = view.limit, .at_least = false});
    }
    return figures;
}

}  // namespace qel::bench
