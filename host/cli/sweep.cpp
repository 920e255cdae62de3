// gauge-host sweep: one frame per host update (18 per second) while a token moves in a
// straight line from --from to --to over --seconds; the needles follow under their rate
// limit, as in the simulator. After the token arrives, frames go on until the needles
// have settled (at most --settle seconds more). The frames go to an animation whose
// format follows the output name (animation.h). --log writes one CSV row per frame:
// time_s, the tokens set, and each needle's target and drawn direction and each lamp's
// state, in the columns play's frame log names them (host/play/play_outputs.h).
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "host/base/printable_text.h"
#include "host/cli/commands.h"
#include "host/cli/gauge_run.h"
#include "host/draw/animation.h"
#include "host/output/output_file.h"
#include "host/play/panel_probe.h"
#include "host/play/play_outputs.h"

namespace qel::host::cli {
namespace {

// The longest sweep: 100,000 frames, 5555 s of simulator time at 18 updates per second.
constexpr int64_t kMaxSweepFrames = 100000;

struct SweepArgs {
    std::string module;
    uint32_t token = 0;
    double from = 0, to = 0, seconds = 0, settle_seconds = 10;
    GaugeInputs inputs;
    int width = 0;
    std::optional<uint32_t> background;
    std::string output;
    std::string log;
    bool quiet = false;
};

// The log's tokens: the one that moves, then those set.
std::vector<uint32_t> log_tokens(const SweepArgs& args) {
    std::vector<uint32_t> tokens{args.token};
    for (const TokenSetting& s : args.inputs.settings) tokens.push_back(s.token);
    return tokens;
}

void run_sweep(const SweepArgs& args) {
    refuse_binary_on_terminal(args.output);
    // Every input is checked before the module runs and before any output is opened.
    for (const TokenSetting& s : args.inputs.settings)
        if (s.token == args.token)
            throw UsageError("token " + std::to_string(args.token) + " is the one that moves (--token); do not --set it too");
    require_csv_output(args.log, "--log");
    AnimationFormat format;
    try {
        format = animation_format_for(args.output);
    } catch (const HostError& e) {
        throw UsageError(e.what());
    }
    refuse_clashing_outputs({{args.module, "the module"}},
                            {{args.output, "-o", format == AnimationFormat::png_frames}, {args.log, "--log"}});
    const int64_t moving = std::max<int64_t>(1, std::llround(args.seconds * kUpdatesPerSecond));
    const int64_t settle_limit = std::llround(args.settle_seconds * kUpdatesPerSecond);
    if (moving + 1 + settle_limit > kMaxSweepFrames)
        throw UsageError("--seconds " + number_text(args.seconds) + " and --settle " + number_text(args.settle_seconds) +
                         " make up to " + std::to_string(moving + 1 + settle_limit) + " frames; a sweep holds at most " +
                         std::to_string(kMaxSweepFrames) + " (" + std::to_string(kMaxSweepFrames / kUpdatesPerSecond) +
                         " s at " + std::to_string(kUpdatesPerSecond) + " frames per second)");

    auto module = in_file(args.module, [&] { return start_gauge(args.module, args.inputs); });
    const std::vector<GaugeProbe> gauges{in_file(args.module, [&] { return probe_gauge(*module, module->gauge_name(), false); })};
    const std::vector<uint32_t> tokens = log_tokens(args);
    const FrameLog frame_log(gauges, tokens, FrameLogStyle{.time_decimals = 6, .readings = false, .clock = {}});
    auto writer = open_animation(args.output, kUpdatesPerSecond);
    std::unique_ptr<OutputFile> log;
    if (!args.log.empty()) {
        log = std::make_unique<OutputFile>(args.log);
        log->write(frame_log.header());
    }
    const RenderOptions options{args.width, args.background};
    FrameRenderer renderer([&](uint32_t id) -> const DecodedBitmap& { return module->bitmap(id); });
    const bool progress = show_progress(args.quiet) && moving > 5 * kUpdatesPerSecond;
    int64_t frame = 0;
    auto one_frame = [&](double value) {
        Raster picture;
        in_file(args.module, [&] {
            module->services().set_token(args.token, value);
            module->update();
            picture = draw_gauge(*module, renderer, options);
            if (frame == 0) {
                warn_gauge_inputs(*module, args.inputs, args.module, {args.token});
                module->guest().trace().clear();  // a long sweep must not keep every frame's calls
            }
        });
        // The outputs name their own files in their errors, not the module's.
        if (log) {
            std::vector<double> values;
            for (uint32_t t : tokens) values.push_back(module->services().token_value(t));
            log->write(frame_log.row(double(frame) / kUpdatesPerSecond, values));
        }
        writer->add_frame(picture);
        ++frame;
        if (progress && frame % kUpdatesPerSecond == 0)
            std::fprintf(stderr, "\rsweep: %" PRId64 " of %" PRId64 " frames, token %u at %g", frame, moving + 1, args.token,
                         value);
    };
    for (int64_t i = 0; i <= moving; ++i) one_frame(args.from + (args.to - args.from) * double(i) / double(moving));
    int64_t settling = 0;
    while (module->services().last_update_moved()) {
        if (settling++ >= settle_limit) {
            if (progress) std::fprintf(stderr, "\n");
            throw HostError(args.module + ": the needles were still moving " + number_text(args.settle_seconds) +
                            " s after the token arrived at " + number_text(args.to) + " (raise --settle)");
        }
        one_frame(args.to);
    }
    if (progress) std::fprintf(stderr, "\n");
    // The log is completed first, so that a full disk under it leaves the animation unwritten too.
    if (log) log->prepare();
    const int frames = writer->finish();
    if (log) log->commit();
    if (!args.quiet)
        std::fprintf(stderr, "sweep: %d frames (%.2f s) written to %s\n", frames, double(frames) / kUpdatesPerSecond,
                     args.output == "-" ? "standard output" : printable_text(args.output).c_str());
}

}  // namespace

void add_sweep_command(CLI::App& app) {
    auto args = std::make_shared<SweepArgs>();
    CLI::App* cmd = app.add_subcommand("sweep", "animate a gauge while one token moves from one value to another");
    add_module_argument(cmd, args->module);
    add_token_id_option(cmd, "--token", args->token, "the token that moves")->required();
    add_token_value_option(cmd, "--from", args->from, "its value in the first frame")->required();
    add_token_value_option(cmd, "--to", args->to, "its value at the end of the sweep")->required();
    add_seconds_option(cmd, "--seconds", args->seconds, "how long the token takes, in simulator seconds")->required();
    add_seconds_option(cmd, "--settle", args->settle_seconds,
                       "at most this many seconds of frames for the needles to settle")
        ->capture_default_str();
    add_gauge_inputs(cmd, args->inputs);
    add_width_option(cmd, args->width);
    add_background_option(cmd, args->background);
    cmd->add_option("--log", args->log, "write one CSV row per frame: time_s, the tokens, each needle's target and drawn "
                                        "direction in degrees, each lamp (1 lit, 0 dark)")
        ->type_name("FILE.csv");
    add_output_option(cmd, args->output,
                      "OUT.gif, OUT.png (animated PNG) or DIR/ (numbered PNG frames), extension in any case");
    add_quiet_flag(cmd, args->quiet);
    cmd->footer(
        "-o - writes a GIF to standard output. A sweep holds at most 100000 frames. Frames, folder and log appear "
        "only when the sweep is complete; an error or Ctrl-C leaves what was there before.");
    on_run(cmd, [args] { run_sweep(*args); });
}

}  // namespace qel::host::cli
