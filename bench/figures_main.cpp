// figures: what the gauges and the host cost, measured against their limits.
// Prints Markdown tables: guest instructions per call, module sizes, host throughput and
// start-up, each figure beside its reference and its target (PASS or over).
// Google Benchmark's own flags (--benchmark_min_time, --benchmark_repetitions ...) are
// accepted and apply to the throughput section.
#include <benchmark/benchmark.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <initializer_list>
#include <set>

#include "bench/encoders.h"
#include "bench/instruction_counts.h"
#include "bench/log_seek.h"
#include "bench/quality.h"
#include "bench/module_size.h"
#include "bench/page_latency.h"
#include "bench/play_speed.h"
#include "bench/play_startup.h"
#include "bench/feed_figures.h"
#include "bench/serve_cpu.h"
#include "bench/serve_http.h"
#include "bench/startup.h"
#include "bench/throughput.h"

namespace {

using qel::bench::Table;
using qel::bench::Target;

// Where the Markdown goes: standard output, or standard error when --json takes it.
FILE* tables_out = stdout;
// The targets every section states, gathered for the summary and --json.
std::vector<Target> all_targets;

// The tables of a section's parts, their targets gathered into all_targets.
std::vector<Table> gathered(std::initializer_list<qel::bench::SectionFigures> parts) {
    // Both lists keep the order of the parts, so tables print and targets are summed up in the
    // order the caller named them. The parts are built before this body starts: if one measurement
    // throws, nothing of its section reaches all_targets, not even the targets of parts that had
    // already finished.
    std::vector<Table> tables;
    for (const qel::bench::SectionFigures& part : parts) {
        all_targets.insert(all_targets.end(), part.targets.begin(), part.targets.end());
        tables.push_back(part.table);
    }
    return tables;
}

// One section's failure (a module missing, a routine faulting) is reported in its place
// and the other sections still run.
bool print_section(const char* title, const char* note, const std::function<std::vector<Table>()>& measure) {
    // The heading is flushed before the measurement starts, so a reader sees which section is
    // running during the minutes some of them take.
    std::fprintf(tables_out, "## %s\n\n%s\n\n", title, note);
    std::fflush(tables_out);
    try {
        // measure() returns its whole vector before the first table is printed. A section
        // therefore shows either all its tables or, after its heading and note, a single ERROR
        // line, and never half a set of figures.
        for (const Table& t : measure()) std::fprintf(tables_out, "%s\n", t.markdown().c_str());
        return true;
    } catch (const std::exception& e) {
        std::fprintf(tables_out, "ERROR: %s\n\n", e.what());
        return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Google Benchmark answers --help with its own flags alone; ours come first.
    const bool help = std::any_of(argv + 1, argv + argc, [](const char* a) { return !std::strcmp(a, "--help") || !std::strcmp(a, "-h"); });
    if (!help) benchmark::Initialize(&argc, argv);

    CLI::App app{"figures: what the gauges and the host cost, against their limits"};
    std::string module_dir = QEL_DEFAULT_MODULE_DIR;
    std::string gauge_host = QEL_DEFAULT_GAUGE_HOST;
    int startup_runs = 9;
    qel::bench::ThroughputOptions throughput_options;
    std::string baseline_host, play_baseline_host, serve_baseline_host;
    int encoder_runs = 15;
    std::set<std::string> sections = {"instructions", "sizes", "throughput", "encoders", "quality", "startup", "play", "serve", "http", "seek", "feed", "page"};
    app.add_option("--modules", module_dir, "folder holding the four .gau files")->check(CLI::ExistingDirectory);
    app.add_option("--gauge-host", gauge_host, "the gauge-host executable")->check(CLI::ExistingFile);
    app.add_option("--startup-runs", startup_runs, "runs per start-up figure")->check(CLI::PositiveNumber);
    app.add_flag("--default-heap", throughput_options.default_heap,
                 "time frames with glibc's adaptive heap thresholds (erratic page faults)");
    app.add_option("--sections", sections, "instructions, sizes, throughput, encoders, quality, startup, play, serve, http, seek, feed, page")
        ->delimiter(',')
        ->check(CLI::IsMember({"instructions", "sizes", "throughput", "encoders", "quality", "startup", "play", "serve", "http", "seek", "feed", "page"}));
    app.add_option("--baseline-gauge-host", baseline_host,
                   "an older gauge-host to time the sweeps against (script/bench builds commit c32e404's)")
        ->check(CLI::ExistingFile);
    app.add_option("--play-baseline-gauge-host", play_baseline_host,
                   "an older gauge-host to time a short play against (script/bench builds commit cb7966d's)")
        ->check(CLI::ExistingFile);
    app.add_option("--serve-baseline-gauge-host", serve_baseline_host,
                   "an older gauge-host to measure serve's HTTP against (script/bench builds commit 40bb456's)")
        ->check(CLI::ExistingFile);
    app.add_option("--encoder-runs", encoder_runs, "runs per encoder figure (the fastest counts)")->check(CLI::PositiveNumber);
    bool json = false;
    app.add_flag("--json", json, "print the targets' ratios as JSON on standard output (the tables go to standard error)");
    app.footer("Google Benchmark's own --benchmark_* options (e.g. --benchmark_min_time=0.5) are taken too and apply to "
               "the throughput section.");
    CLI11_PARSE(app, argc, argv);
    if (json) tables_out = stderr;

    std::fprintf(tables_out, "# Figures\n\nmodules: %s\n\n", module_dir.c_str());
    bool ok = true;
    if (sections.count("instructions")) {
        ok &= print_section("Guest instructions per call",
                            "Counted by the emulator; the reference is the smallest hand-written i586 sequence "
                            "for the same job (bench/reference_sequences.h). Value callbacks: the worst of host "
                            "control words 0x037F and 0x007F.",
                            [&] {
                                return std::vector<Table>{qel::bench::lifecycle_instruction_table(module_dir),
                                                          qel::bench::light_update_instruction_table(module_dir),
                                                          qel::bench::value_callback_instruction_table(module_dir)};
                            });
    }
    if (sections.count("sizes")) {
        ok &= print_section("Module size", "File bytes against the resource data entries; overhead = file - payload.",
                            [&] { return std::vector<Table>{qel::bench::module_size_table(module_dir)}; });
    }
    if (sections.count("throughput")) {
        std::fprintf(stderr, "figures: timing frames (about half a minute)...\n");
        ok &= print_section("Host throughput, one core",
                            "One frame = update + plot + draw into the gauge's kept premultiplied ARGB canvas (panel: "
                            "the changed boxes of the four canvases copied into one panel surface), "
                            "fastest of 7 repetitions on one pinned core, freed memory kept in the heap (see "
                            "--default-heap); memcpy of the same frame is the memory limit.",
                            [&] {
                                auto tables = qel::bench::measure_throughput(module_dir, throughput_options);
                                all_targets.insert(all_targets.end(), tables.targets.begin(), tables.targets.end());
                                return std::vector<Table>{tables.frames, tables.growth};
                            });
    }
    if (sections.count("encoders")) {
        std::fprintf(stderr, "figures: timing encoders and sweeps...\n");
        ok &= print_section("Encoders",
                            "Fastest of the runs, on this machine as it is (not pinned). PNG rows: one gauge picture; "
                            "the sweep rows: gauge-host started, sweep written, exited.",
                            [&] {
                                auto figures = qel::bench::measure_encoders(module_dir, gauge_host, baseline_host, encoder_runs);
                                all_targets.insert(all_targets.end(), figures.targets.begin(), figures.targets.end());
                                return figures.tables;
                            });
    }
    if (sections.count("quality")) {
        ok &= print_section("Drawing quality",
                            "Needles turned through many directions, drawn as the renderer drew them before the kept "
                            "canvases (every item painted whole by cairo, one bilinear sample a pixel) and by today's "
                            "renderer (the mean of four bilinear samples a pixel), each against the same list drawn "
                            "at 8x and averaged down; mean/largest difference per premultiplied channel.",
                            [&] { return gathered({qel::bench::measure_quality(module_dir)}); });
    }
    if (sections.count("startup")) {
        ok &= print_section("Start-up", "Wall clock from spawning gauge-host to its exit with the PNG (or the play's "
                                        "output) written; a play's peak memory from the kernel's account of it.",
                            [&] {
                                std::vector<Table> tables{qel::bench::startup_table(gauge_host, module_dir, startup_runs)};
                                for (Table& t : gathered({qel::bench::measure_play_startup(gauge_host, play_baseline_host,
                                                                                         module_dir, startup_runs)}))
                                    tables.push_back(std::move(t));
                                return tables;
                            });
    }
    if (sections.count("play")) {
        std::fprintf(stderr, "figures: playing a one-hour log...\n");
        ok &= print_section("Playing a log",
                            "gauge-host play on a one-hour log at one row a second through the four-gauge panel "
                            "(64,801 updates): wall clock from spawning gauge-host to its exit, median of 3; one thread.",
                            [&] { return gathered({qel::bench::measure_play_speed(gauge_host, module_dir, 3)}); });
    }
    if (sections.count("serve")) {
        std::fprintf(stderr, "figures: watching gauge-host serve with four pages...\n");
        ok &= print_section("Serving the live page",
                            "gauge-host serve with the four gauges and four clients doing what the page does (an event "
                            "stream each, its pictures at 1x pushed down /pictures): the server's processor time over wall "
                            "clock; its resident memory under twenty such pages; and the time to an answer on a kept-alive connection.",
                            [&] {
                                return gathered({qel::bench::measure_serve_cpu(gauge_host, module_dir),
                                                 qel::bench::measure_serve_memory(gauge_host, module_dir),
                                                 qel::bench::measure_serve_answers(gauge_host, module_dir)});
                            });
    }
    if (sections.count("http")) {
        std::fprintf(stderr, "figures: loading gauge-host serve's HTTP (about a minute a gauge-host)...\n");
        ok &= print_section("Serving HTTP",
                            "gauge-host serve with the four gauges, this tree's beside 40bb456's (cpp-httplib's workers "
                            "behind a reception thread): its threads (/proc), 100 clients on kept-alive connections at once, "
                            "a normal client beside 70 slow clients and 400 half-sent requests, and one page at 4x.",
                            [&] { return gathered({qel::bench::measure_serve_http(gauge_host, serve_baseline_host, module_dir)}); });
    }
    if (sections.count("seek")) {
        ok &= print_section("Seeking in a played log",
                            "gauge-host serve --play: a seek from the end of a one-hour log back 10 s, timed in the "
                            "process as the server does it (median of 21); the lock is the one every update, frame and "
                            "request of the server takes.",
                            [&] { return gathered({qel::bench::measure_log_seek(21)}); });
    }
    if (sections.count("feed")) {
        std::fprintf(stderr, "figures: feeding gauge-host serve --listen for about 4 minutes...\n");
        ok &= print_section("A live feed",
                            "A protocol file at its size limit read; gauge-host serve --listen udp on loopback with the four "
                            "gauges, fed from here: a datagram's time to the panel's state, lines lost at a high rate, "
                            "processor time and memory.",
                            [&] {
                                return gathered({qel::bench::measure_protocol_reading(9),
                                                 qel::bench::measure_feed(gauge_host, module_dir)});
                            });
    }
    if (sections.count("page")) {
        std::fprintf(stderr, "figures: timing the live page in headless Chromium (about 2 minutes)...\n");
        ok &= print_section("The live page in a browser",
                            "gauge-host serve with the four gauges and one page in a real headless Chromium "
                            "(bench/page_latency.py) while 390 and 418 swing end to end every 1.2 s for 6 s: each picture "
                            "from the update that made it to the animation frame after the page laid it on its canvas, and "
                            "serve's processor time meanwhile; then 100 token POSTs with the needles at rest, each to the first "
                            "picture after it on screen (the wait for the next of 18 updates included), and of that from "
                            "the picture's update; the 4x view with its pixels pushed as they are and at "
                            "zlib's fastest level, and beside the baseline's page. POST to screen is the wait for the next "
                            "update, 0 to 55.6 ms (median 27.8 ms, p90 50 ms), and then the time from the update to the "
                            "screen; a display drawing frames on a fixed beat of 60 a second would add up to 16.7 ms "
                            "more (the p90 of the two waits alone: 58.6 ms).",
                            [&] { return gathered({qel::bench::measure_page_latency(gauge_host, serve_baseline_host, module_dir)}); });
    }
    if (!all_targets.empty())
        ok &= print_section("Targets", "Each a ratio of two figures of this run.",
                            [&] { return std::vector<Table>{qel::bench::target_table(all_targets)}; });
    if (json) std::fputs(qel::bench::targets_json(all_targets).c_str(), stdout);
    benchmark::Shutdown();
    return ok ? 0 : 1;
}
