// play_sinks.h - where a play's moments go. Each output of a play is a sink: it takes every
// update in order (the frame outputs act only on a moment that is a frame), and when the
// play is over it is completed in two steps so that several outputs appear all or none:
// prepare() every sink (what can fail for want of room: encoding, flush, sync), then
// commit() every sink (the renames). A sink that fails leaves no file under its name.
// The sinks here are play's four outputs: the lamp events, the chart, the frame log and
// the animation (play_outputs.h says what each holds). A new output is one more sink.
// Each that names a moment names it by the play's LogClock (log_clock.h).
#ifndef QEL_HOST_PLAY_PLAY_SINKS_H
#define QEL_HOST_PLAY_PLAY_SINKS_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/draw/animation.h"
#include "host/draw/panel_picture.h"
#include "host/output/output_file.h"
#include "host/play/play_outputs.h"
#include "host/play/player.h"

namespace qel::host {

class PlaySink {
public:
    virtual ~PlaySink() = default;
    virtual void take(const PlayMoment& moment) = 0;
    virtual void prepare() {}
    virtual void commit() {}
};

// Every lamp change counted; printed (and flushed, for a reader at a pipe) when `print`.
class LampEventSink : public PlaySink {
public:
    LampEventSink(const std::vector<GaugeProbe>& gauges, std::FILE* print, LogClock clock = {});
    void take(const PlayMoment& moment) override;
    int64_t count() const { return events_.count(); }

private:
    LampEvents events_;
    std::FILE* print_;
};

// What each needle was given and read, over every update, for the play's summary.
class ReadingSummarySink : public PlaySink {
public:
    explicit ReadingSummarySink(const std::vector<GaugeProbe>& gauges, LogClock clock = {}) : summary_(gauges, clock) {}
    void take(const PlayMoment& moment) override { summary_.add(moment); }
    std::string text() const { return summary_.text(); }

private:
    NeedleSummary summary_;
};

// The chart, gathered over every update and drawn into `path` (PNG) at prepare().
class ChartSink : public PlaySink {
public:
    ChartSink(const std::vector<GaugeProbe>& gauges, double from, double to, std::string path,
              LogClock clock = {});
    void take(const PlayMoment& moment) override { chart_.add(moment); }
    void prepare() override;
    void commit() override;

private:
    PlayChart chart_;
    std::string path_;
    std::unique_ptr<OutputFile> file_;
};

// The frame log: its file opened and the header written at once, a row per frame.
class FrameLogSink : public PlaySink {
public:
    FrameLogSink(const std::vector<GaugeProbe>& gauges, std::vector<uint32_t> tokens, const std::string& path,
                 LogClock clock = {});
    void take(const PlayMoment& moment) override;
    void prepare() override { file_.prepare(); }
    void commit() override { file_.commit(); }

private:
    OutputFile file_;
    FrameLog log_;
};

// The animation: the panel's picture per frame, captioned with the moment by the play's
// clock; an error in drawing names `gauges` (the modules or the layout). An animation
// writer completes its file in one step, so prepare() finishes it and commit() has nothing
// left.
class AnimationSink : public PlaySink {
public:
    AnimationSink(const std::string& path, Panel& panel, uint32_t background_rgb, std::string gauges,
                  LogClock clock = {});
    void take(const PlayMoment& moment) override;
    void prepare() override { writer_->finish(); }

private:
    std::unique_ptr<AnimationWriter> writer_;
    PanelPicture picture_;
    std::string gauges_;
    LogClock clock_;
};

// prepare() each sink in order, then commit() each.
void complete_sinks(const std::vector<PlaySink*>& sinks);

}  // namespace qel::host

#endif
