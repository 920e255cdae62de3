#include "bench/throughput.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <chrono>

#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "host/panel/gauge_module.h"
#include "bench/gauge_set.h"
#include "bench/panel.h"
#include "host/draw/pixel_region.h"

namespace qel::bench {
namespace {

using qel::host::CanvasView;
using qel::host::GaugeModule;

// Mid-scale readings with both lamps lit, so every element is drawn and every needle
// is off its rest direction.
const std::pair<uint32_t, double> kPanelTokens[] = {
    {753, 12.0}, {364, 1.0}, {363, 1.0}, {418, 7200.0}, {390, 2000.0}, {416, 600.0}, {425, 720.0},
};

// Far from kPanelTokens: alternating the two every frame keeps every needle moving at its
// full rate, first one way and then the other.
const std::pair<uint32_t, double> kOtherPanelTokens[] = {
    {390, 5000.0}, {416, 720.0}, {418, 12000.0}, {425, 120.0},
};

class DrivenGauge {
public:
    explicit DrivenGauge(const std::string& path)
        : module_(GaugeModule::load(path)),
          renderer_([this](uint32_t id) -> const host::DecodedBitmap& { return module_->bitmap(id); }) {
        for (auto [token, value] : kPanelTokens) module_->services().set_token(token, value);
        module_->install(0);
        module_->initialize();
        module_->update_until_settled();
        module_->draw();
        const auto& root = module_->bitmap(module_->services().last_plot().root_bitmap_id);
        width_ = root.width;
        height_ = root.height;
        module_->guest().trace().clear();
    }

    int width() const { return width_; }
    int height() const { return height_; }

    // Whether every needle moves every frame (the tokens swap between two sets) or the
    // needles stand still.
    void set_moving(bool moving) {
        moving_ = moving;
        if (!moving) {
            for (auto [token, value] : kPanelTokens) module_->services().set_token(token, value);
            module_->update_until_settled();
            module_->guest().trace().clear();
        }
    }

    // The guest and services part of a frame alone, to tell it from the drawing.
    void update_and_plot() {
        next_tokens();
        module_->update();
        module_->draw();
        module_->guest().trace().clear();
    }

    // One frame as a panel host makes it: update, plot, draw at `width` (0: bitmap size)
    // into the gauge's kept canvas, which stays premultiplied (no conversion per frame).
    CanvasView frame(int width) {
        next_tokens();
        module_->update();
        module_->draw();
        module_->guest().trace().clear();  // the trace would otherwise grow with every frame
        return renderer_.draw(module_->services().last_plot(), host::RenderOptions{width, std::nullopt});
    }

    const std::vector<host::PixelBox>& changed() const { return renderer_.changed(); }
    std::chrono::nanoseconds emulator_time() const { return module_->guest().emulator_time(); }

private:
    void next_tokens() {
        if (!moving_) return;
        other_ = !other_;
        if (other_)
            for (auto [token, value] : kOtherPanelTokens) module_->services().set_token(token, value);
        else
            for (auto [token, value] : kPanelTokens) module_->services().set_token(token, value);
    }

    std::unique_ptr<GaugeModule> module_;
    host::FrameRenderer renderer_;  // its pictures converted once, its canvas kept
    int width_ = 0, height_ = 0;
    bool moving_ = false, other_ = false;
};

// Keeps the fastest of each benchmark's repetitions, in seconds, by benchmark name. On a
// shared machine the fastest repetition is the one least disturbed by other work.
class FastestCollector : public benchmark::BenchmarkReporter {
public:
    std::map<std::string, double> seconds;

    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred)
                throw std::runtime_error("benchmark " + run.benchmark_name() + " failed: " + run.error_message);
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min")
                seconds[run.run_name.function_name] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
    }
};

void register_timed(const std::string& name, std::function<void(benchmark::State&)> body) {
    benchmark::RegisterBenchmark(name.c_str(), [body](benchmark::State& state) { body(state); })
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(0.1)
        ->Repetitions(7)
        ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
        ->ReportAggregatesOnly(true);
}

void register_copy(const std::string& name, size_t pixels) {
    register_timed(name, [pixels](benchmark::State& state) {
        std::vector<uint32_t> from(pixels, 0x80402010u), to(pixels);
        for (auto _ : state) {
            std::memcpy(to.data(), from.data(), pixels * 4);
            benchmark::DoNotOptimize(to.data());
            benchmark::ClobberMemory();
        }
    });
}

// The canvases are kept, but cairo still allocates and frees buffers of its own while it
// draws and scales. With glibc's adaptive thresholds the freed memory is sometimes
// returned to the kernel and sometimes not, and a frame that gets fresh pages pays for
// faulting and zeroing them: the same frame then takes up to twice as long, depending on
// what ran before. A long-running host keeps its heap; fixing the thresholds measures
// that steady state.
void keep_freed_memory_in_the_heap() {
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

// One core, and the same one throughout: no migrations between repetitions.
void pin_to_one_core() {
    int cpu = sched_getcpu();
    if (cpu < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

std::string micros(double seconds) { return fixed(seconds * 1e6, 1); }

}  // namespace

ThroughputTables measure_throughput(const std::string& module_dir, const ThroughputOptions& options) {
    std::vector<std::shared_ptr<DrivenGauge>> gauges;
    for (const char* name : kGaugeNames) gauges.push_back(std::make_shared<DrivenGauge>(module_path(module_dir, name)));

    struct Case {
        std::string name;
        int width, height;
        std::string copy_name = {};  // the memcpy it is compared with; empty: its own
    };
    std::vector<Case> cases;
    // Every case sets the gauges moving or still first: each benchmark runs alone, so the
    // state one leaves does not leak into the next.
    auto set_moving = [gauges](bool moving) {
        for (const auto& g : gauges) g->set_moving(moving);
    };
    for (size_t i = 0; i < gauges.size(); ++i) {
        auto gauge = gauges[i];
        std::string name = kGaugeNames[i];
        cases.push_back({name, gauge->width(), gauge->height()});
        register_timed("frame/" + name, [gauge](benchmark::State& state) {
            gauge->set_moving(false);
            for (auto _ : state) benchmark::DoNotOptimize(gauge->frame(0).data);
        });
        if (name != "Qel_RPM" && name != "Qel_Oil") continue;
        cases.push_back({name + ", needles moving", gauge->width(), gauge->height(), name});
        register_timed("frame/" + cases.back().name, [gauge](benchmark::State& state) {
            gauge->set_moving(true);
            for (auto _ : state) benchmark::DoNotOptimize(gauge->frame(0).data);
        });
    }
    int panel_width = 0, panel_height = 0;
    for (const auto& g : gauges) panel_width += g->width(), panel_height = std::max(panel_height, g->height());
    for (bool moving : {false, true}) {
        cases.push_back({std::string("panel 1x, update + plot only") + (moving ? ", needles moving" : ""), panel_width,
                         panel_height, "panel 1x"});
        register_timed("frame/" + cases.back().name, [gauges, moving, set_moving](benchmark::State& state) {
            set_moving(moving);
            for (auto _ : state)
                for (const auto& g : gauges) g->update_and_plot();
        });
    }
    const int scales[] = {1, 2, 4};
    for (bool moving : {false, true})
        for (int scale : scales) {
            std::string name = "panel " + std::to_string(scale) + "x" + (moving ? ", needles moving" : "");
            cases.push_back({name, panel_width * scale, panel_height * scale, "panel " + std::to_string(scale) + "x"});
            register_timed("frame/" + name, [gauges, scale, moving, set_moving](benchmark::State& state) {
                set_moving(moving);
                PanelSurface panel;
                std::vector<ChangedCanvas> drawn;
                for (auto _ : state) {
                    drawn.clear();
                    for (const auto& g : gauges) drawn.push_back({g->frame(g->width() * scale), &g->changed()});
                    update_side_by_side(drawn, panel);
                    benchmark::DoNotOptimize(panel.argb.data());
                }
            });
        }
    for (const Case& c : cases)
        if (c.copy_name.empty() || c.copy_name == c.name) register_copy("copy/" + c.name, size_t(c.width) * c.height);
    for (int scale : scales) {
        const std::string name = "panel " + std::to_string(scale) + "x";
        register_copy("copy/" + name, size_t(panel_width) * scale * panel_height * scale);
    }

    pin_to_one_core();
    if (!options.default_heap) keep_freed_memory_in_the_heap();
    FastestCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::ClearRegisteredBenchmarks();
    // With --benchmark_filter some cases do not run; their rows are left out.
    auto timed = [&](const std::string& name) -> std::optional<double> {
        auto it = collector.seconds.find(name);
        if (it == collector.seconds.end()) return std::nullopt;
        return it->second;
    };

    // The panel's update + plot split into the time inside the emulator (the guest's
    // instructions and Unicorn's entry and exit) and the host's own: the fastest of seven
    // runs of a thousand frames, the needles moving.
    double guest_share = 0, host_share = 0;
    {
        set_moving(true);
        double best_total = 1e30;
        for (int run = 0; run < 7; ++run) {
            std::chrono::nanoseconds emulator_before{0}, emulator_after{0};
            for (const auto& g : gauges) emulator_before += g->emulator_time();
            const auto start = std::chrono::steady_clock::now();
            constexpr int kFrames = 1000;
            for (int i = 0; i < kFrames; ++i)
                for (const auto& g : gauges) g->update_and_plot();
            const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kFrames;
            for (const auto& g : gauges) emulator_after += g->emulator_time();
            if (total >= best_total) continue;
            best_total = total;
            guest_share = std::chrono::duration<double>(emulator_after - emulator_before).count() / kFrames;
            host_share = total - guest_share;
        }
    }

    ThroughputTables out{Table({"frame", "size", "pixels", "frame us", "frames/s", "memcpy us", "x copy"}),
                         Table({"panel", "pixels vs 1x", "time vs 1x", "target", "verdict"}),
                         {}};
    for (const Case& c : cases) {
        auto frame = timed("frame/" + c.name), copy = timed("copy/" + (c.copy_name.empty() ? c.name : c.copy_name));
        if (!frame || !copy) continue;
        out.frames.add({c.name, std::to_string(c.width) + "x" + std::to_string(c.height),
                        std::to_string(c.width * c.height), micros(*frame), fixed(1.0 / *frame, 0), micros(*copy),
                        fixed(*frame / *copy, 1)});
    }
    auto ratio = [&](const std::string& a, const std::string& b) -> std::optional<double> {
        auto x = timed(a), y = timed(b);
        if (!x || !y) return std::nullopt;
        return *x / *y;
    };
    if (guest_share > 0) {
        out.growth.add({"panel 1x update + plot: host " + micros(host_share) + " us, emulator " + micros(guest_share) + " us",
                        "-", fixed(host_share / guest_share, 2), "host <= emulator", verdict(host_share <= guest_share)});
        out.targets.push_back({"panel update + plot: host's own share / the guest's (in the emulator)",
                               host_share / guest_share, 1.0});
    }
    if (auto r = ratio("frame/panel 1x, needles moving", "copy/panel 1x"))
        out.targets.push_back({"panel 1x, every needle moving: frame / memcpy of its pixels", *r, kMovingPanelCopyRatioLimit});
    for (int scale : {2, 4}) {
        const std::string n = std::to_string(scale) + "x";
        const double pixels = double(scale * scale);
        if (auto r = ratio("frame/panel " + n + ", needles moving", "frame/panel 1x, needles moving")) {
            out.growth.add({"panel " + n + ", needles moving", fixed(pixels, 0), fixed(*r, 2), "<= pixels vs 1x",
                            verdict(*r <= pixels)});
            out.targets.push_back({"panel " + n + " / 1x, needles moving", *r, pixels});
        }
        if (auto r = ratio("frame/panel " + n, "frame/panel 1x, update + plot only"))
            out.targets.push_back({"panel " + n + ", nothing moved / update + plot", *r, kStillFrameUpdateRatioLimit});
        if (auto r = ratio("frame/panel " + n, "frame/panel 1x"))
            out.growth.add({"panel " + n + ", nothing moved", fixed(pixels, 0), fixed(*r, 2), "-", "-"});
    }
    return out;
}

}  // namespace qel::bench
