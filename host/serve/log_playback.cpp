#include "host/serve/log_playback.h"

#include <cmath>

#include <algorithm>

#include "host/panel/services.h"

namespace qel::host::serve {

LogPlayback::LogPlayback(std::unique_ptr<LogSampler> sampler, double from, double to, LogClock clock)
    : sampler_(std::move(sampler)), clock_(clock), from_(from), to_(to), time_(from), base_(from) {}

void LogPlayback::tick() {
    if (!playing_) return;
    ++ticks_;
    // From the count: 36 updates after a seek to 10 s give 10 + 36 / 18 = 12 s.
    time_ = std::min(to_, base_ + double(ticks_) / kUpdatesPerSecond);
    if (time_ >= to_) playing_ = false;
}

void LogPlayback::set_playing(bool playing, std::optional<Seek> restart) {
    if (!error_.empty()) return;
    if (playing && time_ >= to_) seek(restart ? std::move(*restart) : prepare_seek(from_));
    playing_ = playing;
}

LogPlayback::Seek LogPlayback::prepare_seek(double time_s) const {
    Seek ready;
    ready.time_ = std::clamp(time_s, from_, to_);
    ready.position_ = sampler_->position_at(ready.time_);
    return ready;
}

void LogPlayback::seek(Seek ready) {
    if (!error_.empty()) return;
    time_ = base_ = ready.time_;
    ticks_ = 0;
    sampler_->move_to(std::move(ready.position_));
}

bool LogPlayback::values_at(double t, std::vector<double>& values) {
    if (error_.empty()) try {
            last_values_ = sampler_->at(t);
        } catch (const std::exception& e) {
            error_ = std::string("the log can no longer be read: ") + e.what();
            playing_ = false;
        }
    if (last_values_.empty()) return false;  // never read
    values = last_values_;
    return true;
}

std::map<uint32_t, double> LogPlayback::tokens() {
    std::vector<double> values(feeds().size());
    return values_at(time_, values) ? token_values(feeds(), values) : std::map<uint32_t, double>{};
}

std::optional<double> LogPlayback::time_named(const std::string& text) const {
    const std::optional<double> named = parse_clock(text);
    if (!named || !clock_.of_day()) return named;
    // The first such time of day at or after the first row: the next day's before it.
    constexpr double kSecondsPerDay = 86400;
    const double later = *named - std::fmod(clock_.log_time(0), kSecondsPerDay);
    return later >= 0 ? later : later + kSecondsPerDay;
}

nlohmann::json LogPlayback::state() const {
    nlohmann::json state = {{"time_s", time_},       {"from_s", from_},      {"to_s", to_},
                            {"duration_s", to_},     {"playing", playing_}, {"error", error_}};
    if (clock_.of_day()) state["clock"] = clock_.label(time_);
    nlohmann::json tokens = nlohmann::json::object();
    for (const TokenFeed& f : sampler_->feeds()) tokens[std::to_string(f.token)] = f.column;
    state["tokens"] = tokens;
    return state;
}

}  // namespace qel::host::serve
