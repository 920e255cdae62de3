// gauge-host render: install, initialize, update until the needles settle (or after N
// updates), draw, and write the picture as PNG.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "host/check/marks_audit.h"
#include "host/cli/commands.h"
#include "host/cli/gauge_run.h"
#include "host/draw/gauge_drawing.h"
#include "host/draw/renderer.h"
#include "host/guest/image_mapping.h"
#include "host/panel/gauge_module.h"
#include "host/feed/units.h"

namespace qel::host::cli {
namespace {

// Shown under render --help, the tokens' rows from play/units.h; the README's table is
// checked against the same rows.
std::string token_table_help() {
    std::vector<std::array<std::string, 4>> rows = {{"token", "meaning", "host unit", "worked conversion"}};
    for (const TokenUnit& t : known_tokens()) {
        std::array<std::string, 4> row = {std::to_string(t.token), std::string(t.meaning), "zero or non-zero", ""};
        // A token with no host unit, or one whose unit find_unit doesn't know, skips this block
        // and keeps "zero or non-zero" with an empty example.
        if (const Unit* host = t.host_unit.empty() ? nullptr : find_unit(t.host_unit)) {
            row[2] = std::string(host->spelled) + " (" + std::string(host->name) + ")";
            char host_value[32];
            // The worked value goes through the token's own conversion, so the help shows what the
            // host computes; %g prints it to at most six significant digits.
            std::snprintf(host_value, sizeof host_value, "%g", conversion_into_host(t.token, t.worked.unit)(t.worked.value));
            row[3] = number_text(t.worked.value) + " " + std::string(t.worked.unit) + " is " + host_value;
        }
        rows.push_back(row);
    }
    // Only the first three columns are measured: the last is appended without padding.
    std::array<size_t, 3> widths{};
    for (const auto& row : rows)
        for (size_t i = 0; i < widths.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    std::string table = "\nTokens the four Qel gauges read, in the host's units:\n";
    for (const auto& row : rows) {
        std::string line = " ";
        // Each cell is padded to its column's width plus one, and the next begins with a space, so
        // at least two blanks part the columns. In a column 5 wide, a cell of 2 characters gets 4
        // blanks after it.
        for (size_t i = 0; i < widths.size(); ++i) line += " " + row[i] + std::string(widths[i] - row[i].size() + 1, ' ');
        line += " " + row[3];
        // Rows without a worked conversion would otherwise end in padding, so trailing blanks are
        // cut.
        table += line.substr(0, line.find_last_not_of(' ') + 1) + "\n";
    }
    // These notes are fixed text, not built from the rows: a change to the gauges' tables or
    // failure keys has to be carried over here by hand.
    return table + R"(A token that is not set reads as 0. Failure key 20 (--fail 20) is the failure the set
reacts to: each lamp and each engine-gauge needle lists it with action 2, so a lamp is
drawn dark and a needle goes back to its rest mark, as without power.
The tables read so on purpose: 500 rpm points at the 400 mark (the row aims one division
short); 3500 rpm shows as 3000, where the tachometer's table ends; 50 psi of oil
pressure points at the 60 mark.)";
}

struct RenderArgs {
    std::string module;
    GaugeInputs inputs;
    int updates = 0;
    int width = 0;
    std::string output;
    std::optional<uint32_t> base;
    std::optional<uint32_t> background;
    bool overlay = false;
    bool quiet = false;
};

// Reads hexadecimal with 0x, octal with a leading 0, else decimal. Every refusal is a
// std::invalid_argument, which the option's validator turns into its message.
uint32_t parse_base(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long base = std::strtoull(text.c_str(), &end, 0);
    // strtoull would accept a leading minus and wrap the number round, so it is refused first; the
    // end test catches trailing text such as "0x20000000k", and ERANGE an overflow, which is why
    // errno is cleared beforehand.
    if (text.empty() || text[0] == '-' || end != text.c_str() + text.size() || errno == ERANGE)
        throw std::invalid_argument("expected an address such as 0x20000000, got '" + text + "'");
    // For example 0x20010000 passes, while 0x20001000 leaves 0x1000 and is refused.
    if (base % 0x10000 != 0) throw std::invalid_argument(text + " is not a multiple of 64 KiB (0x10000)");
    // Compared at full width, before the cast to 32 bits could drop high bits. Only the base is
    // tested, as the image's size isn't known here.
    if (base < kLowestImageBase || base >= kGuestAddressSpaceEnd)
        throw std::invalid_argument(text + " is outside the guest's room for modules, " + hex32(kLowestImageBase) +
                                    " up to 4 GiB less the image's size");
    return uint32_t(base);
}

// The printed marks about each needle, as `marks` finds them, for the overlay.
std::vector<OverlayMark> found_marks(GaugeModule& module) {
    std::vector<OverlayMark> lines;
    for (const NeedleMarks& n : kept_marks_audit(module.image())->needles)
        for (const MarkOnScale& m : n.marks) {
            const double a = m.mark.degrees * M_PI / 180.0, dx = std::sin(a), dy = -std::cos(a);
            lines.push_back({n.search.centre_x + m.mark.inner_radius * dx, n.search.centre_y + m.mark.inner_radius * dy,
                             n.search.centre_x + m.mark.outer_radius * dx, n.search.centre_y + m.mark.outer_radius * dy});
        }
    return lines;
}

void run_render(const RenderArgs& args) {
    refuse_output({args.output, "-o"}, {".png", "render writes PNG pictures"}, {{args.module, "the module"}});
    LoadOptions load_options;
    load_options.base = args.base;
    const Raster raster = in_file(args.module, [&] {
        const std::unique_ptr<GaugeModule> module = start_gauge(args.module, args.inputs, load_options);
        settle(*module, args.updates);
        warn_gauge_inputs(*module, args.inputs, args.module);
        std::optional<std::vector<OverlayMark>> overlay;
        if (args.overlay) overlay = found_marks(*module);
        return draw_gauge(*module, RenderOptions{args.width, args.background}, overlay);
    });
    write_png(raster, args.output);
}

}  // namespace

void add_render_command(CLI::App& app) {
    // The options write into this object after the function has returned; the copies of the
    // pointer held by the callbacks keep it alive until the command runs.
    auto args = std::make_shared<RenderArgs>();
    CLI::App* cmd = app.add_subcommand("render", "draw a gauge at given token values to a PNG file");
    add_module_argument(cmd, args->module);
    add_gauge_inputs(cmd, args->inputs);
    // The lowest value accepted is 1, which leaves 0 free to mean that the option was not given.
    add_whole_number_option(cmd, "--updates", args->updates, 1, 100000,
                            "at most N updates (default: until the needles settle, at most 1000)");
    add_width_option(cmd, args->width);
    cmd->add_option_function<std::string>(
           "--base", [args](const std::string& text) { args->base = parse_base(text); },
           "load the module at this base address, relocating it (a multiple of 0x10000)")
        ->type_name("ADDRESS")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                // The text is parsed here only to be checked: a returned message makes it a usage
                // error, an empty string accepts it. The callback above then parses it again to
                // store the value.
                try {
                    parse_base(text);
                } catch (const std::invalid_argument& e) {
                    return e.what();
                }
                return {};
            },
            ""));
    add_background_option(cmd, args->background);
    cmd->add_flag("--overlay", args->overlay, "draw each calibration row (a line from the needle's pivot, a dot on its point) and the marks found");
    add_output_option(cmd, args->output, "a PNG picture (.png)");
    add_quiet_flag(cmd, args->quiet);
    cmd->footer(token_table_help());
    on_run(cmd, [args] { run_render(*args); });
}

}  // namespace qel::host::cli
