// options.h - what the gauge-host subcommands share on the command line: the options that
// several of them take (each registered here once, with one help text), the rules for the
// numbers they take (whole numbers decimal, as ids are: host/base/ids.h; checked by the
// parser, so a bad value is a usage error naming the option before any work starts), and
// how a command is run.
//
// How to use it in a subcommand file (render.cpp is the model):
//
//   struct MyArgs { std::string module; GaugeInputs inputs; int width = 0;
//                   std::optional<uint32_t> background; std::string output; bool quiet = false; };
//   void add_my_command(CLI::App& app) {
//       auto args = std::make_shared<MyArgs>();
//       CLI::App* cmd = app.add_subcommand("mine", "what it does");
//       add_module_argument(cmd, args->module);
//       add_gauge_inputs(cmd, args->inputs);              // --set TOKEN=VALUE..., --fail KEY...
//       add_width_option(cmd, args->width);               // --width W, 1 to kMaxPictureSide
//       add_background_option(cmd, args->background);    // --background COLOUR
//       add_output_option(cmd, args->output, "a PNG picture (.png)");   // -o, --output; - for stdout
//       add_quiet_flag(cmd, args->quiet);                 // --quiet
//       add_whole_number_option(cmd, "--updates", args->updates, 1, 100000, "at most N updates");
//       add_seconds_option(cmd, "--seconds", args->seconds, "how long ...");
//       on_run(cmd, [args] { run_mine(*args); });
//   }
//
// on_run: main() runs the command only after the whole command line has been parsed and
// checked (CLI11's own callbacks would run before unknown options are reported).
// Every option takes exactly one value per use, so options and the module path may come
// in any order ("--set 390=2300 Qel_RPM.gau" is a setting and a module).
//
// Errors inside a command: throw HostError("FILE: what, where") for a module or file that
// fails (exit status 1); UsageError for options that do not fit together (exit status 2).
// The host layers' errors do not always name the file: in_file(path, ...) adds it.
#ifndef QEL_HOST_CLI_OPTIONS_H
#define QEL_HOST_CLI_OPTIONS_H

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/base/host_error.h"
#include "host/check/tolerance.h"
#include "host/base/ids.h"
#include "host/output/output_check.h"  // NamedPath, OutputFormat
#include "host/panel/gauge_inputs.h"  // TokenSetting, GaugeInputs
#include "host/panel/panel_layout.h"  // kMaxPictureSide, kPanelColour
#include "host/base/number_text.h"

namespace qel::host::cli {

// Token ids and failure keys, their ranges and how they are written: host/base/ids.h.
// kMaxPictureSide, the widest and tallest picture any command draws: host/panel/panel_layout.h.

// The token table and the active failures that a command sets before it starts a gauge,
// TokenSetting and GaugeInputs: host/panel/gauge_inputs.h.

// A usage error found after parsing (options that do not fit together): exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void on_run(CLI::App* command, std::function<void()> run);
// The run function of the subcommand that was given, if any (for main).
const std::function<void()>* run_of(const CLI::App* command);

void add_module_argument(CLI::App* command, std::string& module);
void add_modules_argument(CLI::App* command, std::vector<std::string>& modules, const std::string& help);
void add_gauge_inputs(CLI::App* command, GaugeInputs& inputs);
// The module files, --layout and --modules of the commands that draw a panel: panel_arrangement.h.
void add_width_option(CLI::App* command, int& width);
void add_background_option(CLI::App* command, std::optional<uint32_t>& background);
// `formats` says what the extension may be, e.g. "a PNG picture (.png)".
void add_output_option(CLI::App* command, std::string& output, const std::string& formats);
void add_quiet_flag(CLI::App* command, bool& quiet);

// A whole number from `min` to `max` (the parser refuses others, naming the option).
CLI::Option* add_whole_number_option(CLI::App* command, const std::string& name, int& target, int min, int max,
                                     const std::string& help);
// A finite number of seconds, 0 or more.
CLI::Option* add_seconds_option(CLI::App* command, const std::string& name, double& target, const std::string& help);
// A finite number of degrees from 0 to `max`.
CLI::Option* add_degrees_option(CLI::App* command, const std::string& name, double& target, double max,
                                const std::string& help);
// A tolerance, once or more: degrees ("1.5deg", or a bare number as this option always
// took), divisions ("0.5div"), or with `units` a unit of a dial's quantity ("2psi",
// check_tolerances' rules). Degrees from 0 to `max_degrees`; others finite, 0 or more.
CLI::Option* add_tolerance_option(CLI::App* command, std::vector<Tolerance>& target, bool units, double max_degrees,
                                  const std::string& help);
Tolerance parse_tolerance(const std::string& text, bool units, double max_degrees);
// A token value: finite, or nan, inf, -inf written out.
CLI::Option* add_token_value_option(CLI::App* command, const std::string& name, double& target, const std::string& help);
// A token id in kTokenIds (host/base/ids.h).
CLI::Option* add_token_id_option(CLI::App* command, const std::string& name, uint32_t& target, const std::string& help);

// Parsers behind the options, for commands that read the same things from elsewhere.
// Each throws std::invalid_argument with a message that says what was expected.
TokenSetting parse_token_setting(const std::string& text);  // "TOKEN=VALUE"
double parse_token_value(const std::string& text);
uint32_t parse_colour(const std::string& text);            // "#rrggbb", "rrggbb" or a name, as 0xRRGGBB

// in_file(path, work), which names the file in a HostError: host/base/host_error.h.

// A UsageError unless `output` may be written as `format` beside `inputs` and the command's
// other outputs (host/output/output_check.h: not binary data for a terminal, the format's
// extension, no clash); call it before any output is opened.
void refuse_output(const NamedPath& output, const OutputFormat& format, const std::vector<NamedPath>& inputs,
                   const std::vector<NamedPath>& other_outputs = {});

// A UsageError for "-" (standard output) when standard output is a terminal: pictures and
// animations are bytes for a file or a pipe, not for the screen.
void refuse_binary_on_terminal(const std::string& output);

// A UsageError unless `output` names a .png file, - (standard output), a device or a pipe;
// `writer` says what writes it there: "render writes PNG pictures".
void require_png_output(const std::string& output, const std::string& writer);

// A UsageError when an output names the same file as an input or as another output
// (host/output/output_file.h); call it before any output is opened.
void refuse_clashing_outputs(const std::vector<NamedPath>& inputs, const std::vector<NamedPath>& outputs);

// A UsageError unless `path` ends in .csv (any case), is "-" or names a device: the frame
// logs are CSV, and a log named like a module or a picture is a slip that would replace it.
void require_csv_output(const std::string& path, const std::string& option);

// A HostError "PATH: cannot read: No such file or directory" (the system's reason) unless
// `path` can be opened for reading: the inputs named on the command line, checked before work.
void require_readable(const std::string& path);

// The same for a folder the command line names (--modules): "DIR: cannot read: ..." unless it
// is a folder that can be listed.
void require_readable_folder(const std::string& path);

// Whether progress lines go to standard error: a terminal, and no --quiet.
bool show_progress(bool quiet);

}  // namespace qel::host::cli

#endif
