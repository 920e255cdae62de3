#include "host/cli/log_options.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <set>
#include <stdexcept>

#include "host/base/printable_text.h"
#include "host/cli/message.h"
#include "host/cli/options.h"
#include "host/base/host_error.h"
#include "host/feed/units.h"

namespace qel::host::cli {
namespace {

constexpr double kSecondsPerDay = 86400;

// parse_id, its reason told as the option's usage error.
uint32_t parse_option_id(const std::string& text, const IdKind& kind, const std::string& option) {
    try {
        return parse_id(text, kind);
    } catch (const std::invalid_argument& e) {
        throw UsageError(option + ": " + e.what());
    }
}

// A column named with a unit ("E1 OilP (PSI)", "oil_temp_degf") mapped with none: its values
// are taken in the token's host unit, which is likely not what the log holds.
void warn_of_unit_in_name(uint32_t token, const std::string& column) {
    const Unit* named = unit_in_column_name(column);
    const std::optional<TokenUnit> known = token_unit(token);
    // Silent when the name shows no unit, the token has no known unit, the two measure different
    // quantities, or the name already says the host unit: none of these leaves another unit to
    // suggest.
    if (!named || !known || named->quantity != known->quantity || named->name == known->host_unit) return;
    const std::string unit(named->name), host(known->host_unit), name = printable_text(column);
    std::fprintf(stderr,
                 "gauge-host: warning: --map %u=%s: the column's name says %s, but no unit is given, so its values "
                 "are taken as %s (the host unit); if it holds %s, write --map %u=%s:%s\n",
                 token, name.c_str(), unit.c_str(), host.c_str(), unit.c_str(), token, name.c_str(), unit.c_str());
}

// Splits at the first '=' and then at the last ':', so "12=Oil:psi" gives token text "12", column
// "Oil" and unit "psi". A column name may itself hold '=' or, as long as a unit follows, ':';
// "12=a:b" takes b as the unit.
TokenFeed parse_map(const std::string& text) {
    const size_t eq = text.find('=');
    // Refuses a missing '=' and an empty side, so the token text and the column part both have at
    // least one character from here on.
    if (eq == std::string::npos || eq == 0 || eq + 1 == text.size())
        throw UsageError("--map: expected TOKEN=COLUMN[:UNIT], got '" + text + "'");
    TokenFeed feed;
    feed.token = parse_option_id(text.substr(0, eq), kTokenIds, "--map " + text);
    feed.column = text.substr(eq + 1);
    std::string unit;
    // A colon with nothing after it leaves the unit empty, which counts as no unit given.
    if (const size_t colon = feed.column.rfind(':'); colon != std::string::npos) {
        unit = feed.column.substr(colon + 1);
        feed.column.resize(colon);
        if (feed.column.empty()) throw UsageError("--map " + text + ": no column before the unit");
    }
    try {
        // An empty unit is passed on as it is; a unit that is refused for this token comes back as
        // invalid_argument and is told with the whole --map text.
        feed.conversion = conversion_into_host(feed.token, unit);
    } catch (const std::invalid_argument& e) {
        throw UsageError("--map " + text + ": " + e.what());
    }
    if (unit.empty()) warn_of_unit_in_name(feed.token, feed.column);
    const std::optional<TokenUnit> known = token_unit(feed.token);
    // Only a token whose known quantity is a switch state gets step; a token with no known unit
    // keeps the default.
    feed.step = known && known->quantity == Quantity::switch_state;
    return feed;
}

// The singular is for exactly 1, so zero reads "0 data rows".
std::string plural(int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

void add_log_options(CLI::App* cmd, LogArgs& args) {
    cmd->add_option("--map", args.maps,
                    "feed TOKEN from COLUMN, converted from UNIT (" + unit_names() +
                        ") into the token's host unit; no unit: the host unit (repeatable)")
        ->type_name("TOKEN=COLUMN[:UNIT]")
        ->allow_extra_args(false);
    cmd->add_option("--time", args.time, "the time column: seconds (:s, the default), :ms or :clock (hh:mm:ss[.fff] or hh:mm)")
        ->type_name("COLUMN[:s|ms|clock]");
    cmd->add_option("--rate", args.rate, "without --time: rows per second (default 1)")
        ->type_name("HZ")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                const std::optional<double> hz = parse_cell(text);
                return hz && *hz > 0 && *hz <= 1e6 ? "" : "expected rows per second, more than 0, got '" + text + "'";
            },
            ""));
    cmd->add_option("--from", args.from, "start the play here: seconds from the log's first row, or its clock time")
        ->type_name("T");
    cmd->add_option("--to", args.to, "end the play here (default: the log's last row)")->type_name("T");
    cmd->add_option("--delimiter", args.delimiter,
                    "the character between the log's fields: , ; tab (or any one character); default: the "
                    "header line's comma, semicolon or tab")
        ->type_name("C")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                return text == "tab" || (text.size() == 1 && text != "\"" && text != "\n" && text != "\r")
                           ? ""
                           : "expected one character (or tab) between the fields, not a quote or a line end, got '" +
                                 printable_text(text) + "'";
            },
            ""));
    add_seconds_option(cmd, "--hold-gaps", args.hold_gaps,
                       "rows further apart than SECONDS hold the earlier row's values until the later row, as a "
                       "live panel holds a feed gone quiet (default: every gap is interpolated across)");
    cmd->add_option("--decimal", args.decimal,
                    "the decimal separator of the log's numbers: . or point (the default), , or comma")
        ->type_name(".|,|point|comma")
        ->transform(CLI::Validator(
            [](std::string& text) -> std::string {
                if (text == "point" || text == ".") return text = ".", "";
                if (text == "comma" || text == ",") return text = ",", "";
                return "expected . or point, , or comma (the character between a number's whole part and its "
                       "fraction), got '" + printable_text(text) + "'";
            },
            ""));
}

TimeArgument parse_time_argument(const std::string& text, const std::string& option) {
    // The clock form is tried first, and the flag records which form was given, because resolve
    // treats the two differently. The text is kept for later messages.
    if (const std::optional<double> clock = parse_clock(text)) return {*clock, true, text};
    const std::optional<double> seconds = parse_cell(text);
    // Blanks are refused whatever parse_cell makes of them, and so is a negative number: times
    // count forward from the first row.
    if (!seconds || *seconds < 0 || text.find_first_of(" \t") != std::string::npos)
        throw UsageError(option + ": expected seconds (0 or more) or a clock time hh:mm:ss, got '" + text + "'");
    return {*seconds, false, text};
}

// The '-' is looked for after the '@', so "7@10-20" gives the key text "7" and the times 10 and
// 20. The times stay unresolved, because a time of day means nothing until the log's first row is
// known.
FailureArgument parse_failure(const std::string& text) {
    const size_t at = text.find('@');
    const size_t dash = at == std::string::npos ? std::string::npos : text.find('-', at + 1);
    if (at == std::string::npos || dash == std::string::npos)
        throw UsageError("--fail: expected KEY@FROM-TO (seconds or hh:mm:ss of the log), got '" + text + "'");
    FailureArgument f;
    f.text = text;
    f.key = parse_option_id(text.substr(0, at), kFailureKeys, "--fail " + text);
    f.from = parse_time_argument(text.substr(at + 1, dash - at - 1), "--fail " + text);
    f.to = parse_time_argument(text.substr(dash + 1), "--fail " + text);
    return f;
}

// The feeds keep the order of the --map options, and the list is not empty, since check_log_args
// refuses a command without maps.
std::vector<TokenFeed> parse_maps(const LogArgs& args) {
    check_log_args(args);
    std::vector<TokenFeed> feeds;
    std::set<uint32_t> tokens;
    for (const std::string& m : args.maps) {
        feeds.push_back(parse_map(m));
        // insert reports false for a token already in the set. Only tokens must be unique; two
        // tokens may read the same column.
        if (!tokens.insert(feeds.back().token).second)
            throw UsageError("--map: token " + std::to_string(feeds.back().token) + " is mapped twice; map each token once");
    }
    return feeds;
}

LogSpec log_spec(const LogArgs& args, const std::vector<TokenFeed>& feeds) {
    LogSpec spec;
    // One column for each feed, in feed order, so that an index into columns is also an index into
    // feeds.
    for (const TokenFeed& f : feeds) spec.columns.push_back(f.column);
    if (!args.time.empty()) {
        std::string column = args.time;
        // Unlike a --map unit, the text after the last colon is cut off only when it is a known
        // format: "Time:ms" is column "Time" in milliseconds, while "Time:local" stays whole as a
        // column name.
        if (const size_t colon = column.rfind(':'); colon != std::string::npos) {
            const std::string format = column.substr(colon + 1);
            const std::optional<TimeFormat> known = format == "s"       ? std::optional(TimeFormat::seconds)
                                                    : format == "ms"    ? std::optional(TimeFormat::milliseconds)
                                                    : format == "clock" ? std::optional(TimeFormat::clock)
                                                                        : std::nullopt;
            if (known) {
                spec.time_format = *known;
                column.resize(colon);
            }
        }
        // Reached with ":ms", for example, where cutting off the format leaves no name.
        if (column.empty()) throw UsageError("--time: expected COLUMN[:s|ms|clock], got '" + args.time + "'");
        spec.time_column = column;
    }
    // A rate of 0 means none was given and becomes one row per second.
    spec.rate = args.rate > 0 ? args.rate : 1;
    // When an option was not given, the LogSpec default stays. The validators have already held
    // the text to one character or "tab", so the first character is the whole value.
    if (!args.delimiter.empty()) spec.delimiter = args.delimiter == "tab" ? '\t' : args.delimiter[0];
    if (!args.decimal.empty()) spec.decimal = args.decimal[0];
    return spec;
}

void require_readable_log(const std::string& path, bool reads_standard_input) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
        throw HostError(path + ": cannot read: it is a FIFO, not a file, and a play reads its log twice (once to "
                        "measure it); " +
                        (reads_standard_input ? "give it as standard input, which is read once: play - ... < " + path
                                              : "save what it carries to a file first (cat " + path + " > log.csv)"));
    require_readable(path);
}

void check_log_args(const LogArgs& args) {
    if (args.maps.empty()) throw UsageError("give at least one --map TOKEN=COLUMN[:UNIT]");
    if (!args.time.empty() && args.rate > 0) throw UsageError("give --time or --rate, not both");
    if (args.decimal == "," && args.delimiter == ",")
        throw UsageError("--decimal , and --delimiter , cannot both be commas: a log with decimal commas separates its "
                         "fields by semicolons or tabs");
    // Called only for the exception on bad syntax; the values are dropped here and parsed again in
    // plan_log, once the log is measured.
    if (!args.from.empty()) parse_time_argument(args.from, "--from");
    if (!args.to.empty()) parse_time_argument(args.to, "--to");
}

namespace {

std::string log_span(const LogPlan& plan) {
    const LogClock clock = plan.clock();
    return plan.clock_log ? "the log's clock runs from " + clock.label(0) + " to " + clock.label(plan.length)
                          : "the log runs " + clock_text(plan.length) + " from its first row";
}

}  // namespace

LogClock LogPlan::clock() const { return clock_log ? LogClock(extent.first_time, extent.time_decimals) : LogClock(); }

// Gives seconds from the first row. Plain seconds already are that, and a clock time is taken as a
// duration when the log keeps no clock. The result may lie past the log's end; plan_log deals with
// that.
double LogPlan::resolve(const TimeArgument& t, const std::string& option) const {
    if (!t.clock || !clock_log) return t.value;
    // The remainder reduces the first row's time to a time of day. With a first row at 23:00
    // (82800), 23:30 gives 84600 - 82800 = 1800. 00:30 gives 1800 - 82800 = -81000, and a day
    // later 5400, which is accepted if the log is at least 5400 seconds long.
    const double later = t.value - std::fmod(extent.first_time, kSecondsPerDay);
    if (later >= 0) return later;
    // Before the first row's time of day: the next day's, if the log runs past midnight to it.
    if (later + kSecondsPerDay <= length) return later + kSecondsPerDay;
    throw UsageError(option + ": " + t.text + " is before the log's first row at " + clock().label(0) +
                     ", and the log does not run on to it the next day: " + log_span(*this) +
                     "; give a time of day within it, or seconds from its first row");
}

LogPlan plan_log(const std::string& path, const LogArgs& args, const std::vector<TokenFeed>& feeds,
                 const std::string* text) {
    check_log_args(args);
    LogPlan plan;
    plan.spec = log_spec(args, feeds);
    {
        const std::unique_ptr<CsvLog> log =
            text ? CsvLog::from_text(path, *text, plan.spec) : std::make_unique<CsvLog>(path, plan.spec);
        for (const std::string& w : log->header_warnings())
            tell("gauge-host: " + path + ": warning: " + w);
        log->survey_columns();
        plan.extent = measure_log(*log);
        for (const std::string& w : log->survey_warnings()) tell("gauge-host: " + path + ": warning: " + w);
    }
    plan.clock_log = plan.spec.time_format == TimeFormat::clock && plan.spec.time_column;
    plan.hold_gaps = args.hold_gaps;
    plan.length = plan.extent.last_time - plan.extent.first_time;
    if (!(plan.length > 0))
        throw HostError(path + ": " + plural(plan.extent.rows, "data row", "data rows") +
                        " spanning no time: a play needs two rows at different times");
    if (!args.from.empty()) plan.from = plan.resolve(parse_time_argument(args.from, "--from"), "--from");
    if (!args.to.empty()) plan.to = plan.resolve(parse_time_argument(args.to, "--to"), "--to");
    const double play_from = plan.play_from(), play_to = plan.play_to();
    if (play_from > plan.length) throw UsageError("--from " + args.from + " is after the log's end: " + log_span(plan));
    if (play_to <= play_from)
        throw UsageError("--to " + (args.to.empty() ? std::string("(the log's end)") : args.to) + " is not after --from " +
                         (args.from.empty() ? std::string("(the log's start)") : args.from) + ": " + log_span(plan));
    if (play_to > plan.length) plan.to = plan.length;
    return plan;
}

LogPlan plan_streamed_log(const LogArgs& args, LogSpec spec, double first_time) {
    check_log_args(args);
    LogPlan plan;
    plan.spec = std::move(spec);
    plan.extent.first_time = plan.extent.last_time = first_time;
    // The labels' decimals are the first row's: the rows to come are not read yet.
    plan.extent.time_decimals = time_decimals(first_time);
    plan.clock_log = plan.spec.time_format == TimeFormat::clock && plan.spec.time_column;
    plan.length = std::numeric_limits<double>::infinity();
    plan.hold_gaps = args.hold_gaps;
    if (!args.from.empty()) plan.from = plan.resolve(parse_time_argument(args.from, "--from"), "--from");
    if (!args.to.empty()) plan.to = plan.resolve(parse_time_argument(args.to, "--to"), "--to");
    if (plan.to && *plan.to <= plan.play_from())
        throw UsageError("--to " + args.to + " is not after --from " +
                         (args.from.empty() ? std::string("(the log's start)") : args.from));
    return plan;
}

}  // namespace qel::host::cli
