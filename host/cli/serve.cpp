// gauge-host serve: the panel live in the browser (host/serve/live_server.h). Prints the
// address it serves, then runs until SIGINT or SIGTERM and stops cleanly with status 0.
// The signals are blocked in every thread and taken by one waiting thread, so no handler
// runs in the middle of an update.
#include <csignal>
#include <filesystem>
#include <malloc.h>
#include <map>
#include <set>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <memory>
#include <optional>
#include <pthread.h>
#include <thread>

#include "host/base/loopback.h"
#include "host/base/printable_text.h"
#include "host/cli/commands.h"
#include "host/cli/feed_options.h"
#include "host/cli/gauge_run.h"
#include "host/cli/panel_arrangement.h"
#include "host/cli/log_options.h"
#include "host/base/host_error.h"
#include "host/feed/feed_recorder.h"
#include "host/serve/live_server.h"

namespace qel::host::cli {
namespace {

struct ServeArgs {
    PanelArgs panel;  // the module files or --layout, --modules, --background
    GaugeInputs inputs;
    serve::ServeOptions options;
    std::string play;  // the log, with `timing`
    LogArgs timing;
    FeedArgs feed;     // a live feed, with `timing.maps`
};

// The words of a `panel` command line that place the gauges as this serve does, for the
// page's "as a command line".
std::vector<std::string> panel_arguments(const PanelArgs& args) {
    std::vector<std::string> words;
    if (!args.layout.empty()) {
        words = {"--layout", args.layout};
        if (!args.modules_dir.empty()) words.insert(words.end(), {"--modules", args.modules_dir});
    } else {
        words = args.modules;
    }
    if (args.background) {
        char colour[8];
        std::snprintf(colour, sizeof colour, "#%06x", unsigned(*args.background & 0xffffff));
        words.insert(words.end(), {"--background", colour});
    }
    return words;
}

void refuse_set_of_fed_tokens(const ServeArgs& args, const std::vector<TokenFeed>& feeds) {
    for (const TokenSetting& s : args.inputs.settings)
        for (const TokenFeed& f : feeds)
            if (s.token == f.token)
                throw UsageError("--set: token " + std::to_string(s.token) + " is fed by --map " + std::to_string(f.token) +
                                 "=" + f.column);
}

// The feed of --listen, checked whole and its socket bound before the gauges start.
std::unique_ptr<LineFeed> line_feed(const ServeArgs& args, std::vector<TokenFeed>& feeds) {
    if (!args.feed.given()) {
        refuse_feed_options_without_listen(args.feed);
        return nullptr;
    }
    if (!args.play.empty()) throw UsageError("give --listen or --play, not both: the panel takes its tokens from one source");
    if (!args.timing.time.empty() || args.timing.rate > 0 || !args.timing.from.empty() || !args.timing.to.empty())
        throw UsageError("--time, --rate, --from and --to are for --play LOG.csv; a live feed's rows apply as they come");
    feeds = parse_maps(args.timing);
    refuse_set_of_fed_tokens(args, feeds);
    return open_line_feed(args.feed, feeds, args.options.port);
}

// The log of --play, checked whole (options, columns, extent) before the gauges start.
std::unique_ptr<serve::LogPlayback> log_playback(const ServeArgs& args) {
    if (!args.feed.listen.empty()) return nullptr;
    if (args.play.empty()) {
        if (!args.timing.maps.empty() || !args.timing.time.empty() || args.timing.rate > 0 || !args.timing.from.empty() ||
            !args.timing.to.empty() || std::isfinite(args.timing.hold_gaps))
            throw UsageError("--map, --time, --rate, --from and --to say how the log of --play LOG.csv feeds the gauges");
        return nullptr;
    }
    if (args.play == "-")
        throw UsageError("--play -: serve reads its log again to seek it, so it takes a file, not standard input; "
                         "save the log to a file first, or play it with play - (which reads standard input once)");
    require_readable_log(args.play, false);
    check_log_args(args.timing);
    const std::vector<TokenFeed> feeds = parse_maps(args.timing);
    refuse_set_of_fed_tokens(args, feeds);
    const LogPlan plan = plan_log(args.play, args.timing, feeds);
    auto sampler = std::make_unique<LogSampler>(args.play, plan.spec, feeds, plan.extent.first_time, LogSampler::kMaxMarks,
                                                plan.hold_gaps);
    return std::make_unique<serve::LogPlayback>(std::move(sampler), plan.play_from(), plan.play_to(), plan.clock());
}

void run_serve(const ServeArgs& args) {
    check_panel_arguments(args.panel);
    std::vector<NamedPath> inputs = panel_inputs(args.panel);
    inputs.push_back({args.play, "the log"});
    inputs.push_back({args.feed.protocol, "the protocol file"});
    refuse_clashing_outputs(inputs, {{args.feed.record, "--record"}});
    std::vector<TokenFeed> feeds;
    std::unique_ptr<LineFeed> feed = line_feed(args, feeds);
    std::unique_ptr<serve::LogPlayback> play = log_playback(args);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // inherited by every thread started below
    // Dozens of request threads would each get a heap arena of their own from glibc, and the
    // memory of a long-running server would creep up with them; a few arenas keep it flat.
    // Frames of several MiB are mapped and unmapped whole rather than left in the heap, so
    // that the memory in use follows what is drawn now.
    mallopt(M_ARENA_MAX, 4);
    mallopt(M_MMAP_THRESHOLD, 1 << 20);

    std::map<uint32_t, double> tokens;
    for (const TokenSetting& setting : args.inputs.settings) tokens[setting.token] = setting.value;
    ArrangedPanel arranged = arrange_panel(args.panel);
    auto panel = std::make_unique<serve::LivePanel>(std::move(arranged.panel), arranged.background_rgb, tokens,
                                                    std::set<uint32_t>(args.inputs.failures.begin(), args.inputs.failures.end()));
    if (std::optional<std::string> why = panel->frame_over_budget(1)) throw HostError("cannot serve this panel: " + *why);
    GivenInputs given;
    if (play || feed)  // the log's or the live feed's --map
        for (const TokenFeed& f : parse_maps(args.timing))
            given.tokens.push_back({f.token, "--map " + std::to_string(f.token) + "=" + f.column});
    for (const TokenSetting& s : args.inputs.settings) given.tokens.push_back({s.token, "--set " + std::to_string(s.token)});
    for (uint32_t key : args.inputs.failures) given.failures.push_back({key, "--fail " + std::to_string(key)});
    warn_unused_inputs(given, panel->tokens_read(), panel->failure_keys());
    serve::ServeOptions options = args.options;
    options.panel_arguments = panel_arguments(args.panel);
    serve::LiveServer server(std::move(panel), options, std::move(play));
    const int port = server.bind();
    // Made only now that both sockets are bound, so that a refused start leaves no file.
    if (feed && !args.feed.record.empty()) feed->set_recorder(std::make_unique<FeedRecorder>(args.feed.record, feed->protocol().columns));
    if (!is_loopback_host(args.options.bind))
        std::fprintf(stderr,
                     "gauge-host: warning: serving on %s: anyone who can reach this machine there can see and drive "
                     "the panel\n",
                     printable_text(args.options.bind).c_str());
    std::printf("serving http://%s/\n", serve::address_text(args.options.bind, port).c_str());
    if (feed) {
        std::printf("listening for the feed on %s (%s)\n", feed->address().text().c_str(),
                    printable_text(feed->protocol().origin).c_str());
        server.set_feed(std::make_unique<serve::LiveFeed>(std::move(feed), feeds));
    }
    std::fflush(stdout);

    std::thread waiter([&] {
        int signal = 0;
        sigwait(&signals, &signal);
        server.stop();
    });
    server.run();
    // run() also ends if the listener fails; wake the waiter so that it can be joined.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    std::fprintf(stderr, "gauge-host: serve stopped\n");
}

}  // namespace

void add_serve_command(CLI::App& app) {
    auto args = std::make_shared<ServeArgs>();
    CLI::App* cmd = app.add_subcommand("serve", "show the panel live in the browser, with a control for every token");
    add_panel_arguments(cmd, args->panel, PanelSizing::none);
    add_gauge_inputs(cmd, args->inputs);
    add_whole_number_option(cmd, "--port", args->options.port, 0, 65535, "the TCP port (0: any free port)")
        ->capture_default_str();
    cmd->add_option("--bind", args->options.bind, "the address to listen on; another than 127.0.0.1 lets others drive it")
        ->capture_default_str();
    cmd->add_option("--allow-host", args->options.allow_hosts,
                    "a further name the page may be reached by (behind a proxy); the server answers only "
                    "127.0.0.1, localhost, [::1] and --bind otherwise")
        ->type_name("NAME");
    cmd->add_flag("--watch", args->options.watch, "load a module again when its file changes (a rebuild)");
    cmd->add_option("--play", args->play, "play a recorded engine log (CSV) into the panel in real time, as play "
                                          "feeds it; the page plays, pauses and seeks it")
        ->type_name("LOG.csv");
    add_log_options(cmd, args->timing);
    add_feed_options(cmd, args->feed, "");
    on_run(cmd, [args] { run_serve(*args); });
}

}  // namespace qel::host::cli
