// player.h - a recorded log played through the gauges of a panel as the simulator would
// feed them.
//
// The host updates kUpdatesPerSecond (18) times per simulated second. Before each update
// every fed token gets its value at that moment, interpolated linearly between the two
// log rows around it (a switch token, 363 or 364, keeps the earlier row's value until the
// next row: a switch is never half on), every --set token its constant, and every failure
// window its state; then each gauge's update routine runs, and its draw routine when it
// has lamps (a lamp's state is what element_list_plot draws) or when a frame is due. The
// needles therefore move under rate_limit exactly as in the simulator.
// Before the first update the gauges are started and updated at the values of the first
// moment until their needles settle, so a play cut out of the middle of a log starts with
// the needles where they stood. Time runs from the log's first row (0 s); the play runs
// from `from` to `to` (the plan resolves them; by default the first and last rows), its
// last update at `to` itself where `to` falls between two, so that the last row is fed. Every `speed`-th update is a
// frame (the first is), the moment the outputs draw and log. Memory stays the same
// however long the log: two rows are kept, and each guest trace is cleared after its
// update.
#ifndef QEL_HOST_PLAY_PLAYER_H
#define QEL_HOST_PLAY_PLAYER_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/play/csv_log.h"
#include "host/play/log_clock.h"
#include "host/play/panel_probe.h"
#include "host/play/units.h"

namespace qel::host {

struct TokenFeed {
    uint32_t token = 0;
    std::string column;       // in the log
    Conversion conversion;    // the column's unit into the token's host unit
    bool step = false;        // held until the next row instead of interpolated
};

struct FailureWindow {
    uint32_t key = 0;
    double from = 0, to = 0;  // seconds from the log's first row; active for from <= t < to
};

struct PlayOptions {
    std::vector<TokenFeed> feeds;
    std::vector<std::pair<uint32_t, double>> constants;  // held all along
    std::vector<FailureWindow> failures;
    double from = 0, to = 0;                             // seconds from the source's start
    int speed = 1;                                       // updates per frame
    int settle_updates = 1000;                           // at most, before the first
};

// One update done: where the play stands.
struct PlayMoment {
    int64_t update = 0;     // from 0
    double time_s = 0;      // from the log's first row
    bool frame = false;     // a frame is due: the gauges have drawn
    std::vector<double> token_values;  // the feeds', then the constants', in the host unit
};

// Rows further apart than this are a gap the log's writer had nothing to say in (a feed
// gone stale): every token holds the earlier row's value until the later row. Infinity:
// every gap is interpolated across (the default; --hold-gaps SECONDS).
constexpr double kInterpolateEveryGap = std::numeric_limits<double>::infinity();

// Each feed's value at time t between the rows `before` and `after` (none: the log has
// ended), interpolated as the header says, in the token's host unit, into `values`; rows
// more than `hold_gaps` seconds apart hold the earlier row's values until the later.
void feed_values(const std::vector<TokenFeed>& feeds, const LogRow& before, const LogRow* after, double t,
                 std::vector<double>& values, double hold_gaps = kInterpolateEveryGap);

// The fed tokens at any moment of a log, for a player whose time goes where a user puts
// it. The log is read forward, two rows at a time. As rows are first read, the reader's
// position before every Nth row is kept as a mark; a moment behind the rows held, or past
// a later mark, is reached by reading on from the nearest mark at or before it, so a seek
// anywhere reads at most N rows. N starts at 1 and doubles (every other mark dropped)
// whenever `max_marks` are kept, so the marks of any log take the same small memory
// (about 200 bytes each) and N stays a small part of its rows.
// position_at() may run on another thread beside at() (it reads through a reader of its
// own, and the marks have a lock of their own), so that a seek is read ahead outside the
// lock that guards the sampler and only taken in under it (move_to()).
// Times are seconds from the log's first row (`first_time`, as the log counts). Throws
// HostError.
class LogSampler {
public:
    static constexpr size_t kMaxMarks = 1024;

    // A place in the log: a reader and the two rows around a moment.
    struct Position {
        std::unique_ptr<CsvLog> log;
        LogRow before, after;
        bool have_after = false;
        int64_t before_row = 0, after_row = 0;  // rows from 0
    };

    LogSampler(std::string path, LogSpec spec, std::vector<TokenFeed> feeds, double first_time,
               size_t max_marks = kMaxMarks, double hold_gaps = kInterpolateEveryGap);
    ~LogSampler();
    const std::vector<TokenFeed>& feeds() const { return feeds_; }
    // One value per feed, in the host unit.
    const std::vector<double>& at(double t);
    // The log read up to t (before <= t < after) from the nearest mark.
    Position position_at(double t) const;
    void move_to(Position position);

    // What the marks cost and save, for tests and figures.
    size_t marks() const;
    int64_t mark_spacing() const;
    int64_t rows_read() const { return rows_read_; }

private:
    struct Mark {
        CsvLog::Position position;  // before the row
        int64_t row = 0;
        double time = 0;            // the row's, from the first row
    };
    struct Marks;

    bool read_row(CsvLog& log, int64_t row, LogRow& out) const;
    void advance(Position& p, double t) const;
    // The latest mark at or before t (the first row's when none is).
    Mark mark_for(double t) const;

    std::string path_;
    LogSpec spec_;
    std::vector<TokenFeed> feeds_;
    double first_time_ = 0;
    double hold_gaps_ = kInterpolateEveryGap;
    std::unique_ptr<Marks> marks_;
    mutable std::atomic<int64_t> rows_read_{0};
    Position now_;
    std::vector<double> values_;
};

// The log's extent, from a first pass over it.
struct LogExtent {
    double first_time = 0, last_time = 0;  // as the log counts
    int64_t rows = 0;
    int time_decimals = 0;  // the most any row's time has (time_decimals(), log_clock.h)
};
LogExtent measure_log(const std::string& path, const LogSpec& spec);
// The same over the rows `log` has still to give.
LogExtent measure_log(CsvLog& log);

// Updates a play from `from` to `to` takes: one every 1/18 s from `from`, and a last one at
// `to` where `to` falls between two (a log's last row is always fed).
int64_t play_updates(double from, double to);
// The time of update k of those: from + k / 18, the last at `to`.
double update_time(double from, double to, int64_t k);

// Where a play's fed tokens get their values: a recorded log (LogFeed), or a live feed.
// values_at(t) writes one value per feed, in the host unit, into the first slots of
// `values`, for t seconds from the source's start; the play asks for every update's t in
// order. False: the source has ended and will give no more (a live feed closed), so the
// play ends there.
class FeedSource {
public:
    virtual ~FeedSource() = default;
    virtual bool values_at(double t, std::vector<double>& values) = 0;
    // The source's last moment, once it has ended (a log read as it arrives); none while it
    // goes on or where it was known before the play (the play then ends there itself).
    virtual std::optional<double> end_time() const { return std::nullopt; }
};

// A recorded log read forward, two rows at a time, interpolated as feed_values() says;
// after its last row it holds the last row's values. Throws HostError for a log without
// data rows.
class LogFeed : public FeedSource {
public:
    LogFeed(CsvLog& log, const LogExtent& extent, std::vector<TokenFeed> feeds, double hold_gaps = kInterpolateEveryGap);
    // A log read as it arrives (standard input), its extent unknown: its times count from
    // its first row, read here; values_at() is false past its last row, so that a play ends
    // with the log as it ends at the last row of a measured one.
    LogFeed(CsvLog& log, std::vector<TokenFeed> feeds, double hold_gaps = kInterpolateEveryGap);
    bool values_at(double t, std::vector<double>& values) override;

    double first_time() const { return first_time_; }  // as the log counts
    // The row after the moment last asked for, if the log has one yet.
    const LogRow* upcoming() const { return have_after_ ? &after_ : nullptr; }
    // The last row's time, from the first: known once the log has ended.
    std::optional<double> end_time() const override;

private:
    CsvLog& log_;
    double first_time_ = 0;
    std::vector<TokenFeed> feeds_;
    double hold_gaps_ = kInterpolateEveryGap;
    LogRow before_, after_;   // the rows around the moment, times from the first row
    bool have_after_ = false;
    bool ends_with_log_ = false;
};

// A play under way. The constructor starts the gauges (install, initialize) and settles
// them at the first moment; each step() is one update. Throws HostError (guest faults carry
// the module's message; the caller adds the file).
class Play {
public:
    Play(std::vector<GaugeProbe>& gauges, FeedSource& source, PlayOptions options);

    int64_t updates() const { return updates_; }  // in the whole play
    double from() const { return options_.from; }
    double to() const { return options_.to; }
    // The next update; false when the play is over.
    bool step(PlayMoment& moment);

private:
    bool set_inputs(double t);

    std::vector<GaugeProbe>& gauges_;
    FeedSource& source_;
    PlayOptions options_;
    int64_t updates_ = 0, next_ = 0;
    std::vector<double> token_values_;
};

// "00:12:31" for 751.4 s (hours go past 99 when they must): LogClock().label(seconds).
std::string clock_text(double seconds);

}  // namespace qel::host

#endif
