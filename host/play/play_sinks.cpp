#include "host/play/play_sinks.h"

namespace qel::host {

LampEventSink::LampEventSink(const std::vector<GaugeProbe>& gauges, std::FILE* print, LogClock clock)
    : events_(gauges, clock), print_(print) {}

void LampEventSink::take(const PlayMoment& moment) {
    const std::string changes = events_.changes(moment);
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

void ChartSink::commit() { file_->commit(); }

FrameLogSink::FrameLogSink(const std::vector<GaugeProbe>& gauges, std::vector<uint32_t> tokens, const std::string& path,
                           LogClock clock)
    : file_(path), log_(gauges, std::move(tokens), FrameLogStyle{.clock = clock}) {
    file_.write(log_.header());
}

void FrameLogSink::take(const PlayMoment& moment) {
    if (moment.frame) file_.write(log_.row(moment));
}

AnimationSink::AnimationSink(const std::string& path, FrameDrawer draw_frame)
    : writer_(open_animation(path, kUpdatesPerSecond)), draw_frame_(std::move(draw_frame)) {}

void AnimationSink::take(const PlayMoment& moment) {
    if (moment.frame) writer_->add_frame(draw_frame_(moment));
}

void complete_sinks(const std::vector<PlaySink*>& sinks) {
    for (PlaySink* s : sinks) s->prepare();
    for (PlaySink* s : sinks) s->commit();
}

}  // namespace qel::host
