#include "host/play/play_sinks.h"

#include "host/base/host_error.h"

namespace qel::host {

LampEventSink::LampEventSink(const std::vector<GaugeProbe>& gauges, std::FILE* print, LogClock clock)
    : events_(gauges, clock), print_(print) {}

void LampEventSink::take(const PlayMoment& moment) {
    const std::string changes = events_.changes(moment);
    // Without a stream the changes are still worked out above, so the event count stays right.
    if (print_ && !changes.empty()) {
        std::fputs(changes.c_str(), print_);
        std::fflush(print_);
    }
}

ChartSink::ChartSink(const std::vector<GaugeProbe>& gauges, double from, double to, std::string path, LogClock clock)
    : chart_(gauges, from, to, 1200, clock), path_(std::move(path)) {}

void ChartSink::prepare() {
    file_ = std::make_unique<OutputFile>(path_);
    file_->write(encode_png(chart_.draw()));
    file_->prepare();
}

// Needs prepare() first, which creates file_.
void ChartSink::commit() { file_->commit(); }

FrameLogSink::FrameLogSink(const std::vector<GaugeProbe>& gauges, std::vector<uint32_t> tokens, const std::string& path,
                           LogClock clock)
    : file_(path), log_(gauges, std::move(tokens), FrameLogStyle{.clock = clock}) {
    file_.write(log_.header());
}

void FrameLogSink::take(const PlayMoment& moment) {
    // Updates that are not frames get no row.
    if (moment.frame) file_.write(log_.row(moment));
}

AnimationSink::AnimationSink(const std::string& path, Panel& panel, uint32_t background_rgb, std::string gauges,
                             LogClock clock)
    : writer_(open_animation(path, kUpdatesPerSecond)), picture_(panel, background_rgb), gauges_(std::move(gauges)),
      clock_(clock) {}

void AnimationSink::take(const PlayMoment& moment) {
    if (!moment.frame) return;
    const Raster& frame = in_file(gauges_, [&]() -> const Raster& { return picture_.draw(clock_.label(moment.time_s)); });
    writer_->add_frame(frame);
}

// Every sink prepares before the first commits, so an exception while preparing leaves none
// committed.
void complete_sinks(const std::vector<PlaySink*>& sinks) {
    for (PlaySink* s : sinks) s->prepare();
    for (PlaySink* s : sinks) s->commit();
}

}  // namespace qel::host
