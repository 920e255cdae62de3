#include "host/cli/options.h"

#include "host/base/decimal_number.h"
#include "host/base/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#include "host/output/output_check.h"
#include "host/play/apart_tolerance.h"
#include "host/feed/units.h"
#include "host/base/join.h"

namespace qel::host::cli {
namespace {

// The table is built on the first call and shared by on_run and run_of. Its key is the address of
// the App, so a lookup has to use the same object that was registered, not a copy.
std::map<const CLI::App*, std::function<void()>>& runs() {
    static std::map<const CLI::App*, std::function<void()>> table;
    return table;
}

// The cast matters: std::tolower is undefined for negative values, which a plain char holds for
// bytes above 127 where char is signed.
std::string lower(const std::string& text) {
    std::string out;
    for (char c : text) out += char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The whole text as a double written in decimal (nan and the infinities written out), or
// nothing: the reader a log's cells are read by too.
std::optional<double> parse_number(const std::string& text) { return read_decimal(text, {.words = true}); }

// Why `text` is not the number expected: "0x10 is hexadecimal; ...", or "EXPECTED, got 'text'".
std::string not_a_number(const std::string& text, const std::string& expected) {
    // The hexadecimal message takes precedence; `expected` is used only when the text is not
    // refused as hexadecimal.
    if (const std::optional<std::string> hex = hexadecimal_refusal(text, "numbers on the command line")) return *hex;
    return expected + ", got '" + text + "'";
}

// A CLI11 validator from a parser that throws std::invalid_argument.
// The help shows the option's type name; the validator adds no text of its own.
template <class Parse>
CLI::Validator validator_from(Parse parse, const std::string& = "") {
    // CLI11 takes an empty string as a pass and anything else as the error to report. The parsed
    // value is dropped and `text` stays as typed, so whatever stores the option converts it again.
    // An exception of another type than std::invalid_argument is not turned into a message here.
    return CLI::Validator(
        [parse](std::string& text) -> std::string {
            try {
                parse(text);
            } catch (const std::invalid_argument& e) {
                return e.what();
            }
            return {};
        },
        "");
}

// Names are kept in lower case because parse_colour lowers its text before the lookup. The map is
// sorted, so the list in the error message comes out in alphabetical order.
const std::map<std::string, uint32_t>& colour_names() {
    static const std::map<std::string, uint32_t> names = {
        {"black", 0x000000}, {"white", 0xffffff}, {"grey", 0x808080},  {"gray", 0x808080},
        {"panel", kPanelColour}, {"red", 0xff0000},   {"green", 0x00ff00}, {"blue", 0x0000ff},
        {"magenta", 0xff00ff}, {"cyan", 0x00ffff}, {"yellow", 0xffff00}};
    return names;
}

}  // namespace

// A second call for the same command replaces the earlier function.
void on_run(CLI::App* command, std::function<void()> run) { runs()[command] = std::move(run); }

// Returns null for a command that was never registered. The pointer leads into the table and stays
// good when more commands are added, since std::map does not move its entries.
const std::function<void()>* run_of(const CLI::App* command) {
    auto it = runs().find(command);
    return it == runs().end() ? nullptr : &it->second;
}

// ---- parsers ---------------------------------------------------------------------------

double parse_token_value(const std::string& text) {
    const std::optional<double> value = parse_number(text);
    if (!value)
        throw std::invalid_argument(not_a_number(text, "expected a finite number (or nan, inf, -inf written out)"));
    return *value;
}

// "390=2300" splits at index 3 into token "390" and value "2300". Only the first '=' counts, so
// "390=1=2" has the value text "1=2", which the number parser refuses.
TokenSetting parse_token_setting(const std::string& text) {
    const size_t eq = text.find('=');
    // Refuses a text with no '=', with nothing before it ("=5") or with nothing after it ("390=").
    if (eq == std::string::npos || eq == 0 || eq + 1 == text.size())
        throw std::invalid_argument("expected TOKEN=VALUE, got '" + text + "'");
    TokenSetting s;
    s.token = parse_id(text.substr(0, eq), kTokenIds);
    // Only the value is parsed inside the try: the message about it gets the token number in
    // front, while an error from parse_id goes out as it is.
    try {
        s.value = parse_token_value(text.substr(eq + 1));
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument("token " + std::to_string(s.token) + ": " + e.what());
    }
    return s;
}

// Names are tried before the '#' is removed, so "red" is a name but "#red" is read as hex and
// refused for its length. "#FF8000" is lowered, loses its '#' and gives 0xff8000.
uint32_t parse_colour(const std::string& text) {
    const std::string l = lower(text);
    if (auto it = colour_names().find(l); it != colour_names().end()) return it->second;
    const std::string hex = !l.empty() && l[0] == '#' ? l.substr(1) : l;
    // strtoul alone would accept a sign, a 0x prefix or a shorter number. Six characters, each a
    // hex digit, rule these out and keep the result at or below 0xffffff.
    bool is_hex = hex.size() == 6;
    for (char c : hex) is_hex = is_hex && std::isxdigit(static_cast<unsigned char>(c));
    if (!is_hex) {
        const std::string known = join(colour_names(), ", ", [](const auto& entry) { return entry.first; });
        throw std::invalid_argument("unknown colour '" + text + "': give #rrggbb or one of " + known);
    }
    return uint32_t(std::strtoul(hex.c_str(), nullptr, 16));
}

// ---- the shared options ----------------------------------------------------------------

void add_module_argument(CLI::App* command, std::string& module) {
    command->add_option("module", module, "the .gau module file")->required();
}

void add_modules_argument(CLI::App* command, std::vector<std::string>& modules, const std::string& help) {
    command->add_option("modules", modules, help)->required();
}

void add_gauge_inputs(CLI::App* command, GaugeInputs& inputs) {
    // A vector option would go on taking the words after its value, a module path among them;
    // allow_extra_args(false) stops that. The validator has passed every text before the callback
    // runs, so the parsing in the callback repeats one that succeeded.
    command
        ->add_option_function<std::vector<std::string>>(
            "--set",
            [&inputs](const std::vector<std::string>& texts) {
                for (const std::string& text : texts) {
                    const TokenSetting s = parse_token_setting(text);
                    // Repeats are looked for here because the validator sees one text at a time.
                    // The parsed ids are compared, not the texts, and the list already holds the
                    // settings from earlier in this loop: "--set 390=1 --set 390=2" fails on the
                    // second.
                    for (const TokenSetting& earlier : inputs.settings)
                        if (earlier.token == s.token)
                            throw CLI::ValidationError("--set", "token " + std::to_string(s.token) +
                                                                    " is set twice; give each token once");
                    inputs.settings.push_back(s);
                }
            },
            "set a token's value, TOKEN=VALUE (repeatable; token ids " + std::to_string(kTokenIds.first) + " to " +
                std::to_string(kTokenIds.last) + ", values in the host's units: see the token table in render --help)")
        ->type_name("TOKEN=VALUE")
        ->allow_extra_args(false)
        ->check(validator_from([](const std::string& t) { parse_token_setting(t); }, "TOKEN=VALUE"));
    // Same scheme as --set, but without a test for repeats: a key given twice is stored twice.
    command
        ->add_option_function<std::vector<std::string>>(
            "--fail",
            [&inputs](const std::vector<std::string>& texts) {
                for (const std::string& text : texts)
                    inputs.failures.push_back(parse_id(text, kFailureKeys));
            },
            "make failure KEY active (repeatable; key 20 puts the set's lamps out and its needles to rest)")
        ->type_name("KEY")
        ->allow_extra_args(false)
        ->check(validator_from([](const std::string& t) { parse_id(t, kFailureKeys); },
                               "KEY"));
}

// The range starts at 1, so a caller that sets `width` to 0 beforehand can tell that the option
// was not given.
void add_width_option(CLI::App* command, int& width) {
    add_whole_number_option(command, "--width", width, 1, kMaxPictureSide,
                            "scale the picture to this width in pixels, the height in proportion");
}

// `background` stays empty when the option is absent, which leaves the choice of a default to the
// command.
void add_background_option(CLI::App* command, std::optional<uint32_t>& background) {
    command
        ->add_option_function<std::string>(
            "--background", [&background](const std::string& text) { background = parse_colour(text); },
            "colour behind the transparent parts: #rrggbb or a name (black, white, grey, panel, ...)")
        ->type_name("COLOUR")
        ->check(validator_from([](const std::string& t) { parse_colour(t); }, "COLOUR"));
}

// Any text is accepted at this point; whether the name suits the format is checked later, by
// require_png_output for pictures.
void add_output_option(CLI::App* command, std::string& output, const std::string& formats) {
    command->add_option("-o,--output", output, "the file to write, " + formats + "; - writes to standard output")
        ->type_name("OUT")
        ->required();
}

void add_quiet_flag(CLI::App* command, bool& quiet) {
    command->add_flag("-q,--quiet", quiet, "print no progress and no summary, only warnings and errors");
}

// The option is returned so that a caller can chain more onto it, such as a flag that records its
// use.
CLI::Option* add_whole_number_option(CLI::App* command, const std::string& name, int& target, int min, int max,
                                     const std::string& help) {
    const std::string range = std::to_string(min) + " to " + std::to_string(max);
    // Decimal as ids are (host/base/ids.h): the text is handed on rewritten as the number it
    // was read as, since CLI11's own conversion would read "010" as octal 8.
    return command->add_option(name, target, help + " (" + range + ")")
        ->type_name("N")
        ->transform(CLI::Validator(
            [min, max, range](std::string& text) -> std::string {
                // The number is held in 64 bits and compared before it is narrowed to int, so
                // 5000000000 cannot wrap round into the range.
                const std::optional<int64_t> n = parse_decimal(text);
                if (!n) return not_a_number(text, "expected a whole number from " + range);
                if (*n < min || *n > max) return text + " is out of range: it goes from " + range;
                text = std::to_string(*n);
                return {};
            },
            ""));
}

CLI::Option* add_seconds_option(CLI::App* command, const std::string& name, double& target, const std::string& help) {
    return command->add_option(name, target, help)
        ->type_name("SECONDS")
        ->check(validator_from(
            [](const std::string& text) {
                const std::optional<double> s = parse_number(text);
                // parse_number accepts "nan" and "inf", so finiteness is tested here too. The
                // comparison with 0 would not catch nan, for which it is false.
                if (!s || !std::isfinite(*s) || *s < 0)
                    throw std::invalid_argument(not_a_number(text, "expected a finite number of seconds, 0 or more"));
            },
            "SECONDS"));
}

CLI::Option* add_degrees_option(CLI::App* command, const std::string& name, double& target, double max,
                                const std::string& help) {
    const std::string range = "0 to " + number_text(max);
    return command->add_option(name, target, help)
        ->type_name("DEG")
        ->check(validator_from(
            [max, range](const std::string& text) {
                const std::optional<double> d = parse_number(text);
                // Both ends are allowed: with a `max` of 90, 90 passes and 90.5 is refused. As
                // with seconds, nan would slip through the two comparisons without the finiteness
                // test.
                if (!d || !std::isfinite(*d) || *d < 0 || *d > max)
                    throw std::invalid_argument(not_a_number(text, "expected a finite number of degrees from " + range));
            },
            "DEG in " + range));
}

Tolerance parse_tolerance(const std::string& text, bool units, double max_degrees) {
    const std::string degrees = "expected a finite number of degrees from 0 to " + number_text(max_degrees);
    const std::string others = units ? "; or give divisions (0.5div) or the dial's unit (2psi)" : "; or give divisions (0.5div)";
    if (text.find_first_of("xX") != std::string::npos) throw std::invalid_argument(not_a_number(text, degrees) + others);
    // The number is what strtod reads in decimal; the rest is its unit.
    size_t end = 0;
    while (end < text.size() && std::string_view("0123456789.+-eE").find(text[end]) != std::string_view::npos) ++end;
    // "2e" is no exponent: the e belongs to no unit either, and the number stops before it.
    while (end > 0 && (text[end - 1] == 'e' || text[end - 1] == 'E')) --end;
    const std::string number = text.substr(0, end), unit = text.substr(end);
    const std::optional<double> amount = parse_number(number);
    if (!amount || !std::isfinite(*amount) || *amount < 0) throw std::invalid_argument(not_a_number(text, degrees) + others);
    if (unit.empty() || lower(unit) == "deg") {
        if (*amount > max_degrees) throw std::invalid_argument(not_a_number(text, degrees) + others);
        return Tolerance::degrees(*amount);
    }
    if (lower(unit) == "div") return Tolerance::divisions(*amount);
    if (!units) throw std::invalid_argument(text + " is in " + unit + ": give degrees (1deg) or divisions (0.5div)");
    const Unit* u = find_unit(unit);
    if (!u || u->quantity == Quantity::switch_state)
        throw std::invalid_argument("'" + unit + "' in " + text + " is no unit: deg, div or one of " + unit_names());
    return {*amount, Tolerance::Per::unit, std::string(u->name)};
}

CLI::Option* add_tolerance_option(CLI::App* command, std::vector<Tolerance>& target, bool units, double max_degrees,
                                  const std::string& help) {
    return command
        ->add_option_function<std::vector<std::string>>(
            "--tolerance",
            [&target, units, max_degrees](const std::vector<std::string>& texts) {
                for (const std::string& text : texts) {
                    target.push_back(parse_tolerance(text, units, max_degrees));
                    try {
                        check_tolerances(target);
                    } catch (const std::invalid_argument& e) {
                        throw CLI::ValidationError("--tolerance", e.what());
                    }
                }
            },
            help)
        ->type_name(units ? "T" : "DEG|Ndiv")
        ->allow_extra_args(false)
        ->check(validator_from([units, max_degrees](const std::string& t) { parse_tolerance(t, units, max_degrees); }));
}

// The value is stored through parse_token_value rather than CLI11's own conversion, so the option
// accepts exactly what the value half of --set accepts.
CLI::Option* add_token_value_option(CLI::App* command, const std::string& name, double& target, const std::string& help) {
    return command
        ->add_option_function<std::string>(
            name, [&target](const std::string& text) { target = parse_token_value(text); }, help)
        ->type_name("VALUE")
        ->check(validator_from([](const std::string& t) { parse_token_value(t); }, "VALUE"));
}

// The id is stored by the same parse_id call that the validator made, so check and result cannot
// disagree on how a token is written.
CLI::Option* add_token_id_option(CLI::App* command, const std::string& name, uint32_t& target, const std::string& help) {
    return command
        ->add_option_function<std::string>(
            name, [&target](const std::string& text) { target = parse_id(text, kTokenIds); },
            help)
        ->type_name("TOKEN")
        ->check(validator_from([](const std::string& t) { parse_id(t, kTokenIds); }, "TOKEN"));
}

void refuse_output(const NamedPath& output, const OutputFormat& format, const std::vector<NamedPath>& inputs,
                   const std::vector<NamedPath>& other_outputs) {
    if (const std::optional<std::string> refusal = output_refusal(output, format, inputs, other_outputs))
        throw UsageError(*refusal);
}

void require_png_output(const std::string& output, const std::string& writer) {
    if (const std::optional<std::string> refusal = format_refusal(output, {".png", writer})) throw UsageError(*refusal);
}

void refuse_binary_on_terminal(const std::string& output) {
    if (const std::optional<std::string> refusal = terminal_refusal({output, "-o"})) throw UsageError(*refusal);
}

void refuse_clashing_outputs(const std::vector<NamedPath>& inputs, const std::vector<NamedPath>& outputs) {
    if (const std::optional<std::string> clash = output_clash(inputs, outputs)) throw UsageError(*clash);
}

void require_csv_output(const std::string& path, const std::string& option) {
    if (path.empty()) return;
    if (const std::optional<std::string> refusal = format_refusal(path, {".csv", option + " writes CSV", false}))
        throw UsageError(*refusal);
}

// The descriptor is closed at once, so the answer holds for this moment only; a later read has to
// open the path again and can still fail.
void require_readable(const std::string& path) {
    ::close(open_regular_file(path, ""));  // a FIFO opened for reading would wait for a writer
}

void require_readable_folder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw HostError(path + ": cannot read: " + (errno == ENOTDIR ? std::string("it is not a folder") : std::strerror(errno)));
    ::close(fd);
}

// Standard error is tested, not standard output, so progress still shows while a picture is piped
// from standard output.
bool show_progress(bool quiet) { return !quiet && ::isatty(STDERR_FILENO) == 1; }

}  // namespace qel::host::cli
