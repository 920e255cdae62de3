// gauge-host play: a recorded engine log (CSV) played through the gauges of a panel, as
// the simulator would feed them (host/play/player.h), with what a pilot would have read:
// an animation (-o), a frame log (--log), a chart (--plot) and the lamp changes (--events).
// Every input (options, layout, modules, the log's header and extent) is checked, and the
// gauges started, before any output is opened; each output is written whole or not at all.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <memory>
#include <set>

#include "host/cli/commands.h"
#include "host/cli/panel_arrangement.h"
#include "host/cli/log_options.h"
#include "host/draw/animation.h"
#include "host/draw/panel_picture.h"
#include "host/output/output_file.h"
#include "host/play/csv_log.h"
#include "host/play/play_outputs.h"
#include "host/play/player.h"

namespace qel::host::cli {
namespace {

// The longest animation: a million frames, over 15 hours at 18 frames per second.
constexpr int64_t kMaxFrames = 1000000;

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
};

std::string plural(int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

void run_play(const PlayArgs& args) {
    // The command line on its own.
    check_panel_arguments(args.panel);
    check_log_args(args.timing);
    if (args.output.empty() && args.frame_log.empty() && args.plot.empty() && !args.events)
        throw UsageError("nothing to write: give -o, --log, --plot or --events");
    std::vector<std::string> named;
    for (const std::string* out : {&args.output, &args.frame_log, &args.plot})
        if (!out->empty() && *out != "-") {
            for (const std::string& earlier : named)
                if (earlier == *out) throw UsageError(*out + ": named as two outputs");
            named.push_back(*out);
        }
    int to_stdout = args.events;
    for (const std::string* out : {&args.output, &args.frame_log, &args.plot}) to_stdout += *out == "-";
    if (to_stdout > 1) throw UsageError("only one of -o -, --log -, --plot - and --events can use standard output");
    if (!args.output.empty()) try {
            animation_format_for(args.output);
        } catch (const HostError& e) {
            throw UsageError(e.what());
        }
    if (!args.plot.empty() && args.plot != "-" && !is_device_or_pipe(args.plot) && lower_case_extension(args.plot) != ".png")
        throw UsageError(args.plot + ": --plot draws a PNG picture: name a .png file, or - for standard output");

    const std::vector<TokenFeed> feeds = parse_maps(args.timing);
    std::set<uint32_t> tokens;
    for (const TokenFeed& f : feeds) tokens.insert(f.token);
    PlayOptions options;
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
    std::vector<FailureArgument> failures;
    for (const std::string& f : args.failures) failures.push_back(parse_failure(f));
    options.feeds = feeds;
    options.speed = args.speed;

    // The panel and its modules, then the log's header and extent.
    ArrangedPanel arranged = arrange_panel(args.panel);
    Panel& panel = arranged.panel;
    const LogPlan plan = plan_log(args.log, args.timing, feeds);
    const LogExtent& extent = plan.extent;
    const double length = plan.length;
    options.from = plan.from;
    options.to = plan.to;
    for (const FailureArgument& f : failures) {
        FailureWindow w{.key = f.key, .from = plan.resolve(f.from), .to = plan.resolve(f.to)};
        if (w.to <= w.from) throw UsageError("--fail: the window of failure " + std::to_string(f.key) + " ends before it begins");
        options.failures.push_back(w);
    }
    const int64_t updates = play_updates(options.from.value_or(0), options.to.value_or(length));
    const int64_t frames = (updates + args.speed - 1) / args.speed;
    if (!args.output.empty() && frames > kMaxFrames)
        throw UsageError("the animation would have " + std::to_string(frames) + " frames; it holds at most " +
                         std::to_string(kMaxFrames) + ": raise --speed or cut the play with --from and --to");

    // The gauges started and settled at the first moment: a module that fails, fails now.
    std::vector<GaugeProbe> gauges = probe_panel(panel);
    CsvLog log(args.log, plan.spec);
    std::unique_ptr<Play> play;
    const std::string& modules_text = arranged.source;
    in_file(modules_text, [&] { play = std::make_unique<Play>(gauges, log, extent, options); });
    {
        const std::vector<uint32_t> read = tokens_read_by(gauges);
        std::string list;
        for (uint32_t t : read) list += (list.empty() ? "" : ", ") + std::to_string(t);
        for (const TokenFeed& f : feeds)
            if (std::find(read.begin(), read.end(), f.token) == read.end())
                std::fprintf(stderr, "gauge-host: warning: --map %u=%s: no gauge of the panel reads token %u; they read %s\n",
                             f.token, f.column.c_str(), f.token, list.c_str());
        std::set<uint32_t> keys;
        for (const GaugeProbe& g : gauges)
            for (const ElementNode& e : g.module->element_tree())
                for (const FAILURE_RECORD& f : e.failures) keys.insert(f.failure_key);
        std::string key_list;
        for (uint32_t k : keys) key_list += (key_list.empty() ? "" : ", ") + std::to_string(k);
        for (const FailureWindow& w : options.failures)
            if (!keys.count(w.key))
                std::fprintf(stderr, "gauge-host: warning: --fail %u: no element of the panel lists failure %u; they list %s\n",
                             w.key, w.key, key_list.empty() ? "none" : key_list.c_str());
        for (const auto& [token, value] : options.constants)
            if (std::find(read.begin(), read.end(), token) == read.end())
                std::fprintf(stderr, "gauge-host: warning: --set %u: no gauge of the panel reads token %u; they read %s\n",
                             token, token, list.c_str());
    }

    // Now the outputs.
    std::vector<uint32_t> columns;
    for (const TokenFeed& f : feeds) columns.push_back(f.token);
    for (const auto& [token, value] : options.constants) columns.push_back(token);
    std::unique_ptr<AnimationWriter> animation;
    std::unique_ptr<PanelPicture> picture;
    if (!args.output.empty()) {
        animation = open_animation(args.output, kUpdatesPerSecond);
        picture = std::make_unique<PanelPicture>(panel, arranged.background_rgb);
    }
    std::unique_ptr<OutputFile> frame_log_file;
    std::unique_ptr<FrameLog> frame_log;
    if (!args.frame_log.empty()) {
        frame_log_file = std::make_unique<OutputFile>(args.frame_log);
        frame_log = std::make_unique<FrameLog>(gauges, columns);
        frame_log_file->write(frame_log->header());
    }
    std::unique_ptr<PlayChart> chart;
    if (!args.plot.empty()) chart = std::make_unique<PlayChart>(gauges, play->from(), play->to());
    LampEvents events(gauges);

    const bool progress = show_progress(args.quiet) && updates > 10 * kUpdatesPerSecond;
    PlayMoment moment;
    int64_t frames_drawn = 0;
    for (;;) {
        bool more = false;
        in_file(modules_text, [&] { more = play->step(moment); });
        if (!more) break;
        const std::string changes = events.changes(moment);
        if (args.events && !changes.empty()) {
            std::fputs(changes.c_str(), stdout);
            std::fflush(stdout);
        }
        if (moment.frame) {
            ++frames_drawn;
            if (frame_log) frame_log_file->write(frame_log->row(moment));
            if (animation) in_file(modules_text, [&] { animation->add_frame(picture->draw(clock_text(moment.time_s))); });
        }
        if (chart) chart->add(moment);
        if (progress && moment.update % (10 * kUpdatesPerSecond) == 0)
            std::fprintf(stderr, "\rplay: %s of %s", clock_text(moment.time_s).c_str(), clock_text(play->to()).c_str());
    }
    if (progress) std::fprintf(stderr, "\n");

    // Every output complete before any is renamed into place.
    if (chart) {
        OutputFile plot_file(args.plot);
        plot_file.write(encode_png(chart->draw()));
        plot_file.prepare();
        if (frame_log_file) frame_log_file->prepare();
        if (animation) animation->finish();
        plot_file.commit();
    } else if (animation) {
        if (frame_log_file) frame_log_file->prepare();
        animation->finish();
    }
    if (frame_log_file) frame_log_file->commit();

    const LogCounts& c = log.counts();
    for (int line : c.dropped_lines)
        std::fprintf(stderr, "gauge-host: %s: warning: the time on line %d is not after the row before; the row is dropped\n",
                     args.log.c_str(), line);
    if (c.dropped_rows > int64_t(c.dropped_lines.size()))
        std::fprintf(stderr, "gauge-host: %s: warning: %" PRId64 " more rows dropped for their time\n", args.log.c_str(),
                     c.dropped_rows - int64_t(c.dropped_lines.size()));
    if (!args.quiet) {
        std::fprintf(stderr, "play: %s: %s (header on line %d, %s before it), %s skipped (not data), %s held (empty or "
                             "not a number), %s dropped (time not after the row before)\n",
                     args.log.c_str(), plural(c.rows, "row", "rows").c_str(), log.header_line(),
                     plural(c.lines_before_header, "line", "lines").c_str(),
                     plural(c.skipped_lines, "line", "lines").c_str(), plural(c.held_cells, "cell", "cells").c_str(),
                     plural(c.dropped_rows, "row", "rows").c_str());
        std::fprintf(stderr, "play: %s from %s to %s of the log, %s, %s\n", plural(updates, "update", "updates").c_str(),
                     clock_text(play->from()).c_str(), clock_text(play->to()).c_str(),
                     plural(frames_drawn, "frame", "frames").c_str(), plural(events.count(), "lamp change", "lamp changes").c_str());
    }
}

}  // namespace

void add_play_command(CLI::App& app) {
    auto args = std::make_shared<PlayArgs>();
    CLI::App* cmd = app.add_subcommand("play", "play a recorded engine log (CSV) through the gauges of a panel");
    cmd->add_option("log", args->log, "the log, CSV with a header line")->required()->check(CLI::ExistingFile);
    add_panel_arguments(cmd, args->panel, PanelSizing::width);
    add_log_options(cmd, args->timing);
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
    cmd->add_option("--log", args->frame_log, "a CSV row per frame: time_s, tokens, each needle's target, drawn and "
                                              "read value, each lamp")
        ->type_name("OUT.csv");
    cmd->add_option("--plot", args->plot, "a chart (PNG): each needle's given and read value, each lamp's lit time")
        ->type_name("OUT.png");
    cmd->add_flag("--events", args->events, "print each lamp change: '00:12:31  Qel_Oil_Warn lamp lit'");
    add_quiet_flag(cmd, args->quiet);
    cmd->footer("Times are seconds from the log's first row. The header is the first line that holds every column "
                "named; other lines that are not data are skipped, empty or NA cells hold the column's last value, "
                "rows whose time goes back are dropped; the summary counts each.");
    on_run(cmd, [args] { run_play(*args); });
}

}  // namespace qel::host::cli
