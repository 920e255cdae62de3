// player.h - a source of fed tokens (host/feed/feed_source.h: a recorded log, standard
// input, a live feed) played through the gauges of a panel as the simulator would feed them.
//
// The host updates kUpdatesPerSecond (18) times per simulated second. Before each update
// every fed token gets its value at that moment from the source (a log's interpolated
// linearly between the two rows around it, a switch token, 363 or 364, keeping the earlier
// row's value until the next row: a switch is never half on), every --set token its constant, and every failure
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
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/feed/feed_source.h"
#include "host/feed/log_feed.h"
#include "host/play/log_clock.h"
#include "host/play/panel_probe.h"
#include "host/feed/units.h"

namespace qel::host {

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

// Updates a play from `from` to `to` takes: one every 1/18 s from `from`, and a last one at
// `to` where `to` falls between two (a log's last row is always fed).
int64_t play_updates(double from, double to);
// The time of update k of those: from + k / 18, the last at `to`.
double update_time(double from, double to, int64_t k);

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

}  // namespace qel::host

#endif
