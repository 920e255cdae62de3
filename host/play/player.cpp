#include "host/play/player.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/format/host_error.h"
#include "host/panel/services.h"

namespace qel::host {

LogExtent measure_log(const std::string& path, const LogSpec& spec) {
    CsvLog log(path, spec);
    return measure_log(log);
}

LogExtent measure_log(CsvLog& log) {
    LogExtent extent;
    LogRow row;
    while (log.next(row)) {
        if (extent.rows == 0) extent.first_time = row.time;
        extent.last_time = row.time;
        ++extent.rows;
    }
    if (extent.rows == 0)
        throw HostError(log.path() + ": no data rows after the header on line " + std::to_string(log.header_line()));
    return extent;
}

int64_t play_updates(double from, double to) {
    return to < from ? 0 : int64_t(std::floor((to - from) * kUpdatesPerSecond + 1e-9)) + 1;
}

std::string clock_text(double seconds) {
    const int64_t s = int64_t(std::floor(seconds + 1e-9));
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", (long long)(s / 3600), (long long)(s / 60 % 60),
                  (long long)(s % 60));
    return text;
}

Play::Play(std::vector<GaugeProbe>& gauges, CsvLog& log, const LogExtent& extent, PlayOptions options)
    : gauges_(gauges), log_(log), extent_(extent), options_(std::move(options)) {
    from_ = options_.from.value_or(0);
    to_ = options_.to.value_or(extent.last_time - extent.first_time);
    updates_ = play_updates(from_, to_);
    have_after_ = log_.next(after_);
    if (!have_after_) throw HostError(log_.path() + ": no data rows");
    after_.time -= extent_.first_time;
    before_ = after_;
    token_values_.resize(options_.feeds.size() + options_.constants.size());
    set_inputs(from_);
    for (GaugeProbe& g : gauges_) {
        g.module->install(0);
        g.module->initialize();
        g.module->update_until_settled(options_.settle_updates);
        if (!g.lamps.empty()) g.module->draw();
    }
}

void Play::advance_to(double t) {
    while (have_after_ && after_.time <= t) {
        before_ = after_;
        have_after_ = log_.next(after_);
        if (have_after_) after_.time -= extent_.first_time;
    }
}

void feed_values(const std::vector<TokenFeed>& feeds, const LogRow& before, const LogRow* after, double t,
                 std::vector<double>& values) {
    const double span = after ? after->time - before.time : 0;
    const double f = span > 0 ? std::clamp((t - before.time) / span, 0.0, 1.0) : 0;
    for (size_t i = 0; i < feeds.size(); ++i) {
        const double a = before.values[i], b = after ? after->values[i] : a;
        const double raw = feeds[i].step || f == 0 ? a : a + (b - a) * f;
        values[i] = feeds[i].conversion(raw);
    }
}

LogSampler::LogSampler(std::string path, LogSpec spec, std::vector<TokenFeed> feeds, double first_time)
    : path_(std::move(path)), spec_(std::move(spec)), feeds_(std::move(feeds)), first_time_(first_time) {
    values_.resize(feeds_.size());
    rewind();
}

void LogSampler::rewind() {
    log_ = std::make_unique<CsvLog>(path_, spec_);
    have_after_ = log_->next(after_);
    if (!have_after_) throw HostError(path_ + ": no data rows");
    after_.time -= first_time_;
    before_ = after_;
}

const std::vector<double>& LogSampler::at(double t) {
    if (t < before_.time) rewind();
    while (have_after_ && after_.time <= t) {
        before_ = after_;
        have_after_ = log_->next(after_);
        if (have_after_) after_.time -= first_time_;
    }
    feed_values(feeds_, before_, have_after_ ? &after_ : nullptr, t, values_);
    return values_;
}

void Play::set_inputs(double t) {
    advance_to(t);
    const size_t fed = options_.feeds.size();
    feed_values(options_.feeds, before_, have_after_ ? &after_ : nullptr, t, token_values_);
    for (size_t i = 0; i < options_.constants.size(); ++i) token_values_[fed + i] = options_.constants[i].second;
    for (GaugeProbe& g : gauges_) {
        PanelServices& services = g.module->services();
        for (size_t i = 0; i < fed; ++i) services.set_token(options_.feeds[i].token, token_values_[i]);
        for (const auto& [token, value] : options_.constants) services.set_token(token, value);
        for (const FailureWindow& w : options_.failures) services.set_failure(w.key, false);
        for (const FailureWindow& w : options_.failures)
            if (t >= w.from && t < w.to) services.set_failure(w.key, true);
    }
}

bool Play::step(PlayMoment& moment) {
    if (next_ >= updates_) return false;
    const int64_t k = next_++;
    const double t = from_ + double(k) / kUpdatesPerSecond;
    if (k > 0) set_inputs(t);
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
