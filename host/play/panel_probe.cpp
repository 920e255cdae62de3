#include "host/play/panel_probe.h"

#include "host/check/marks_audit.h"
#include "host/base/host_error.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <cstddef>
#include <map>
#include <set>
#include <utility>

#include "host/panel/gauge_profile.h"
#include "host/play/needle_words.h"

namespace qel::host {

NeedleView GaugeProbe::view(const NeedleProbe& needle) const {
    NeedleView v;
    const PanelServices& services = module->services();
    const auto it = services.needles().find(needle.element);
    const bool updated = it != services.needles().end();
    v.drawn_deg = updated ? it->second.drawn_direction : needle.calibration.rest_direction();
    v.target_deg = updated ? it->second.target_direction : v.drawn_deg;
    if (updated) v.shown = it->second.shown_value;
    if (services.token_set(needle.token)) {
        const double token = services.token_value(needle.token);
        if (needle.to_host) v.given = (token - needle.to_host->offset) / needle.to_host->scale;
        else if (!needle.callback) v.given = token;
        else v.given = v.shown;  // a conversion that cannot be named: what it shows
    }
    v.table_reading = needle.calibration.value_for_direction(v.drawn_deg);
    v.reading = needle.scale.read(v.drawn_deg);
    if (!v.reading) return v;
    const PrintedScale& scale = needle.scale;
    // An off-scale reading reads the value of the end mark it is drawn past.
    if (v.reading->off_scale) v.beyond_end = v.reading->value >= scale.high() ? ScaleEnd::above : ScaleEnd::below;
    if (!v.given) {
        v.beyond_scale = v.reading->off_scale;
        return v;
    }
    const double slack = 1e-9 * std::max(1.0, scale.high() - scale.low());
    const bool given_beyond = !(*v.given >= scale.low() - slack && *v.given <= scale.high() + slack);
    v.beyond_scale = v.reading->off_scale || given_beyond;
    if (given_beyond && !std::isnan(*v.given)) {
        v.given_beyond = true;
        v.beyond_end = *v.given > scale.high() ? ScaleEnd::above : ScaleEnd::below;
    }
    if (given_beyond) {
        v.apart_degrees = INFINITY;  // a value the scale does not print is never read
    } else if (const std::optional<double> printed = scale.direction_of(*v.given)) {
        const double middle = (scale.marks().front().degrees + scale.marks().back().degrees) / 2;
        v.apart_degrees = std::fabs(middle + std::remainder(v.drawn_deg - middle, 360.0) - *printed);
    }
    // Beyond is the engine's, apart the gauge's: a value off the scale is never apart too.
    if (v.apart_degrees)
        v.apart = !*v.beyond_scale && reads_apart(needle.tolerance, *v.given, v.reading->value, *v.apart_degrees);
    return v;
}

// A lamp counts as lit when the last plot drew its element, so the answer is as old as that plot.
bool GaugeProbe::lit(const LampProbe& lamp) const {
    for (const DrawItem& item : module->services().last_plot().items)
        if (item.element == lamp.element) return true;
    return false;
}

namespace {

// The unit a needle's value callback converts its token into: the first unit of the token's
// quantity in which the table's middle value comes back as itself. Run on the module from
// its load (it sets tokens and updates).
void find_dial_unit(GaugeModule& module, const TokenUnit& token, NeedleProbe& needle) {
    try {
        const double middle = (needle.table_low + needle.table_high) / 2;
        const double span = std::max(1.0, needle.table_high - needle.table_low);
        for (const Unit& unit : known_units()) {
            if (unit.quantity != token.quantity) continue;
            module.services().set_token(needle.token, unit.scale * middle + unit.offset);
            module.update();
            const auto it = module.services().needles().find(needle.element);
            if (it != module.services().needles().end() && std::fabs(it->second.shown_value - middle) <= 1e-6 * span) {
                needle.dial_unit = std::string(unit.name);
                needle.dial = &unit;
                needle.to_host = Conversion{unit.scale, unit.offset};
                return;
            }
        }
    } catch (const std::exception&) {
        // Code that does not run leaves the needle given as it shows.
    }
}

// What the gauge's code does from its load, found without disturbing the gauge as it is
// now (GaugeModule::run_from_load): the tokens it reads by its first update, none set, and
// where `units`, the unit each needle's value callback converts into.
void run_gauge_code(GaugeModule& module, GaugeProbe& probe, bool units) {
    try {
        module.run_from_load([&] {
            module.install(0);
            module.initialize();
            module.update();
            probe.tokens_read = tokens_read(module);
            if (units)
                for (NeedleProbe& needle : probe.needles)
                    if (const std::optional<TokenUnit> token = token_unit(needle.token); token && needle.callback)
                        find_dial_unit(module, *token, needle);
        });
    } catch (const HostError&) {
        probe.tokens_read = tokens_read(module);  // check says why; the records still name their sources
    }
}

}  // namespace

namespace {

// The gauge's needles and lamps, and each needle's dial unit when its dial is read; its
// printed scales are read_scales' to add.
GaugeProbe describe_gauge(GaugeModule& module, std::string gauge_name, bool read_dials) {
    GaugeProbe probe;
    probe.module = &module;
    probe.gauge_name = std::move(gauge_name);
    const ElementTree tree = module.element_tree();
    const ElementNames names = element_names(tree, probe.gauge_name);
    for (const NamedElement& named : names.needles) {
        const ElementNode& e = *named.node;
        NeedleProbe needle;
        needle.name = named.name;
        needle.element = e.address;
        needle.token = e.needle.source.token;
        needle.calibration = Calibration(e.header.position, e.curve);
        needle.scale = PrintedScale(std::string("the dial was not read"));
        needle.callback = !e.needle.value_callback.is_null();
        if (!e.curve.empty()) {
            needle.table_low = needle.table_high = e.curve.front().value;
            for (const NONLINEARITY& row : e.curve)
                needle.table_low = std::min(needle.table_low, row.value),
                needle.table_high = std::max(needle.table_high, row.value);
        }
        const std::optional<TokenUnit> token = token_unit(needle.token);
        if (token) needle.quantity = std::string(token->meaning);
        if (read_dials && token && !needle.callback) {
            needle.dial_unit = std::string(token->host_unit);
            needle.dial = find_unit(token->host_unit);
        }
        probe.needles.push_back(std::move(needle));
    }
    run_gauge_code(module, probe, read_dials);
    for (NeedleProbe& needle : probe.needles) needle.label = needle_label(probe.gauge_name, needle);
    for (const NamedElement& lamp : names.lamps) probe.lamps.push_back({.name = lamp.name, .element = lamp.node->address});
    return probe;
}

// Each needle's printed scale, from the module's kept marks audit (no tolerance changes a
// scale), and the tolerance it is judged by on that scale.
void read_scales(GaugeProbe& probe, const GivenTolerances& tolerances) {
    std::shared_ptr<const MarksAudit> marks;
    try {
        marks = kept_marks_audit(probe.module->image());
    } catch (const HostError& e) {
        for (NeedleProbe& needle : probe.needles)
            needle.scale = PrintedScale(std::string("the dial's picture cannot be read: ") + e.what());
    }
    for (NeedleProbe& needle : probe.needles) {
        if (const NeedleMarks* n = marks ? needle_marks(*marks, needle.element) : nullptr) needle.scale = n->scale;
        needle.tolerance = tolerance_for(tolerances, needle.scale, needle.dial);
    }
}

}  // namespace

void start_reading_dials(const PeImage& image) { start_kept_marks_audits({&image}); }

GaugeProbe probe_gauge_units(GaugeModule& module, std::string gauge_name) {
    return describe_gauge(module, std::move(gauge_name), true);
}

GaugeProbe probe_gauge(GaugeModule& module, std::string gauge_name, bool read_dials,
                       const std::vector<Tolerance>& tolerances) {
    GaugeProbe probe = describe_gauge(module, std::move(gauge_name), read_dials);
    if (read_dials) read_scales(probe, GivenTolerances(tolerances));
    return probe;
}

std::vector<GaugeProbe> probe_panel(Panel& panel, bool read_dials, const std::vector<Tolerance>& tolerances) {
    std::vector<std::string> gauge_names;
    for (PanelGauge& g : panel.gauges) gauge_names.push_back(g.module->gauge_name());
    const std::vector<std::string> names = panel_gauge_names(gauge_names);
    if (read_dials) {
        std::vector<const PeImage*> images;
        for (PanelGauge& g : panel.gauges) images.push_back(&g.module->image());
        start_kept_marks_audits(images);
    }
    // The dials' units found while their marks are read.
    std::vector<GaugeProbe> gauges;
    for (size_t i = 0; i < panel.gauges.size(); ++i)
        gauges.push_back(describe_gauge(*panel.gauges[i].module, names[i], read_dials));
    if (read_dials) {
        const GivenTolerances given(tolerances);
        for (GaugeProbe& gauge : gauges) read_scales(gauge, given);
    }
    return gauges;
}

}  // namespace qel::host
