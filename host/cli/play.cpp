// gauge-host play: a recorded engine log (CSV), or a running simulator's live feed
// (--listen, in real time until --to or Ctrl-C), played through the gauges of a panel, as
// the simulator would feed them (host/play/player.h), with what a pilot would have read:
// an animation (-o), a frame log (--log), a chart (--plot) and the lamp changes (--events).
// Every input (options, layout, modules, the log's header and extent) is checked, and the
// gauges started, before any output is opened; each output is written whole or not at all.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <optional>
#include <cmath>
#include <cstdio>
#include <memory>
#include <set>

#include "host/base/number_text.h"
#include "host/base/printable_text.h"
#include "host/cli/commands.h"
#include "host/cli/feed_options.h"
#include "host/cli/gauge_run.h"
#include "host/cli/panel_arrangement.h"
#include "host/cli/log_options.h"
#include "host/cli/message.h"
#include "host/draw/animation.h"
#include "host/output/output_file.h"
#include "host/feed/csv_log.h"
#include "host/feed/feed_recorder.h"
#include "host/feed/line_feed_source.h"
#include "host/play/play_outputs.h"
#include "host/play/play_sinks.h"
#include "host/play/player.h"

namespace qel::host::cli {
namespace {

// The longest animation: a million frames, over 15 hours at 18 frames per second.
constexpr int64_t kMaxFrames = 1000000;
// The longest play of simulated time: a week at 18 updates a second is 10.9 million updates,
// minutes of work. Beyond it a small log (one row at 10^11 s) would run for years.
constexpr double kMaxPlaySeconds = 7 * 86400;
// `play - --plot` holds the log piped in, since the chart's axis needs its end first: at
// most this much (a day's rows at 20 Hz of a few columns, about 40 MiB).
constexpr size_t kMaxHeldLogBytes = size_t(64) << 20;

struct PlayArgs {
    std::string log;
    PanelArgs panel;  // the module files or --layout, --modules, --width, --background
    LogArgs timing;  // --map, --time, --rate, --from, --to
    std::vector<std::string> settings;
    std::vector<std::string> failures;
    int speed = 1;
    std::string output, frame_log, plot;
    bool events = false;
    bool quiet = false;
    std::vector<Tolerance> tolerances;  // none: half a division
    FeedArgs feed;  // --listen in place of the log
};

std::string plural(int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Where play writes: any of the four, each named once, standard output for one at most.
struct PlayOutputs {
    std::string animation, frame_log, plot;  // empty: not written
    bool events = false;
    bool frames_folder = false;  // the animation is a folder of frames
    std::vector<NamedPath> named() const {
        return {{animation, "-o", frames_folder}, {frame_log, "--log"}, {plot, "--plot"}};
    }
};

// What a play runs, resolved from its arguments before any output is opened: the panel
// with its modules loaded, the log with its extent, what feeds each token (the log's
// columns and the constants), the failure windows and the span in seconds from the log's
// first row, and the outputs checked.
struct PlayPlan {
    ArrangedPanel arranged;
    std::string log;         // "standard input" for -
    std::optional<std::string> log_text;  // - with --plot: standard input held, read once
    // - otherwise: standard input read as it arrives, its first row read already
    std::unique_ptr<CsvLog> streamed_log;
    std::unique_ptr<LogFeed> streamed_feed;
    std::unique_ptr<LineFeed> live;  // --listen: the feed, its socket bound; `log` names it
    std::string record;              // --listen --record
    LogPlan timing;          // the log's spec, extent and span (a streamed log's end unknown)
    PlayOptions options;     // feeds, constants, failure windows, from and to, speed
    int64_t updates = 0;
    PlayOutputs outputs;
    bool quiet = false;
    std::vector<Tolerance> tolerances;  // how far a reading may lie from the value given

    // The dials are read only for the outputs that tell readings: the frame log, the chart,
    // the events and the summary.
    bool reads_dials() const { return !outputs.frame_log.empty() || !outputs.plot.empty() || outputs.events || !quiet; }
    // How the panel's modules are loaded: where the dials are read, each module's marks
    // audit starts as soon as its file is read, and runs while the gauges are loaded and
    // started.
    LoadOptions panel_loading() const {
        LoadOptions options;
        if (reads_dials()) options.on_read = start_reading_dials;
        return options;
    }
};

// The outputs on their own: at least one, one on standard output at most, names the writers
// can write (that none is an input or another output: refuse_clashing_outputs).
PlayOutputs check_outputs(const PlayArgs& args) {
    if (args.output.empty() && args.frame_log.empty() && args.plot.empty() && !args.events)
        throw UsageError("nothing to write: give -o, --log, --plot or --events");
    int to_stdout = args.events;
    for (const std::string* out : {&args.output, &args.frame_log, &args.plot}) to_stdout += *out == "-";
    if (to_stdout > 1) throw UsageError("only one of -o -, --log -, --plot - and --events can use standard output");
    bool frames_folder = false;
    if (!args.output.empty()) try {
            frames_folder = animation_format_for(args.output) == AnimationFormat::png_frames;
        } catch (const HostError& e) {
            throw UsageError(e.what());
        }
    if (!args.plot.empty()) require_png_output(args.plot, "--plot draws a PNG picture");
    require_csv_output(args.frame_log, "--log");
    return {.animation = args.output, .frame_log = args.frame_log, .plot = args.plot, .events = args.events,
            .frames_folder = frames_folder};
}

// The --map feeds and the --set constants, each token fed once.
void resolve_inputs(const PlayArgs& args, PlayOptions& options) {
    options.feeds = parse_maps(args.timing);
    std::set<uint32_t> tokens;
    for (const TokenFeed& f : options.feeds) tokens.insert(f.token);
    for (const std::string& text : args.settings) {
        TokenSetting s;
        try {
            s = parse_token_setting(text);
        } catch (const std::invalid_argument& e) {
            throw UsageError("--set " + text + ": " + e.what());
        }
        if (!tokens.insert(s.token).second)
            throw UsageError("--set " + text + ": token " + std::to_string(s.token) + " is already mapped or set");
        options.constants.emplace_back(s.token, s.value);
    }
}

// The span and the failure windows against the log's extent, and the frame cap.
void resolve_span(const std::vector<FailureArgument>& failures, const PlayPlan& plan, PlayOptions& options) {
    options.from = plan.timing.play_from();
    options.to = plan.timing.play_to();
    for (const FailureArgument& f : failures) {
        const std::string option = "--fail " + f.text;
        FailureWindow w{.key = f.key, .from = plan.timing.resolve(f.from, option), .to = plan.timing.resolve(f.to, option)};
        if (w.to <= w.from) throw UsageError("--fail: the window of failure " + std::to_string(f.key) + " ends before it begins");
        options.failures.push_back(w);
    }
}

void refuse_terminal_input() {
    if (isatty(STDIN_FILENO)) throw UsageError("the log is - (standard input), which is a terminal: pipe a log in");
}

// `play - --plot`: the log piped in, held whole (a FIFO as well) up to kMaxHeldLogBytes.
std::string hold_standard_input() {
    refuse_terminal_input();
    std::string text;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw HostError(std::string("standard input: cannot read the log: ") + std::strerror(errno));
        if (n == 0) return text;
        text.append(buffer, size_t(n));
        if (text.size() > kMaxHeldLogBytes)
            throw UsageError("standard input: --plot holds the whole log before it plays, since the chart's time axis "
                             "needs the log's end, and this log is longer than " +
                             std::to_string(kMaxHeldLogBytes >> 20) +
                             " MiB, the most held: write it to a file and play that, or leave --plot out to play it as "
                             "it arrives");
    }
}

// `play -` without --plot: the log read as it arrives, its header and first row now.
void open_streamed_log(PlayPlan& plan, const LogArgs& timing) {
    refuse_terminal_input();
    const LogSpec spec = log_spec(timing, plan.options.feeds);
    // A descriptor of its own, so that the reader's end closes no standard stream.
    const int fd = ::dup(STDIN_FILENO);
    std::FILE* stream = fd < 0 ? nullptr : ::fdopen(fd, "rb");
    if (!stream) {
        const int error = errno;
        if (fd >= 0) ::close(fd);
        throw HostError(std::string("standard input: cannot read the log: ") + std::strerror(error));
    }
    plan.streamed_log = CsvLog::from_stream(plan.log, stream, spec);
    for (const std::string& w : plan.streamed_log->header_warnings()) tell("gauge-host: " + plan.log + ": warning: " + w);
    plan.streamed_log->survey_columns();  // its warnings come at the end, when the rows are in
    plan.streamed_feed = std::make_unique<LogFeed>(*plan.streamed_log, plan.options.feeds, timing.hold_gaps);
    plan.timing = plan_streamed_log(timing, spec, plan.streamed_feed->first_time());
}

// `play --listen`: the live feed in place of a log, from its first row (0 s) to --to or
// Ctrl-C; a week at most, and the animation's frames at most.
std::unique_ptr<PlayPlan> plan_live_play(PlayArgs args) {
    // The first word that is not an option is a module here: there is no log.
    if (!args.log.empty()) {
        const std::string ext = std::filesystem::path(args.log).extension().string();
        if (args.log == "-" || ext == ".csv" || ext == ".CSV")
            throw UsageError("give the log or --listen, not both: a play takes its tokens from one source");
        args.panel.modules.insert(args.panel.modules.begin(), args.log);
        args.log.clear();
    }
    check_panel_arguments(args.panel);
    check_log_args(args.timing);
    const LogArgs& t = args.timing;
    if (!t.time.empty() || t.rate > 0 || !t.from.empty() || t.hold_gaps != kInterpolateEveryGap || !t.delimiter.empty() ||
        !t.decimal.empty())
        throw UsageError("--time, --rate, --from, --hold-gaps, --delimiter and --decimal are for a log; a live feed's rows "
                         "apply as they come, from the first (0 s) to --to SECONDS");
    if (!args.failures.empty())
        for (const std::string& f : args.failures)
            if (parse_failure(f).from.clock || parse_failure(f).to.clock)
                throw UsageError("--fail " + f + ": a live feed keeps no clock; give seconds from its first row");
    auto plan = std::make_unique<PlayPlan>();
    plan->outputs = check_outputs(args);
    std::vector<NamedPath> inputs = panel_inputs(args.panel);
    inputs.push_back({args.feed.protocol, "the protocol file"});
    std::vector<NamedPath> outputs = plan->outputs.named();
    outputs.push_back({args.feed.record, "--record"});
    refuse_clashing_outputs(inputs, outputs);
    plan->quiet = args.quiet;
    plan->tolerances = args.tolerances;
    PlayOptions& options = plan->options;
    resolve_inputs(args, options);
    options.speed = args.speed;
    options.from = 0;
    options.to = kMaxPlaySeconds;
    if (!t.to.empty()) {
        const TimeArgument to = parse_time_argument(t.to, "--to");
        if (to.clock) throw UsageError("--to " + t.to + ": a live feed keeps no clock; give seconds from its first row");
        if (!(to.value > 0)) throw UsageError("--to " + t.to + ": the play needs a time after its first row");
        if (to.value > kMaxPlaySeconds)
            throw UsageError("--to " + t.to + ": more than the week (" + number_text(kMaxPlaySeconds) + " s) a play may run");
        options.to = to.value;
        plan->timing.to = to.value;
    }
    if (!plan->outputs.animation.empty())  // without --to, the frames an animation holds end the play
        options.to = std::min(options.to, double(kMaxFrames * int64_t(args.speed) - 1) / kUpdatesPerSecond);
    for (const std::string& f : args.failures) {
        const FailureArgument a = parse_failure(f);
        if (a.to.value <= a.from.value)
            throw UsageError("--fail: the window of failure " + std::to_string(a.key) + " ends before it begins");
        options.failures.push_back({.key = a.key, .from = a.from.value, .to = a.to.value});
    }
    plan->updates = play_updates(options.from, options.to);
    plan->arranged = arrange_panel(args.panel, plan->panel_loading());
    inputs = panel_inputs(plan->arranged);
    inputs.push_back({args.feed.protocol, "the protocol file"});
    refuse_clashing_outputs(inputs, outputs);
    plan->live = open_line_feed(args.feed, options.feeds);
    plan->log = plan->live->address().text();
    plan->record = args.feed.record;
    return plan;
}

std::unique_ptr<PlayPlan> plan_play(const PlayArgs& args) {
    if (args.feed.given()) return plan_live_play(args);
    refuse_feed_options_without_listen(args.feed);
    if (args.log.empty()) throw UsageError("no log given: the log, CSV with a header line (- for standard input), or --listen");
    // The command line on its own.
    check_panel_arguments(args.panel);
    check_log_args(args.timing);
    auto plan = std::make_unique<PlayPlan>();
    plan->outputs = check_outputs(args);
    // No output may replace the files the command line names, nor the layout's modules.
    std::vector<NamedPath> inputs = panel_inputs(args.panel);
    inputs.push_back({args.log, "the log"});
    refuse_clashing_outputs(inputs, plan->outputs.named());
    if (args.log != "-") require_readable_log(args.log, true);
    plan->quiet = args.quiet;
    plan->tolerances = args.tolerances;
    plan->log = args.log;
    const bool streamed = args.log == "-" && args.plot.empty();
    if (args.log == "-") {
        plan->log = "standard input";
        if (!streamed) plan->log_text = hold_standard_input();
    }
    PlayOptions& options = plan->options;
    resolve_inputs(args, options);
    std::vector<FailureArgument> failures;
    for (const std::string& f : args.failures) failures.push_back(parse_failure(f));
    options.speed = args.speed;

    // The panel and its modules, then the log's header and extent.
    plan->arranged = arrange_panel(args.panel, plan->panel_loading());
    inputs = panel_inputs(plan->arranged);
    inputs.push_back({args.log, "the log"});
    refuse_clashing_outputs(inputs, plan->outputs.named());
    if (streamed)
        open_streamed_log(*plan, args.timing);
    else
        plan->timing = plan_log(plan->log, args.timing, options.feeds, plan->log_text ? &*plan->log_text : nullptr);
    resolve_span(failures, *plan, options);
    // A streamed log's end is unknown: the play may run a week, checked as it goes.
    if (streamed && !plan->timing.to) {
        options.to = options.from + kMaxPlaySeconds;
        plan->updates = play_updates(options.from, options.to);
        return plan;
    }
    if (options.to - options.from > kMaxPlaySeconds) {
        const std::string end = args.timing.to.empty()
                                    ? "the log's last row (data row " + std::to_string(plan->timing.extent.rows) + ")"
                                    : "--to";
        throw UsageError("the play would run " + number_text(options.to - options.from) + " s of simulated time, to " +
                         end + " at " + number_text(options.to) + " s, more than the week (" +
                         number_text(kMaxPlaySeconds) + " s) a play may run: cut it with --from and --to");
    }
    plan->updates = play_updates(options.from, options.to);
    const int64_t frames = (plan->updates + args.speed - 1) / args.speed;
    if (!plan->outputs.animation.empty() && frames > kMaxFrames)
        throw UsageError("the animation would have " + std::to_string(frames) + " frames; it holds at most " +
                         std::to_string(kMaxFrames) + ": raise --speed or cut the play with --from and --to");
    return plan;
}

// Inputs that no gauge of the panel uses: a --map or --set token none reads, a --fail key
// none lists. Warnings: the play still runs.
void warn_unused_play_inputs(const std::vector<GaugeProbe>& gauges, const PlayOptions& options) {
    std::set<uint32_t> read, listed;
    for (const GaugeProbe& g : gauges) {
        read.merge(tokens_read(*g.module));
        listed.merge(failure_keys(*g.module));
    }
    GivenInputs given;
    for (const TokenFeed& f : options.feeds)
        given.tokens.push_back({f.token, "--map " + std::to_string(f.token) + "=" + f.column});
    for (const auto& [token, value] : options.constants) given.tokens.push_back({token, "--set " + std::to_string(token)});
    for (const FailureWindow& w : options.failures) given.failures.push_back({w.key, "--fail " + std::to_string(w.key)});
    warn_unused_inputs(given, read, listed);
}

// The log's rows as the reader counted them: warnings for dropped rows, and the summary.
void report_log(const std::string& path, const CsvLog& log, bool quiet) {
    const LogCounts& c = log.counts();
    for (int line : c.dropped_lines)
        std::fprintf(stderr, "gauge-host: %s: warning: the time on line %d goes back before the row before; the row is dropped\n",
                     printable_text(path).c_str(), line);
    if (c.dropped_rows > int64_t(c.dropped_lines.size()))
        std::fprintf(stderr, "gauge-host: %s: warning: %" PRId64 " more rows dropped for their time\n", printable_text(path).c_str(),
                     c.dropped_rows - int64_t(c.dropped_lines.size()));
    if (quiet) return;
    std::fprintf(stderr, "play: %s: %s (header on line %d, %s before it), %s skipped (not data), %s held (empty or "
                         "not a number), %s merged (at the time of the row before: the later values stand), %s dropped (time going "
                         "back)\n",
                 printable_text(path).c_str(), plural(c.rows, "row", "rows").c_str(), log.header_line(),
                 plural(c.lines_before_header, "line", "lines").c_str(), plural(c.skipped_lines, "line", "lines").c_str(),
                 plural(c.held_cells, "cell", "cells").c_str(), plural(c.merged_rows, "row", "rows").c_str(),
                 plural(c.dropped_rows, "row", "rows").c_str());
}

// The frames drawn, and the speed they show the play at: "451 frames at 20 times real time
// (25.06 s at 18 frames a second)" for an animation, else how often a frame was taken.
std::string frames_text(int64_t frames, int speed, bool animated) {
    const std::string counted = plural(frames, "frame", "frames");
    if (!animated)
        return counted + " (one every " + (speed == 1 ? std::string("update") : std::to_string(speed) + " updates") + ")";
    char length[64];
    std::snprintf(length, sizeof length, "%.2f s at %d frames a second", double(frames) / kUpdatesPerSecond, kUpdatesPerSecond);
    return counted + (speed == 1 ? std::string(" in real time") : " at " + std::to_string(speed) + " times real time") +
           " (" + length + ")";
}

// SIGINT and SIGTERM held in every thread started from now on and taken by one waiter,
// which sets `stopped`; the waiter woken and joined at the end.
struct LiveStop {
    std::atomic<bool> stopped{false};
    sigset_t signals{};
    std::thread waiter;
    LiveStop() {
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);
        waiter = std::thread([this] {
            int signal = 0;
            sigwait(&signals, &signal);
            stopped = true;
        });
    }
    ~LiveStop() {
        if (!stopped) pthread_kill(waiter.native_handle(), SIGTERM);
        waiter.join();
    }
};

// What the live feed gave, for the summary: its rows and bad lines, and the record.
void report_feed(const LineFeed& feed, const std::string& record, bool quiet) {
    if (quiet) return;
    const FeedStats s = feed.stats();
    std::fprintf(stderr, "play: %s: %s, %s skipped%s%s%s\n", printable_text(feed.address().text()).c_str(),
                 plural(s.rows, "row", "rows").c_str(), plural(s.bad_lines, "bad line", "bad lines").c_str(),
                 s.last_bad.empty() ? "" : (" (last: " + printable_text(s.last_bad) + ")").c_str(),
                 record.empty() ? "" : "; recorded in ", record.empty() ? "" : printable_text(record).c_str());
}

// Runs a plan: starts the gauges, opens the outputs, plays every update through the sinks
// and completes them.
void run_plan(PlayPlan& plan) {
    const PlayOptions& options = plan.options;
    const std::string& modules_text = plan.arranged.source;

    // The gauges started and settled at the first moment: a module that fails, fails now.
    const PlayOutputs& out = plan.outputs;
    // A live feed plays until --to or until SIGINT or SIGTERM, which end the play and let its
    // outputs be completed: the signals are held in every thread and taken by one waiter.
    std::optional<LiveStop> live_stop;
    if (plan.live) live_stop.emplace();
    std::vector<GaugeProbe> gauges = probe_panel(plan.arranged.panel, plan.reads_dials(), plan.tolerances);
    std::unique_ptr<CsvLog> log_reader;
    std::unique_ptr<LogFeed> feed_reader;
    std::unique_ptr<LineFeedSource> live;
    std::unique_ptr<RealTimeFeed> paced;
    const bool streamed = plan.streamed_feed != nullptr;
    if (plan.live) {
        live = std::make_unique<LineFeedSource>(std::move(plan.live), options.feeds);
        LineFeed& line_feed = live->line_feed();
        if (!plan.record.empty())
            line_feed.set_recorder(std::make_unique<FeedRecorder>(plan.record, line_feed.protocol().columns));
        paced = std::make_unique<RealTimeFeed>(*live, live_stop->stopped);
        line_feed.start();
        std::fprintf(stderr, "play: listening for the feed on %s (%s); the play starts at its first row%s\n",
                     printable_text(line_feed.address().text()).c_str(), printable_text(line_feed.protocol().origin).c_str(),
                     plan.timing.to ? "" : " and ends with Ctrl-C");
        std::fflush(stderr);
    } else if (streamed) {
        log_reader = std::move(plan.streamed_log);
        feed_reader = std::move(plan.streamed_feed);
        // Read on to --from: a log that ends before it is refused as a measured one is.
        std::vector<double> values(options.feeds.size());
        if (!feed_reader->values_at(options.from, values))
            throw UsageError("--from " + clock_text(options.from) + " is after the log's end: the log runs " +
                             clock_text(*feed_reader->end_time()) + " from its first row");
    } else {
        log_reader = plan.log_text ? CsvLog::from_text(plan.log, *plan.log_text, plan.timing.spec)
                                   : std::make_unique<CsvLog>(plan.log, plan.timing.spec);
        feed_reader = std::make_unique<LogFeed>(*log_reader, plan.timing.extent, options.feeds, plan.timing.hold_gaps);
    }
    FeedSource& source = paced ? static_cast<FeedSource&>(*paced) : *feed_reader;
    std::unique_ptr<Play> play;
    try {
        in_file(modules_text, [&] { play = std::make_unique<Play>(gauges, source, options); });
    } catch (const HostError&) {
        if (live_stop && live_stop->stopped) throw HostError(plan.log + ": no row came before the play was stopped; nothing written");
        throw;
    }
    warn_unused_play_inputs(gauges, options);

    // Now the outputs, each a sink; they take each update, and complete in this order: the
    // animation last, since its writer puts its file in place as it finishes.
    std::vector<uint32_t> columns;
    for (const TokenFeed& f : options.feeds) columns.push_back(f.token);
    for (const auto& [token, value] : options.constants) columns.push_back(token);
    const LogClock clock = plan.timing.clock();
    std::unique_ptr<AnimationSink> animation;
    if (!out.animation.empty())
        animation = std::make_unique<AnimationSink>(out.animation, plan.arranged.panel, plan.arranged.background_rgb,
                                                    modules_text, clock);
    std::unique_ptr<FrameLogSink> frame_log;
    if (!out.frame_log.empty()) frame_log = std::make_unique<FrameLogSink>(gauges, columns, out.frame_log, clock);
    std::unique_ptr<ChartSink> chart;
    if (!out.plot.empty())
        chart = std::make_unique<ChartSink>(gauges, play->from(), play->to(), out.plot, clock);
    LampEventSink events(gauges, out.events ? stdout : nullptr, clock);
    ReadingSummarySink readings(gauges, clock);
    std::vector<PlaySink*> sinks{&events, &readings};
    for (PlaySink* s : std::initializer_list<PlaySink*>{chart.get(), frame_log.get(), animation.get()})
        if (s) sinks.push_back(s);

    // A streamed log without --to is held to the limits a measured one is checked against
    // before it plays: a week of simulated time, and the animation's frames.
    const bool unbounded = streamed && !plan.timing.to;
    const bool progress = show_progress(plan.quiet) && (unbounded || live || plan.updates > 10 * kUpdatesPerSecond);
    double last_time = play->from();
    PlayMoment moment;
    int64_t frames_drawn = 0, updates = 0;
    for (;;) {
        bool more = false;
        in_file(modules_text, [&] { more = play->step(moment); });
        if (!more) break;
        ++updates;
        last_time = moment.time_s;
        if (unbounded) {
            if (const LogRow* next = feed_reader->upcoming(); next && next->time - options.from > kMaxPlaySeconds)
                throw UsageError("the play would run more than the week (" + number_text(kMaxPlaySeconds) +
                                 " s) a play may run: " + plan.log + " goes on to line " + std::to_string(next->line) +
                                 " at " + number_text(next->time) + " s; cut it with --from and --to");
            if (!out.animation.empty() && frames_drawn + moment.frame > kMaxFrames)
                throw UsageError("the animation would have more than " + std::to_string(kMaxFrames) +
                                 " frames, the most it holds, and " + plan.log +
                                 " goes on: raise --speed or cut the play with --from and --to");
        }
        for (PlaySink* s : sinks) s->take(moment);
        frames_drawn += moment.frame;
        if (progress && moment.update % (10 * kUpdatesPerSecond) == 0) {
            if (unbounded || (live && !plan.timing.to))
                std::fprintf(stderr, "\rplay: %s", clock.label(moment.time_s).c_str());
            else
                std::fprintf(stderr, "\rplay: %s of %s", clock.label(moment.time_s).c_str(), clock.label(play->to()).c_str());
        }
    }
    if (progress) std::fprintf(stderr, "\n");
    const double end = live       ? last_time
                       : streamed ? std::min(options.to, feed_reader->end_time().value_or(options.to))
                                  : play->to();
    if (streamed && !(feed_reader->end_time().value_or(1) > 0))
        throw HostError(plan.log + ": " + plural(log_reader->counts().rows, "data row", "data rows") +
                        " spanning no time: a play needs two rows at different times");
    // The feed stopped and its record ended on a whole line; every output complete before
    // any is renamed into place.
    if (live) {
        // A record kept to the feed's next row holds the play's last moment, so that the
        // record played reaches the same end (a row is due within a second at any rate a
        // simulator sends).
        if (!plan.record.empty()) paced->wait_for_row_after(last_time, 1.0);
        live->line_feed().stop();
    }
    complete_sinks(sinks);

    if (streamed)
        for (const std::string& w : log_reader->survey_warnings()) tell("gauge-host: " + plan.log + ": warning: " + w);
    if (live)
        report_feed(live->line_feed(), plan.record, plan.quiet);
    else
        report_log(plan.log, *log_reader, plan.quiet);
    if (!plan.quiet)
        std::fprintf(stderr, "play: %s from %s to %s of the %s, %s, %s\n", plural(updates, "update", "updates").c_str(),
                     clock.label(play->from()).c_str(), clock.label(end).c_str(), live ? "feed" : "log",
                     frames_text(frames_drawn, options.speed, animation != nullptr).c_str(),
                     plural(events.count(), "lamp change", "lamp changes").c_str());
    if (!plan.quiet) std::fputs(readings.text().c_str(), stderr);
}

void run_play(const PlayArgs& args) {
    const std::unique_ptr<PlayPlan> plan = plan_play(args);
    run_plan(*plan);
}

}  // namespace

void add_play_command(CLI::App& app) {
    auto args = std::make_shared<PlayArgs>();
    CLI::App* cmd = app.add_subcommand("play", "play a recorded engine log (CSV) through the gauges of a panel");
    cmd->add_option("log", args->log, "the log, CSV with a header line; - reads it from standard input as it arrives "
                                        "(with --plot it is held whole first, at most 64 MiB); none with --listen");
    add_panel_arguments(cmd, args->panel, PanelSizing::width);
    add_log_options(cmd, args->timing);
    add_feed_options(cmd, args->feed, ", in place of a log: the play runs in real time from the feed's first row to "
                                      "--to SECONDS or Ctrl-C, and its outputs are put in place whole at the end");
    cmd->add_option("--set", args->settings, "hold a token at a value in its host unit, TOKEN=VALUE (repeatable)")
        ->type_name("TOKEN=VALUE")
        ->allow_extra_args(false);
    cmd->add_option("--fail", args->failures,
                    "make failure KEY active from FROM to TO of the log (seconds or hh:mm:ss; repeatable)")
        ->type_name("KEY@FROM-TO")
        ->allow_extra_args(false);
    add_whole_number_option(cmd, "--speed", args->speed, 1, 100000,
                            "draw one frame every X updates (the updates stay at 18 per simulated second)")
        ->type_name("X");
    cmd->add_option("-o,--output", args->output, "the animation: OUT.gif, OUT.png (animated PNG) or FOLDER/ (PNG frames)")
        ->type_name("OUT");
    cmd->add_option("--log", args->frame_log, "a CSV row per frame: time_s, tokens, each needle's target and drawn "
                                              "direction, its reading off the printed dial and its table read "
                                              "backwards, each lamp; for a log with clock time, last, its clock")
        ->type_name("OUT.csv");
    cmd->add_option("--plot", args->plot, "a chart (PNG): each needle's given value and its reading off the printed "
                                          "dial, the spans it reads apart (beyond --tolerance) shaded, each lamp's lit time")
        ->type_name("OUT.png");
    cmd->add_flag("--events", args->events, "print each lamp change ('00:12:31  Qel_Oil_Warn lamp lit') and each needle "
                                            "going beyond its printed scale and back, or reading apart and true again");
    add_tolerance_option(cmd, args->tolerances, true, 180,
                         "how far a reading may lie from the value given before it reads apart: divisions of the "
                         "dial's printed scale (0.5div, the default: a pilot reads another value), a unit of a dial's "
                         "quantity (2psi, 1degC; for the dials of that quantity), or degrees of the needle (1deg, or "
                         "a bare number); repeatable, one for each quantity; readings never change with it");
    add_quiet_flag(cmd, args->quiet);
    cmd->footer("Times are seconds from the log's first row, or for a log with clock time its times of day (the first "
                "at or after its first row); the outputs label a moment by the log's clock (14:07:10) where it has "
                "one, else by the time since its first row (00:12:31). The header is the first line that holds every column "
                "named; other lines that are not data are skipped, empty or NA cells hold the column's last value, "
                "rows whose time goes back are dropped; the summary counts each.");
    on_run(cmd, [args] { run_play(*args); });
}

}  // namespace qel::host::cli
