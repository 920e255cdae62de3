#include "host/play/player.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>

#include "host/base/host_error.h"
#include "host/panel/services.h"

namespace qel::host {

int64_t play_updates(double from, double to) {
    if (to < from) return 0;
    const double steps = (to - from) * kUpdatesPerSecond;
    const int64_t whole = int64_t(std::floor(steps + 1e-9));
    return whole + 1 + (steps - double(whole) > 1e-9 ? 1 : 0);
}

double update_time(double from, double to, int64_t k) {
    return std::min(to, from + double(k) / kUpdatesPerSecond);
}

Play::Play(std::vector<GaugeProbe>& gauges, FeedSource& source, PlayOptions options)
    : gauges_(gauges), source_(source), options_(std::move(options)) {
    updates_ = play_updates(options_.from, options_.to);
    // The feeds' slots come first and the constants' after them; the source writes only the first
    // part.
    token_values_.resize(options_.feeds.size() + options_.constants.size());
    // Inputs are set before install and initialize, so the modules start and settle on the first
    // moment's values rather than on unset tokens.
    if (!set_inputs(options_.from)) throw HostError("the feed gave no values to start the play with");
    for (GaugeProbe& g : gauges_) {
        g.module->install(0);
        g.module->initialize();
        g.module->update_until_settled(options_.settle_updates);
        if (!g.lamps.empty()) g.module->draw();
    }
}

bool Play::set_inputs(double t) {
    // On false nothing has been handed to the gauges yet.
    if (!source_.values_at(t, token_values_)) return false;
    const size_t fed = options_.feeds.size();
    for (size_t i = 0; i < options_.constants.size(); ++i) token_values_[fed + i] = options_.constants[i].second;
    for (GaugeProbe& g : gauges_) {
        PanelServices& services = g.module->services();
        for (size_t i = 0; i < fed; ++i) services.set_token(options_.feeds[i].token, token_values_[i]);
        for (const auto& [token, value] : options_.constants) services.set_token(token, value);
        // All keys are cleared before the active ones are set, because windows may share a key.
        // With windows 0 to 10 and 20 to 30 on one key, a single pass at t = 5 would let the
        // second window switch off the first.
        for (const FailureWindow& w : options_.failures) services.set_failure(w.key, false);
        for (const FailureWindow& w : options_.failures)
            if (t >= w.from && t < w.to) services.set_failure(w.key, true);
    }
    return true;
}

bool Play::step(PlayMoment& moment) {
    if (next_ >= updates_) return false;
    const int64_t k = next_++;
    double t = update_time(options_.from, options_.to, k);
    if (k > 0 && !set_inputs(t)) {
        // A source that ended after the update before: a last update at its end, so that its
        // last row is fed as a measured log's is.
        next_ = updates_;
        const std::optional<double> end = source_.end_time();
        if (!end || !(*end > update_time(options_.from, options_.to, k - 1) + 1e-9) || !set_inputs(*end)) return false;
        t = *end;
    }
    moment.update = k;
    moment.time_s = t;
    moment.frame = k % options_.speed == 0;
    moment.token_values = token_values_;
    for (GaugeProbe& g : gauges_) {
        g.module->update();
        if (moment.frame || !g.lamps.empty()) g.module->draw();
        g.module->guest().trace().clear();
    }
    return true;
}

}  // namespace qel::host
