// gauge-host serve: the panel live in the browser (host/serve/live_server.h). Prints the
// address it serves, then runs until SIGINT or SIGTERM and stops cleanly with status 0.
// The signals are blocked in every thread and taken by one waiting thread, so no handler
// runs in the middle of an update.
#include <csignal>
#include <malloc.h>
#include <map>
#include <set>
#include <cstdio>
#include <memory>
#include <optional>
#include <pthread.h>
#include <thread>

#include "host/cli/commands.h"
#include "host/cli/panel_arrangement.h"
#include "host/cli/log_options.h"
#include "host/base/host_error.h"
#include "host/serve/live_server.h"

namespace qel::host::cli {
namespace {

static_assert(serve::kFirstTokenId == kMinTokenId && serve::kLastTokenId == kMaxTokenId,
              "the page takes the token ids the command line takes");

struct ServeArgs {
    PanelArgs panel;  // the module files or --layout, --modules, --background
    GaugeInputs inputs;
    serve::ServeOptions options;
    std::string play;  // the log, with `timing`
    LogArgs timing;
};

bool is_loopback(const std::string& address) {
    return address == "127.0.0.1" || address == "localhost" || address == "::1" || address.rfind("127.", 0) == 0;
}

// Where the gauges stand, as `panel` places them; the live panel loads its modules itself
// (and again on a rebuild), so only the places are kept.
serve::PanelLayout panel_layout(const PanelArgs& args) {
    const ArrangedPanel arranged = arrange_panel(args);
    serve::PanelLayout layout;
    layout.width = arranged.panel.width;
    layout.height = arranged.panel.height;
    layout.background_rgb = arranged.background_rgb;
    for (const PanelGauge& g : arranged.panel.gauges)
        layout.gauges.push_back({.path = g.entry.module_path, .x = g.x, .y = g.y, .width = g.width, .height = g.height});
    return layout;
}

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

// The log of --play, checked whole (options, columns, extent) before the gauges start.
std::unique_ptr<serve::LogPlayback> log_playback(const ServeArgs& args) {
    if (args.play.empty()) {
        if (!args.timing.maps.empty() || !args.timing.time.empty() || args.timing.rate > 0 || !args.timing.from.empty() ||
            !args.timing.to.empty())
            throw UsageError("--map, --time, --rate, --from and --to say how the log of --play LOG.csv feeds the gauges");
        return nullptr;
    }
    check_log_args(args.timing);
    const std::vector<TokenFeed> feeds = parse_maps(args.timing);
    for (const TokenSetting& s : args.inputs.settings)
        for (const TokenFeed& f : feeds)
            if (s.token == f.token)
                throw UsageError("--set: token " + std::to_string(s.token) + " is fed by --map " + std::to_string(f.token) +
                                 "=" + f.column);
    const LogPlan plan = plan_log(args.play, args.timing, feeds);
    auto sampler = std::make_unique<LogSampler>(args.play, plan.spec, feeds, plan.extent.first_time);
    return std::make_unique<serve::LogPlayback>(std::move(sampler), plan.play_from(), plan.play_to());
}

void run_serve(const ServeArgs& args) {
    check_panel_arguments(args.panel);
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
    auto panel = std::make_unique<serve::LivePanel>(panel_layout(args.panel), tokens,
                                                    std::set<uint32_t>(args.inputs.failures.begin(), args.inputs.failures.end()));
    serve::ServeOptions options = args.options;
    options.panel_arguments = panel_arguments(args.panel);
    serve::LiveServer server(std::move(panel), options, std::move(play));
    const int port = server.bind();
    if (!is_loopback(args.options.bind))
        std::fprintf(stderr,
                     "gauge-host: warning: serving on %s: anyone who can reach this machine there can see and drive "
                     "the panel\n",
                     args.options.bind.c_str());
    std::printf("serving http://%s:%d/\n", args.options.bind.c_str(), port);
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
    cmd->add_flag("--watch", args->options.watch, "load a module again when its file changes (a rebuild)");
    cmd->add_option("--play", args->play, "play a recorded engine log (CSV) into the panel in real time, as play "
                                          "feeds it; the page plays, pauses and seeks it")
        ->type_name("LOG.csv")
        ->check(CLI::ExistingFile);
    add_log_options(cmd, args->timing);
    on_run(cmd, [args] { run_serve(*args); });
}

}  // namespace qel::host::cli
