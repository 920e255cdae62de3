// log_options.h - the options that say how a recorded log feeds the gauges, as `play` and
// `serve --play` both take them: --map TOKEN=COLUMN[:UNIT]..., --time COLUMN[:s|ms|clock]
// or --rate HZ, --from T, --to T; and play's --fail KEY@FROM-TO. Times are seconds from the
// log's first row, or a clock time hh:mm:ss[.fff], which is the log's time of day when the
// log keeps clock time and a duration otherwise. A time of day is the first at or after the
// log's first row: one before the first row's time of day is on the next day, and where the
// log does not run on to it then, it is refused (not cut to the log's end, as a time after
// the end is).
#ifndef QEL_HOST_CLI_LOG_OPTIONS_H
#define QEL_HOST_CLI_LOG_OPTIONS_H

#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "host/feed/csv_log.h"
#include "host/play/log_clock.h"
#include "host/play/player.h"

namespace qel::host::cli {

struct LogArgs {
    std::vector<std::string> maps;
    std::string time;
    double rate = 0;
    std::string from, to;
    std::string delimiter;   // one character, or "tab"
    std::string decimal;     // "." or ","
    double hold_gaps = kInterpolateEveryGap;  // --hold-gaps SECONDS
};

// Registers --map, --time, --rate, --from, --to, --delimiter, --decimal and --hold-gaps on the command.
void add_log_options(CLI::App* command, LogArgs& args);

// "123.5" seconds, or clock time "hh:mm:ss[.fff]".
struct TimeArgument {
    double value = 0;
    bool clock = false;
    std::string text;  // as given
};
TimeArgument parse_time_argument(const std::string& text, const std::string& option);

struct FailureArgument {
    uint32_t key = 0;
    TimeArgument from, to;
    std::string text;  // as given
};
FailureArgument parse_failure(const std::string& text);

// The --map feeds, each token once. UsageError otherwise (check_log_args first).
std::vector<TokenFeed> parse_maps(const LogArgs& args);
// The columns to read and how the log keeps time.
LogSpec log_spec(const LogArgs& args, const std::vector<TokenFeed>& feeds);

// The log measured and the play's span resolved against it.
struct LogPlan {
    LogSpec spec;
    LogExtent extent;
    bool clock_log = false;
    double hold_gaps = kInterpolateEveryGap;  // rows further apart hold the earlier row's values
    double length = 0;                    // seconds from the first row to the last
    std::optional<double> from, to;       // as given, resolved, `to` cut at the log's end
    double play_from() const { return from.value_or(0); }
    double play_to() const { return to.value_or(length); }
    // Seconds from the first row; a UsageError naming `option` for a time of day before the
    // log's first row that the log does not run on to the next day.
    double resolve(const TimeArgument& t, const std::string& option) const;
    // How the play's outputs label its moments: the log's clock, or time from its first row.
    LogClock clock() const;
};
// Checks --time/--rate and --from/--to (syntax first, then against the log's extent).
// A log spanning no time is a HostError; a span outside the log a UsageError.
// With `text`, the log is those bytes (standard input read whole) and `path` names it.
LogPlan plan_log(const std::string& path, const LogArgs& args, const std::vector<TokenFeed>& feeds,
                 const std::string* text = nullptr);
// The same for a log read as it arrives (`play -`), of which only the first row is known:
// its end is not (`length` is infinite, `to` unset without --to), so a time of day before
// the first row's is the next day's, and what the end decides is checked as the play
// reaches it.
LogPlan plan_streamed_log(const LogArgs& args, LogSpec spec, double first_time);
// A HostError unless the log at `path` can be read as a file ("PATH: cannot read: ..."). A
// FIFO cannot be read twice, as a play reads its log: the message says how to take it,
// `play - < FIFO` where the command reads standard input (`reads_standard_input`), else
// saved to a file first.
void require_readable_log(const std::string& path, bool reads_standard_input);
// The options on their own (a --map given, not both --time and --rate, the syntax of
// --from and --to), before anything is loaded.
void check_log_args(const LogArgs& args);

}  // namespace qel::host::cli

#endif
