#include "host/serve/live_panel.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "host/check/contract_check.h"
#include "host/draw/calibration_overlay.h"
#include "host/base/host_error.h"
#include "host/base/number_text.h"
#include "host/play/needle_words.h"
#include "host/play/panel_probe.h"
#include "host/feed/units.h"
#include "host/panel/gauge_profile.h"
#include "host/records/gauge_records.h"
#include "host/report/inspect_report.h"

namespace qel::host::serve {
namespace {

struct FileStamp {
    std::filesystem::file_time_type time{};
    uintmax_t size = 0;
    bool operator==(const FileStamp&) const = default;
};

// The error_code overloads keep a missing file from throwing. It then yields a fixed stamp, the
// minimum time and the largest size, which compares unequal to that of a real file, so a deletion
// counts as a change.
FileStamp stamp_of(const std::string& path) {
    std::error_code error;
    FileStamp stamp{std::filesystem::last_write_time(path, error), 0};
    stamp.size = std::filesystem::file_size(path, error);
    return stamp;
}

std::string file_name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// A round step of about a thousandth of the span, so that a slider lands on round values.
double slider_step(double span) {
    // Written as a negation so that NaN takes this exit as well as zero and negative spans, for
    // which the logarithm has no use.
    if (!(span > 0)) return 1;
    // Rounding the exponent down gives a power of ten: a span of 120 gives 0.12, whose logarithm
    // is about -0.92, so the step is 0.1.
    return std::pow(10.0, std::floor(std::log10(span / 1000)));
}

// Goes through the report's JSON text. With exceptions turned off, text that does not parse gives
// a discarded value instead of a throw. nlohmann::json sorts object keys, so the report's own key
// order is not kept.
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

// A number as JSON holds it; nan and the infinities, which JSON has no number for, as the
// host writes them ("nan"), so that they are not taken for null, a value never set.
nlohmann::json number_json(std::optional<double> value) {
    if (!value) return nullptr;
    if (!std::isfinite(*value)) return number_text(*value);
    return *value;
}

nlohmann::json flag_json(std::optional<bool> flag) { return flag ? nlohmann::json(*flag) : nlohmann::json(); }
nlohmann::json end_json(std::optional<ScaleEnd> end) {
    if (!end) return nullptr;
    return *end == ScaleEnd::above ? "above" : "below";
}
nlohmann::json text_json(const std::optional<std::string>& text) { return text ? nlohmann::json(*text) : nlohmann::json(); }

// A needle's fields, each as the model (play/panel_probe.h) answers it.
nlohmann::json needle_json(const NeedleProbe& n, const NeedleView& v) {
    return {{"id", n.name},
            {"token", n.token},
            {"quantity", n.quantity.empty() ? nlohmann::json() : nlohmann::json(n.quantity)},
            {"unit", n.dial_unit.empty() ? nlohmann::json() : nlohmann::json(n.dial_unit)},
            {"unit_symbol", n.dial ? nlohmann::json(std::string(n.dial->symbol)) : nlohmann::json()},
            {"given", number_json(v.given)},
            {"value", number_json(v.shown)},
            {"target_deg", v.target_deg},
            {"drawn_deg", v.drawn_deg},
            {"reading", number_json(v.reading ? std::optional(v.reading->value) : std::nullopt)},
            {"table_reading", number_json(v.table_reading)},
            {"beyond_scale", flag_json(v.beyond_scale)},
            {"off_scale", flag_json(v.beyond_scale)},  // the older name of beyond_scale
            {"beyond_end", end_json(v.beyond_end)},
            {"reads_off", flag_json(v.apart)},
            {"apart_deg", number_json(v.apart_degrees)},
            {"division", n.scale.readable() ? nlohmann::json(n.scale.division()) : nlohmann::json()},
            {"scale", n.scale.readable() ? nlohmann::json::array({n.scale.low(), n.scale.high()}) : nlohmann::json()},
            {"tolerance", n.tolerance.words()},
            {"label", n.label},
            {"beyond_words", text_json(beyond_words(n, v))},
            {"apart_words", text_json(apart_words(n, v))}};
}

}  // namespace

// What the live panel knows of a gauge beside its place and module on the panel.
struct LivePanel::Gauge {
    std::string name;        // the module's gauge_name
    std::string panel_name;  // as play names it ("#2" for a repeat)
    std::string error;       // why it stopped; empty while it runs
    ElementTree elements;
    DrawList plot;           // the last drawn, to tell a changed picture
    int root_width = 0;
    FileStamp loaded_stamp, pending_stamp;
    nlohmann::json inspect, verdicts;
    GaugeProbe probe;        // what its needles and lamps show, as play's outputs have it
};

namespace {

// install(0), initialize and one draw with the panel's tokens and failures.
void start_module(GaugeModule& module, const std::map<uint32_t, double>& tokens, const std::set<uint32_t>& failures) {
    // Inputs go in before install, so that the first draw already shows the panel's present tokens
    // and failures. A reloaded module thereby picks up where the old one stood.
    for (const auto& [token, value] : tokens) module.services().set_token(token, value);
    for (uint32_t key : failures) module.services().set_failure(key, true);
    module.install(0);
    module.initialize();
    // The tree is checked after initialize and before draw, so an unsound one stops the start
    // before anything is drawn from it.
    require_sound(module.element_tree());
    module.draw();
}

}  // namespace

// Throws HostError when the module does not start, and may do so with the gauge half filled. The
// error is cleared last, once everything else has worked.
void LivePanel::start(PanelGauge& place, Gauge& gauge) {
    GaugeModule& module = *place.module;
    start_module(module, tokens_, failures_);
    gauge.elements = module.element_tree();
    gauge.root_width = module.bitmap(gauge.elements.front().header.bitmap_id).width;
    gauge.plot = module.services().last_plot();
    gauge.name = module.gauge_name();
    gauge.error.clear();
}

LivePanel::LivePanel(Panel panel, uint32_t background_rgb, std::map<uint32_t, double> tokens, std::set<uint32_t> failures)
    : panel_(std::move(panel)), tokens_(std::move(tokens)), failures_(std::move(failures)) {
    for (PanelGauge& place : panel_.gauges) {
        auto gauge = std::make_unique<Gauge>();
        try {
            start(place, *gauge);
        } catch (const HostError& e) {
            // Puts the module's path in front, since the message alone does not tell which of
            // several gauges failed.
            throw HostError(place.entry.module_path + ": " + e.what());
        }
        gauges_.push_back(std::move(gauge));
    }
    // A second loop, because describe looks its gauge up by index in gauges_, and find_controls in
    // turn needs the full list.
    for (size_t i = 0; i < gauges_.size(); ++i) describe(i);
    find_controls();
    picture_ = std::make_unique<PanelPicture>(panel_, background_rgb);
}

// Defined here because Gauge is complete only in this file, and destroying the owning pointers
// needs the complete type.
LivePanel::~LivePanel() = default;

void LivePanel::describe(size_t index, bool from_file) {
    Gauge& gauge = *gauges_[index];
    const std::string& path = panel_.gauges[index].entry.module_path;
    gauge.loaded_stamp = gauge.pending_stamp = stamp_of(path);
    // The module as it was loaded: the file is read and laid out once per load, and whatever
    // runs its code runs on it from its load (or the file is read again for a changed file
    // that does not load, to say what is wrong with it).
    GaugeModule& module = *panel_.gauges[index].module;
    const PeImage& image = module.image();
    try {
        gauge.inspect = report_json(from_file ? inspect_module(path) : inspect_module(image, path, &module));
    } catch (const HostError& e) {
        gauge.inspect = {{"error", e.what()}};
    }
    std::vector<std::string> names;
    for (const auto& g : gauges_) names.push_back(g->name);
    gauge.panel_name = panel_gauge_names(names)[index];
    gauge.probe = probe_gauge(module, gauge.panel_name);
    gauge.verdicts = nlohmann::json::array();
    for (const RuleResult& rule : from_file ? check_contract(path) : check_contract(image, &module))
        gauge.verdicts.push_back({{"rule", rule.rule}, {"verdict", verdict_text(rule.verdict)}, {"detail", rule.detail}});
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
        for (uint32_t token : gauge->probe.tokens_read) ranges[token].read_by.push_back(gauge->name);
        // A needle's table is in the unit it shows: the token's host unit, or where a value
        // callback converts, the unit the probe found it converts into.
        for (const NeedleProbe& n : gauge->probe.needles) {
            if (n.calibration.points().empty()) continue;
            Range& range = ranges[n.token];
            const TokenKind kind = token_kind(n.token);
            UnitConversion shown = kind.units.empty() ? UnitConversion{kind.host_unit, 1, 0} : kind.units.front();
            if (n.callback) {
                const auto same = [&](const UnitConversion& u) {
                    return n.to_host && u.scale == n.to_host->scale && u.offset == n.to_host->offset;
                };
                const auto unit = std::find_if(kind.units.begin(), kind.units.end(), same);
                if (unit == kind.units.end()) continue;  // a conversion we cannot name: keep the usual range
                shown = *unit;
                if (shown.unit != kind.host_unit) range.dial_unit = shown.unit;
            }
            if (range.dial.unit.empty() && !shown.unit.empty()) range.dial = shown;
            const double a = shown.to_host(n.table_low), b = shown.to_host(n.table_high);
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

// Advances every gauge that has not stopped by one update. The update number rises even when all
// have stopped, whereas the picture version rises at most once per call and only if something
// changed.
void LivePanel::step() {
    ++update_number_;
    bool changed = false;
    for (size_t i = 0; i < gauges_.size(); ++i) {
        Gauge& gauge = *gauges_[i];
        if (!gauge.error.empty()) continue;
        GaugeModule& module = *panel_.gauges[i].module;
        try {
            // The guest's trace of services and writes is for tests of one routine; a panel
            // that runs for hours must not keep it.
            module.guest().trace().clear();
            module.update();
            module.draw();
            // Comparing draw lists spares the page a new picture when an update moved nothing.
            if (!(gauge.plot == module.services().last_plot())) {
                gauge.plot = module.services().last_plot();
                changed = true;
            }
        } catch (const HostError& e) {
            // The gauge stops here while the loop goes on to the others. Stopping counts as a
            // picture change too.
            gauge.error = "stopped at update " + std::to_string(update_number_) + ": " + e.what();
            changed = true;
        }
    }
    if (changed) ++picture_version_;
}

// The values are stored as well as passed on, because start hands the stored map to a module that
// is loaded later. They reach stopped gauges too, and show in a running one after its next step.
void LivePanel::set_tokens(const std::map<uint32_t, double>& values) {
    for (const auto& [token, value] : values) {
        tokens_[token] = value;
        for (PanelGauge& g : panel_.gauges) g.module->services().set_token(token, value);
    }
}

// failures_ holds active keys only, so switching one off erases it. Modules are still told
// explicitly, since they keep their own state.
void LivePanel::set_failures(const std::map<uint32_t, bool>& states) {
    for (const auto& [key, active] : states) {
        if (active)
            failures_.insert(key);
        else
            failures_.erase(key);
        for (PanelGauge& g : panel_.gauges) g.module->services().set_failure(key, active);
    }
}

// Keys listed by several gauges appear once.
std::set<uint32_t> LivePanel::failure_keys() const {
    std::set<uint32_t> keys;
    for (const auto& gauge : gauges_) keys.merge(host::failure_keys(gauge->elements));
    return keys;
}

std::set<uint32_t> LivePanel::tokens_read() const {
    std::set<uint32_t> tokens;
    for (const auto& gauge : gauges_) tokens.insert(gauge->probe.tokens_read.begin(), gauge->probe.tokens_read.end());
    return tokens;
}

// Returns nullopt when the scale fits, otherwise the reason in words. The panel and each gauge's
// box are tested separately, and the first one that is too large is named.
std::optional<std::string> LivePanel::frame_over_budget(int scale) const {
    const auto over = [this](int64_t s) -> std::optional<std::string> {
        const auto too_large = [s](int64_t width, int64_t height, const std::string& what) -> std::optional<std::string> {
            // Sizes are 64-bit so the products do not wrap as int would. Both sides are tested
            // before the area, which has the largest product.
            if (width * s <= kMaxFrameSide && height * s <= kMaxFrameSide && width * height * s * s <= kMaxFramePixels)
                return std::nullopt;
            return what + " would be " + std::to_string(width * s) + " x " + std::to_string(height * s) +
                   " pixels at scale " + std::to_string(s);
        };
        if (auto why = too_large(panel_.width, panel_.height, "the panel")) return why;
        for (size_t i = 0; i < gauges_.size(); ++i)
            if (auto why = too_large(panel_.gauges[i].width, panel_.gauges[i].height, "gauge " + gauges_[i]->name + "'s box"))
                return why;
        return std::nullopt;
    };
    std::optional<std::string> why = over(scale);
    if (!why) return std::nullopt;
    // The search doubles from 1, so if 4 fits and 8 does not, it ends at 4. Zero means that not
    // even scale 1 fits.
    int largest = 0;
    for (int s = 1; s <= kMaxFrameScale; s *= 2)
        if (!over(s)) largest = s;
    return *why + ", past the frame budget of " + std::to_string(kMaxFramePixels) + " pixels and " +
           std::to_string(kMaxFrameSide) + " a side; " +
           (largest ? "the largest scale that fits is " + std::to_string(largest) : "no scale fits");
}

// Clamps the scale before checking the budget, and checks the budget before composing, so an
// oversized frame is refused before any drawing starts.
std::shared_ptr<const Raster> LivePanel::frame(int scale, bool overlay, std::vector<PixelBox>* changed) {
    scale = std::clamp(scale, 1, kMaxFrameScale);
    if (std::optional<std::string> why = frame_over_budget(scale)) throw HostError(*why);
    const GaugeOverlay calibration = [this](Raster& picture, size_t gauge, int) {
        draw_calibration_overlay(picture, gauges_[gauge]->root_width, gauges_[gauge]->elements);
    };
    // A gauge that cannot be drawn is stopped with its error and left out from then on.
    const GaugeFailure failed = [this, scale](size_t gauge, const std::exception& e) {
        // Setting the error also makes step skip this gauge, and the raised version tells the page
        // that the picture has changed.
        gauges_[gauge]->error = "cannot be drawn at scale " + std::to_string(scale) + ": " + e.what();
        picture_->leave_out(gauge, true);
        ++picture_version_;
    };
    std::shared_ptr<const Raster> picture = picture_->compose(scale, overlay ? &calibration : nullptr, &failed);
    // Read after compose, as it reports on the frame just made at this scale.
    if (changed) *changed = picture_->composed_changes(scale);  // an overlaid frame: the whole picture
    return picture;
}

nlohmann::json LivePanel::state() const {
    nlohmann::json tokens = nlohmann::json::object();
    for (const auto& [token, value] : tokens_) tokens[std::to_string(token)] = value;
    nlohmann::json gauges = nlohmann::json::array();
    for (size_t i = 0; i < gauges_.size(); ++i) {
        const Gauge& gauge = *gauges_[i];
        const PanelGauge& place = panel_.gauges[i];
        nlohmann::json needles = nlohmann::json::array(), lamps = nlohmann::json::array();
        for (const NeedleProbe& n : gauge.probe.needles) needles.push_back(needle_json(n, gauge.probe.view(n)));
        for (const LampProbe& lamp : gauge.probe.lamps) lamps.push_back({{"id", lamp.name}, {"lit", gauge.probe.lit(lamp)}});
        gauges.push_back({{"name", gauge.name},
                          {"module", file_name(place.entry.module_path)},
                          {"running", gauge.error.empty()},
                          {"error", gauge.error},
                          {"box", {place.x, place.y, place.width, place.height}},
                          {"needles", needles},
                          {"lamps", lamps}});
    }
    return {{"update", update_number_},
            {"picture", picture_version_},
            {"tokens", tokens},
            {"failures", failures_},
            {"gauges", gauges}};
}

// Assembled from what describe and find_controls stored, without reading a file. The version lets
// the page tell when to fetch it again.
nlohmann::json LivePanel::description() const {
    nlohmann::json gauges = nlohmann::json::array();
    for (size_t i = 0; i < gauges_.size(); ++i)
        gauges.push_back({{"name", gauges_[i]->name},
                          {"module", file_name(panel_.gauges[i].entry.module_path)},
                          {"inspect", gauges_[i]->inspect},
                          {"check", gauges_[i]->verdicts}});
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
            {"width", panel_.width},
            {"height", panel_.height},
            {"gauges", gauges},
            {"tokens", tokens},
            {"failures", failure_keys()},
            {"failure_effects", failure_effects()}};
}

// Per failure key, what each gauge that lists it does when it is active, in words the page
// shows beside the failure's toggle.
nlohmann::json LivePanel::failure_effects() const {
    // Keyed by the failure key as text, since JSON object keys are strings.
    nlohmann::json effects = nlohmann::json::object();
    for (size_t i = 0; i < gauges_.size(); ++i)
        for (const ElementNode& node : gauges_[i]->elements)
            for (const FAILURE_RECORD& failure : node.failures) {
                const bool needle = node.header.kind == ELEMENT_KIND_NEEDLE;
                const bool lamp = node.header.kind == ELEMENT_KIND_ICON;
                std::string does = "action " + std::to_string(failure.failure_action) + ", which this host does not act on";
                // Only the dark action on a needle or a lamp has an effect to describe; other
                // combinations keep the wording above.
                if (failure.failure_action == kFailureActionDark && (needle || lamp))
                    does = needle ? "needle to rest" : "lamp dark";
                // Indexing a new key gives null, which push_back turns into an array. Two gauges
                // that list the same key thus give two entries under it.
                effects[std::to_string(failure.failure_key)].push_back({{"gauge", gauges_[i]->name},
                                                                        {"module", file_name(panel_.gauges[i].entry.module_path)},
                                                                        {"element", needle ? "needle" : lamp ? "lamp" : "element"},
                                                                        {"action", failure.failure_action},
                                                                        {"does", does}});
            }
    return effects;
}

bool LivePanel::reload_changed() {
    bool any = false;
    for (size_t i = 0; i < gauges_.size(); ++i) {
        Gauge& gauge = *gauges_[i];
        PanelGauge& place = panel_.gauges[i];
        const FileStamp now = stamp_of(place.entry.module_path);
        if (now == gauge.loaded_stamp) continue;
        // Wait for one quiet poll, so that a file still being copied is not read half-way.
        if (!(now == gauge.pending_stamp)) {
            gauge.pending_stamp = now;
            continue;
        }
        any = true;
        try {
            // The new module takes the old one's place on the panel, in its box.
            PanelGauge fresh{.entry = place.entry,
                             .module = GaugeModule::load(place.entry.module_path),
                             .x = place.x, .y = place.y, .width = place.width, .height = place.height};
            Gauge next;
            start(fresh, next);
            place.module = std::move(fresh.module);
            gauge = std::move(next);
            picture_->module_replaced(i);
            picture_->leave_out(i, false);
        } catch (const HostError& e) {
            gauge.error = "the changed module does not load: " + std::string(e.what());
            describe(i, true);  // what is wrong with the file as it is now
            continue;
        }
        describe(i);
    }
    if (any) {
        find_controls();
        ++picture_version_;
    }
    return any;
}

}  // namespace qel::host::serve
