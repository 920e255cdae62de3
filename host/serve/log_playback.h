// log_playback.h - a recorded log playing into the live panel: the log's time, which runs
// 1/18 s per host update while playing and goes where a seek puts it, and the fed tokens'
// values at that time (host/play's LogSampler: interpolated between rows as `play` feeds
// them). The needles then follow at their rate limit, as in the simulator. The play stops
// at its end; playing again from the end starts it over. Not thread-safe: the server holds
// its panel lock around every call but prepare_seek(), which reads the log ahead of a seek
// through a reader of its own (from the sampler's nearest mark), so that the lock is held
// only while the prepared place is taken in.
#ifndef QEL_HOST_SERVE_LOG_PLAYBACK_H
#define QEL_HOST_SERVE_LOG_PLAYBACK_H

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "host/feed/log_sampler.h"
#include "host/play/log_clock.h"

namespace qel::host::serve {

// A source of the panel's fed tokens as every other is: values_at(t) gives the log's
// values at t.
class LogPlayback : public FeedSource {
public:
    // from and to: seconds from the log's first row, from < to. Playing from the start.
    // `clock` names the times for people: a log that keeps clock time by its own clock.
    LogPlayback(std::unique_ptr<LogSampler> sampler, double from, double to, LogClock clock = {});

    double time_s() const { return time_; }
    double from_s() const { return from_; }
    double to_s() const { return to_; }
    bool playing() const { return playing_; }

    // One host update: the time moves on by 1/18 s while playing, and stops at the end.
    void tick();
    void set_playing(bool playing) { set_playing(playing, std::nullopt); }
    // A seek read ahead: the log's place at a time, to be taken in by seek().
    class Seek {
        friend class LogPlayback;
        double time_ = 0;
        LogSampler::Position position_;
    };
    // Safe beside any other call, on another thread. A time from from_s() to to_s() (the
    // caller checks; clamped).
    Seek prepare_seek(double time_s) const;
    void seek(Seek ready);
    void seek(double time_s) { seek(prepare_seek(time_s)); }
    // Playing from the end starts over at from_s(), at `restart` when it was prepared there.
    void set_playing(bool playing, std::optional<Seek> restart);
    // The tokens the log feeds, and from which columns.
    const std::vector<TokenFeed>& feeds() const override { return sampler_->feeds(); }
    // The fed tokens' values at t, in their host units. A log that can no longer be read
    // (removed or rewritten while it plays) stops the play with its error, the values
    // staying as they were last.
    bool values_at(double t, std::vector<double>& values) override;
    // Each fed token's value at the current time.
    std::map<uint32_t, double> tokens();
    // The moment a person names as the page shows it, in seconds from the first row: the
    // log's time of day ("14:07:10", hh:mm too) for a log that keeps clock time, else the
    // time since the first row ("00:12:31"); none for other text.
    std::optional<double> time_named(const std::string& text) const;
    // {"time_s", "from_s", "to_s", "duration_s", "playing", "error", "tokens" (token to the
    // column that feeds it)}; duration_s is to_s, the
    // slider's end, as times count from the log's first row; error is empty while it plays.
    // A log that keeps clock time adds "clock": time_s by its clock ("14:07:10").
    nlohmann::json state() const;
    const std::string& error() const { return error_; }

private:
    std::unique_ptr<LogSampler> sampler_;
    LogClock clock_;
    double from_ = 0, to_ = 0, time_ = 0;
    int64_t ticks_ = 0;  // updates since time_ was last set, so that time does not drift by sums
    double base_ = 0;
    bool playing_ = true;
    std::vector<double> last_values_;
    std::string error_;
};

}  // namespace qel::host::serve

#endif
