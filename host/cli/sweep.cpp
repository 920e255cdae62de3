// gauge-host sweep: one frame per host update (18 per second) while a token moves in a
// straight line from --from to --to over --seconds; the needles follow under their rate
// limit, as in the simulator. After the token arrives, frames go on until the needles
// have settled (at most --settle seconds more). The frames go to an animation whose
// format follows the output name (animation.h). --log writes each frame's token value
// and needle directions as CSV.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>

#include "host/draw/animation.h"
#include "host/cli/commands.h"
#include "host/cli/gauge_run.h"

namespace qel::host::cli {
namespace {

struct SweepArgs {
    std::string module;
    uint32_t token = 0;
    double from = 0, to = 0, seconds = 0, settle_seconds = 10;
    std::vector<std::string> settings;
    std::vector<uint32_t> failures;
    int width = 0;
    std::string background;
    std::string output;
    std::string log;
};

void log_frame(std::ofstream& log, int frame, double value, GaugeModule& module) {
    if (!log.is_open()) return;
    if (frame == 0) {
        log << "frame,seconds,token_value";
        for (const auto& [element, state] : module.services().needles()) log << ",needle_" << hex32(element);
        log << '\n';
    }
    char line[64];
    std::snprintf(line, sizeof line, "%d,%.6f,%.17g", frame, double(frame) / kUpdatesPerSecond, value);
    log << line;
    for (const auto& [element, state] : module.services().needles()) {
        std::snprintf(line, sizeof line, ",%.17g", state.drawn_direction);
        log << line;
    }
    log << '\n';
}

void run_sweep(const SweepArgs& args) {
    if (!(args.seconds > 0)) throw HostError("--seconds must be more than 0, got " + std::to_string(args.seconds));
    auto writer = open_animation(args.output, kUpdatesPerSecond);
    std::ofstream log;
    if (!args.log.empty()) {
        log.open(args.log);
        if (!log) throw HostError("cannot write the sweep log '" + args.log + "'");
    }
    auto module = start_gauge(args.module, args.settings, args.failures);
    RenderOptions options;
    options.width = args.width;
    if (!args.background.empty()) options.background_rgb = parse_colour(args.background);

    const int moving = std::max(1, int(std::lround(args.seconds * kUpdatesPerSecond)));
    const int settle_limit = int(std::lround(args.settle_seconds * kUpdatesPerSecond));
    const bool show_progress = moving > 5 * kUpdatesPerSecond;
    int frame = 0;
    auto one_frame = [&](double value) {
        module->services().set_token(args.token, value);
        module->update();
        log_frame(log, frame, value, *module);
        writer->add_frame(draw_gauge(*module, options));
        ++frame;
        if (show_progress && frame % kUpdatesPerSecond == 0)
            std::fprintf(stderr, "\rsweep: %d of %d frames, token %u at %g", frame, moving + 1, args.token, value);
    };
    for (int i = 0; i <= moving; ++i) one_frame(args.from + (args.to - args.from) * i / moving);
    int settling = 0;
    while (module->services().last_update_moved()) {
        if (settling++ >= settle_limit)
            throw HostError("the needles were still moving " + std::to_string(args.settle_seconds) +
                            " s after the token arrived at " + std::to_string(args.to));
        one_frame(args.to);
    }
    const int frames = writer->finish();
    if (show_progress) std::fprintf(stderr, "\n");
    std::fprintf(stderr, "sweep: %d frames (%.2f s) written to %s\n", frames, double(frames) / kUpdatesPerSecond,
                 args.output.c_str());
}

}  // namespace

void add_sweep_command(CLI::App& app) {
    auto args = std::make_shared<SweepArgs>();
    CLI::App* cmd = app.add_subcommand("sweep", "animate a gauge while one token moves from one value to another");
    cmd->add_option("module", args->module, "the .gau module file")->required()->check(CLI::ExistingFile);
    cmd->add_option("--token", args->token, "the token that moves")->required();
    cmd->add_option("--from", args->from, "its value in the first frame")->required();
    cmd->add_option("--to", args->to, "its value at the end of the sweep")->required();
    cmd->add_option("--seconds", args->seconds, "how long the token takes, in simulator seconds")->required();
    cmd->add_option("--settle", args->settle_seconds, "at most this many seconds of frames for the needles to settle")
        ->capture_default_str();
    cmd->add_option("--set", args->settings, "another token's value, TOKEN=VALUE (repeatable)");
    cmd->add_option("--fail", args->failures, "activate failure KEY (repeatable)");
    cmd->add_option("--width", args->width, "scale the frames to this width in pixels");
    cmd->add_option("--background", args->background, "colour behind transparent parts, #rrggbb or a name");
    cmd->add_option("--log", args->log, "write each frame's token value and needle directions to this CSV file");
    cmd->add_option("-o,--output", args->output, "OUT.gif, OUT.png (animated PNG) or DIR/ (numbered PNG frames)")
        ->required();
    cmd->callback([args] { run_sweep(*args); });
}

}  // namespace qel::host::cli
