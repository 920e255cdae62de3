#include "host/serve/live_panel.h"

#include "host/check/marks_audit.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <system_error>

#include "host/check/contract_check.h"
#include "host/draw/calibration_overlay.h"
#include "host/draw/panel_picture.h"
#include "host/base/host_error.h"
#include "host/records/gauge_records.h"
#include "host/report/inspect_report.h"

namespace qel::host::serve {
namespace {

struct FileStamp {
    std::filesystem::file_time_type time{};
    uintmax_t size = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const std::string& path) {
    std::error_code error;
    FileStamp stamp{std::filesystem::last_write_time(path, error), 0};
    stamp.size = std::filesystem::file_size(path, error);
    return stamp;
}

bool same_item(const DrawItem& a, const DrawItem& b) {
    return a.element == b.element && a.kind == b.kind && a.bitmap_id == b.bitmap_id && a.position.x == b.position.x &&
           a.position.y == b.position.y && a.anchor.x == b.anchor.x && a.anchor.y == b.anchor.y &&
           a.rotated == b.rotated && a.direction == b.direction;
}

bool same_plot(const DrawList& a, const DrawList& b) {
    return a.root_bitmap_id == b.root_bitmap_id &&
           std::equal(a.items.begin(), a.items.end(), b.items.begin(), b.items.end(), same_item);
}

std::string file_name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// A round step of about a thousandth of the span, so that a slider lands on round values.
double slider_step(double span) {
    if (!(span > 0)) return 1;
    return std::pow(10.0, std::floor(std::log10(span / 1000)));
}

nlohmann::json report_json(const ReportNode& report) {
    std::ostringstream text;
    report.write_json(text);
    return nlohmann::json::parse(text.str(), nullptr, false);
}

// The dial's unit as the page converts it, host = scale * value + offset; null where no
// needle reads the token in a unit this host knows.
nlohmann::json dial_json(const TokenControl& control) {
    if (control.dial.unit.empty()) return nullptr;
    return {{"unit", control.dial.unit},
            {"scale", control.dial.scale},
            {"offset", control.dial.offset},
            {"step", control.dial.keyboard_step > 0 ? control.dial.keyboard_step : control.step}};
}

}  // namespace

struct LivePanel::Gauge {
    GaugePlacement place;
    std::unique_ptr<GaugeModule> module;
    std::string name;
    std::string error;  // why it stopped; empty while it runs
    ElementTree elements;
    DrawList plot;
    int root_width = 0, root_height = 0;
    std::map<int, std::unique_ptr<FrameRenderer>> renderers;  // by drawn width
    FileStamp loaded_stamp, pending_stamp;
    std::vector<uint32_t> tokens_read;
    nlohmann::json inspect, verdicts;
    std::map<uint32_t, PrintedScale> scales;  // what a pilot reads, by needle element
};

LivePanel::LivePanel(PanelLayout layout, std::map<uint32_t, double> tokens, std::set<uint32_t> failures)
    : layout_(std::move(layout)), tokens_(std::move(tokens)), failures_(std::move(failures)) {
    int right = 0, bottom = 0;
    for (const GaugePlacement& place : layout_.gauges) {
        auto gauge = std::make_unique<Gauge>();
        gauge->place = place;
        try {
            start(*gauge);
        } catch (const HostError& e) {
            throw HostError(place.path + ": " + e.what());
        }
        if (gauge->place.width <= 0) gauge->place.width = gauge->root_width;
        if (gauge->place.height <= 0)
            gauge->place.height =
                std::max(1, int(std::lround(double(gauge->place.width) * gauge->root_height / gauge->root_width)));
        right = std::max(right, gauge->place.x + gauge->place.width);
        bottom = std::max(bottom, gauge->place.y + gauge->place.height);
        describe(*gauge);
        gauges_.push_back(std::move(gauge));
    }
    if (layout_.width <= 0) layout_.width = std::max(1, right);
    if (layout_.height <= 0) layout_.height = std::max(1, bottom);
    find_controls();
}

LivePanel::~LivePanel() = default;

void LivePanel::start(Gauge& gauge) {
    auto module = GaugeModule::load(gauge.place.path);
    for (const auto& [token, value] : tokens_) module->services().set_token(token, value);
    for (uint32_t key : failures_) module->services().set_failure(key, true);
    module->install(0);
    module->initialize();
    ElementTree elements = module->element_tree();
    require_sound(elements);
    const DecodedBitmap& root = module->bitmap(elements.front().header.bitmap_id);
    module->draw();
    gauge.root_width = root.width;
    gauge.root_height = root.height;
    gauge.plot = module->services().last_plot();
    gauge.elements = std::move(elements);
    gauge.name = module->gauge_name();
    gauge.module = std::move(module);
    gauge.renderers.clear();
    gauge.error.clear();
}

void LivePanel::describe(Gauge& gauge) {
    gauge.loaded_stamp = gauge.pending_stamp = stamp_of(gauge.place.path);
    gauge.tokens_read.clear();
    try {
        gauge.inspect = report_json(inspect_module(gauge.place.path));
        for (const auto& variable : gauge.inspect.value("token_variables", nlohmann::json::array()))
            if (variable.is_object() && variable.contains("token") && variable["token"].is_number_unsigned())
                gauge.tokens_read.push_back(variable["token"].get<uint32_t>());
    } catch (const HostError& e) {
        gauge.inspect = {{"error", e.what()}};
    }
    gauge.scales.clear();
    try {
        for (const NeedleMarks& n : audit_marks(gauge.place.path).needles) gauge.scales.emplace(n.address, n.scale);
    } catch (const HostError&) {
        // A picture that cannot be read gives no readings.
    }
    gauge.verdicts = nlohmann::json::array();
    for (const RuleResult& rule : check_contract(gauge.place.path))
        gauge.verdicts.push_back({{"rule", rule.rule}, {"verdict", verdict_text(rule.verdict)}, {"detail", rule.detail}});
    std::sort(gauge.tokens_read.begin(), gauge.tokens_read.end());
    gauge.tokens_read.erase(std::unique(gauge.tokens_read.begin(), gauge.tokens_read.end()), gauge.tokens_read.end());
    ++description_version_;
}

void LivePanel::find_controls() {
    struct Range {
        double lo = INFINITY, hi = -INFINITY;
        std::string dial_unit;
        UnitConversion dial{.unit = ""};
        std::vector<std::string> read_by;
    };
    std::map<uint32_t, Range> ranges;
    for (const auto& gauge : gauges_) {
        for (uint32_t token : gauge->tokens_read) ranges[token].read_by.push_back(gauge->name);
        if (!gauge->module) continue;
        // A needle's table is in the unit it shows. Where a value callback converts, find which
        // unit of the token's quantity it converts to by feeding a fresh copy of the module the
        // table's middle value in each unit.
        std::unique_ptr<GaugeModule> probe;
        for (const ElementNode& node : gauge->elements) {
            if (node.header.kind != ELEMENT_KIND_NEEDLE || node.curve.empty()) continue;
            const uint32_t token = node.needle.source.token;
            double lo = INFINITY, hi = -INFINITY;
            for (const NONLINEARITY& row : node.curve) lo = std::min(lo, row.value), hi = std::max(hi, row.value);
            Range& range = ranges[token];
            TokenKind kind = token_kind(token);
            UnitConversion shown = kind.units.empty() ? UnitConversion{kind.host_unit, 1, 0} : kind.units.front();
            if (!node.needle.value_callback.is_null()) {
                shown.unit.clear();
                try {
                    if (!probe) {
                        probe = GaugeModule::load(gauge->place.path);
                        probe->install(0);
                        probe->initialize();
                    }
                    const double middle = (lo + hi) / 2;
                    for (const UnitConversion& unit : kind.units) {
                        probe->services().set_token(token, unit.to_host(middle));
                        probe->update();
                        const double value = probe->services().needles().at(node.address).shown_value;
                        if (std::abs(value - middle) <= 1e-6 * std::max(1.0, hi - lo)) {
                            shown = unit;
                            break;
                        }
                    }
                } catch (const std::exception&) {
                    shown.unit.clear();
                }
                if (shown.unit.empty()) continue;  // a conversion we cannot name: keep the usual range
                if (shown.unit != kind.host_unit) range.dial_unit = shown.unit;
            }
            if (range.dial.unit.empty() && !shown.unit.empty()) range.dial = shown;
            const double a = shown.to_host(lo), b = shown.to_host(hi);
            range.lo = std::min({range.lo, a, b});
            range.hi = std::max({range.hi, a, b});
        }
    }
    controls_.clear();
    for (auto& [token, range] : ranges) {
        TokenControl control{.kind = token_kind(token), .dial_unit = range.dial_unit, .dial = range.dial,
                             .read_by = range.read_by};
        if (control.kind.is_switch) {
            control.min = 0, control.max = 1, control.step = 1;
        } else if (range.lo <= range.hi) {
            const double margin = 0.1 * (range.hi - range.lo);
            control.min = range.lo - margin;
            if (control.min < 0 && range.lo >= 0) control.min = 0;
            control.max = range.hi + margin;
            control.step = slider_step(control.max - control.min);
        } else {
            control.min = control.kind.usual_min, control.max = control.kind.usual_max;
            control.step = slider_step(control.max - control.min);
        }
        controls_.push_back(std::move(control));
    }
}

void LivePanel::step() {
    ++update_number_;
    bool changed = false;
    for (auto& gauge : gauges_) {
        if (!gauge->module || !gauge->error.empty()) continue;
        try {
            // The guest's trace of services and writes is for tests of one routine; a panel
            // that runs for hours must not keep it.
            gauge->module->guest().trace().clear();
            gauge->module->update();
            gauge->module->draw();
            if (!same_plot(gauge->plot, gauge->module->services().last_plot())) {
                gauge->plot = gauge->module->services().last_plot();
                changed = true;
            }
        } catch (const HostError& e) {
            gauge->error = "stopped at update " + std::to_string(update_number_) + ": " + e.what();
            changed = true;
        }
    }
    if (changed) ++picture_version_;
}

void LivePanel::set_tokens(const std::map<uint32_t, double>& values) {
    for (const auto& [token, value] : values) {
        tokens_[token] = value;
        for (auto& gauge : gauges_)
            if (gauge->module) gauge->module->services().set_token(token, value);
    }
}

void LivePanel::set_failures(const std::map<uint32_t, bool>& states) {
    for (const auto& [key, active] : states) {
        if (active)
            failures_.insert(key);
        else
            failures_.erase(key);
        for (auto& gauge : gauges_)
            if (gauge->module) gauge->module->services().set_failure(key, active);
    }
}

std::set<uint32_t> LivePanel::failure_keys() const {
    std::set<uint32_t> keys;
    for (const auto& gauge : gauges_)
        for (const ElementNode& node : gauge->elements)
            for (const FAILURE_RECORD& failure : node.failures) keys.insert(failure.failure_key);
    return keys;
}

std::optional<std::string> LivePanel::frame_over_budget(int scale) const {
    const auto over = [this](int64_t s) -> std::optional<std::string> {
        const auto too_large = [s](int64_t width, int64_t height, const std::string& what) -> std::optional<std::string> {
            if (width * s <= kMaxFrameSide && height * s <= kMaxFrameSide && width * height * s * s <= kMaxFramePixels)
                return std::nullopt;
            return what + " would be " + std::to_string(width * s) + " x " + std::to_string(height * s) +
                   " pixels at scale " + std::to_string(s);
        };
        if (auto why = too_large(layout_.width, layout_.height, "the panel")) return why;
        for (const auto& gauge : gauges_)
            if (auto why = too_large(gauge->place.width, gauge->place.height, "gauge " + gauge->name + "'s box")) return why;
        return std::nullopt;
    };
    std::optional<std::string> why = over(scale);
    if (!why) return std::nullopt;
    int largest = 0;
    for (int s = 1; s <= kMaxFrameScale; s *= 2)
        if (!over(s)) largest = s;
    return *why + ", past the frame budget of " + std::to_string(kMaxFramePixels) + " pixels and " +
           std::to_string(kMaxFrameSide) + " a side; " +
           (largest ? "the largest scale that fits is " + std::to_string(largest) : "no scale fits");
}

Raster LivePanel::frame(int scale, bool overlay) {
    scale = std::clamp(scale, 1, kMaxFrameScale);
    if (std::optional<std::string> why = frame_over_budget(scale)) throw HostError(*why);
    Raster panel = opaque_raster(layout_.width * scale, layout_.height * scale, layout_.background_rgb);
    for (auto& gauge : gauges_) {
        if (!gauge->module) continue;
        try {
            draw_gauge(*gauge, panel, scale, overlay);
        } catch (const std::exception& e) {
            gauge->module.reset();
            gauge->renderers.clear();
            gauge->error = "cannot be drawn at scale " + std::to_string(scale) + ": " + e.what();
            ++picture_version_;
        }
    }
    return panel;
}

void LivePanel::draw_gauge(Gauge& gauge, Raster& panel, int scale, bool overlay) {
    const int width = gauge.place.width * scale;
    auto& renderer = gauge.renderers[width];
    if (!renderer) {
        Gauge* owner = &gauge;
        renderer = std::make_unique<FrameRenderer>(
            [owner](uint32_t id) -> const DecodedBitmap& { return owner->module->bitmap(id); });
    }
    const RenderOptions options{.width = width, .background_rgb = std::nullopt, .height = gauge.place.height * scale};
    const CanvasView canvas = renderer->draw(gauge.plot, options);
    if (!overlay) {
        place_canvas_over(panel, canvas, gauge.place.x * scale, gauge.place.y * scale);
        return;
    }
    Raster picture = renderer->to_raster();
    draw_calibration_overlay(picture, gauge.root_width, gauge.elements);
    place_over(panel, picture, gauge.place.x * scale, gauge.place.y * scale);
}

nlohmann::json LivePanel::state() const {
    nlohmann::json tokens = nlohmann::json::object();
    for (const auto& [token, value] : tokens_) tokens[std::to_string(token)] = value;
    nlohmann::json gauges = nlohmann::json::array();
    for (const auto& gauge : gauges_) {
        nlohmann::json needles = nlohmann::json::array(), lamps = nlohmann::json::array();
        for (const ElementNode& node : gauge->elements) {
            if (node.header.kind == ELEMENT_KIND_NEEDLE && gauge->module) {
                const auto& states = gauge->module->services().needles();
                auto it = states.find(node.address);
                const double drawn = gauge->module->services().needle_direction(node);
                needles.push_back({{"id", gauge->name + ".needle" + std::to_string(needles.size() + 1)},
                                   {"token", node.needle.source.token},
                                   {"value", it == states.end() ? nlohmann::json() : nlohmann::json(it->second.shown_value)},
                                   {"target_deg", it == states.end() ? drawn : it->second.target_direction},
                                   {"drawn_deg", drawn}});
                // What a pilot reads off the printed dial, and whether it lies more than the
                // tolerance from where the scale prints the value shown.
                nlohmann::json& needle = needles.back();
                needle["reading"] = nullptr;
                needle["off_scale"] = nullptr;
                needle["reads_off"] = nullptr;
                const auto scale = gauge->scales.find(node.address);
                if (scale != gauge->scales.end())
                    if (const std::optional<DialReading> read = scale->second.read(drawn)) {
                        needle["reading"] = read->value;
                        needle["off_scale"] = read->off_scale;
                        const double shown = it == states.end() ? read->value : it->second.shown_value;
                        if (const std::optional<double> printed = scale->second.direction_of(shown)) {
                            const auto& marks = scale->second.marks();
                            const double middle = (marks.front().degrees + marks.back().degrees) / 2;
                            const double d = middle + std::remainder(drawn - middle, 360.0);
                            needle["reads_off"] = read->off_scale || std::fabs(d - *printed) > scale->second.tolerance();
                        }
                    }
            } else if (node.header.kind == ELEMENT_KIND_ICON) {
                const bool lit = std::any_of(gauge->plot.items.begin(), gauge->plot.items.end(),
                                             [&](const DrawItem& item) { return item.element == node.address; });
                const std::string suffix = lamps.empty() ? "" : std::to_string(lamps.size() + 1);
                lamps.push_back({{"id", gauge->name + ".lamp" + suffix}, {"lit", lit}});
            }
        }
        gauges.push_back({{"name", gauge->name},
                          {"module", file_name(gauge->place.path)},
                          {"running", gauge->module && gauge->error.empty()},
                          {"error", gauge->error},
                          {"box", {gauge->place.x, gauge->place.y, gauge->place.width, gauge->place.height}},
                          {"needles", needles},
                          {"lamps", lamps}});
    }
    return {{"update", update_number_},
            {"picture", picture_version_},
            {"tokens", tokens},
            {"failures", failures_},
            {"gauges", gauges}};
}

nlohmann::json LivePanel::description() const {
    nlohmann::json gauges = nlohmann::json::array();
    for (const auto& gauge : gauges_)
        gauges.push_back({{"name", gauge->name},
                          {"module", file_name(gauge->place.path)},
                          {"inspect", gauge->inspect},
                          {"check", gauge->verdicts}});
    nlohmann::json tokens = nlohmann::json::array();
    for (const TokenControl& c : controls_)
        tokens.push_back({{"token", c.kind.token},
                          {"quantity", c.kind.quantity},
                          {"unit", c.kind.host_unit},
                          {"dial_unit", c.dial_unit},
                          {"switch", c.kind.is_switch},
                          {"min", c.min},
                          {"max", c.max},
                          {"step", c.step},
                          {"dial", dial_json(c)},
                          {"read_by", c.read_by}});
    return {{"version", description_version_},
            {"width", layout_.width},
            {"height", layout_.height},
            {"gauges", gauges},
            {"tokens", tokens},
            {"failures", failure_keys()},
            {"failure_effects", failure_effects()}};
}

// Per failure key, what each gauge that lists it does when it is active, in words the page
// shows beside the failure's toggle.
nlohmann::json LivePanel::failure_effects() const {
    nlohmann::json effects = nlohmann::json::object();
    for (const auto& gauge : gauges_)
        for (const ElementNode& node : gauge->elements)
            for (const FAILURE_RECORD& failure : node.failures) {
                const bool needle = node.header.kind == ELEMENT_KIND_NEEDLE;
                const bool lamp = node.header.kind == ELEMENT_KIND_ICON;
                std::string does = "action " + std::to_string(failure.failure_action) + ", which this host does not act on";
                if (failure.failure_action == kFailureActionDark && (needle || lamp))
                    does = needle ? "needle to rest" : "lamp dark";
                effects[std::to_string(failure.failure_key)].push_back({{"gauge", gauge->name},
                                                                        {"module", file_name(gauge->place.path)},
                                                                        {"element", needle ? "needle" : lamp ? "lamp" : "element"},
                                                                        {"action", failure.failure_action},
                                                                        {"does", does}});
            }
    return effects;
}

bool LivePanel::reload_changed() {
    bool any = false;
    for (auto& gauge : gauges_) {
        const FileStamp now = stamp_of(gauge->place.path);
        if (now == gauge->loaded_stamp) continue;
        // Wait for one quiet poll, so that a file still being copied is not read half-way.
        if (!(now == gauge->pending_stamp)) {
            gauge->pending_stamp = now;
            continue;
        }
        any = true;
        Gauge fresh;
        fresh.place = gauge->place;
        try {
            start(fresh);
            fresh.place = gauge->place;
            *gauge = std::move(fresh);
        } catch (const HostError& e) {
            gauge->error = "the changed module does not load: " + std::string(e.what());
        }
        describe(*gauge);
    }
    if (any) {
        find_controls();
        ++picture_version_;
    }
    return any;
}

}  // namespace qel::host::serve
