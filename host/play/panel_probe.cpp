#include "host/play/panel_probe.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <set>
#include <utility>

namespace qel::host {

const NeedleState& GaugeProbe::state(const NeedleProbe& needle) const {
    static const NeedleState none{};
    const auto& needles = module->services().needles();
    const auto it = needles.find(needle.element);
    return it == needles.end() ? none : it->second;
}

double GaugeProbe::reading(const NeedleProbe& needle) const {
    const auto& needles = module->services().needles();
    const auto it = needles.find(needle.element);
    const double drawn = it == needles.end() ? needle.calibration.rest_direction() : it->second.drawn_direction;
    return needle.calibration.value_for_direction(drawn);
}

bool GaugeProbe::lit(const LampProbe& lamp) const {
    for (const DrawItem& item : module->services().last_plot().items)
        if (item.element == lamp.element) return true;
    return false;
}

GaugeProbe probe_gauge(GaugeModule& module, std::string gauge_name) {
    GaugeProbe probe;
    probe.module = &module;
    probe.gauge_name = std::move(gauge_name);
    size_t icons = 0;
    const ElementTree tree = module.element_tree();
    for (const ElementNode& e : tree) icons += e.header.kind == ELEMENT_KIND_ICON;
    for (const ElementNode& e : tree) {
        if (e.header.kind == ELEMENT_KIND_NEEDLE)
            probe.needles.push_back({.name = probe.gauge_name + ".needle" + std::to_string(probe.needles.size() + 1),
                                     .element = e.address,
                                     .token = e.needle.source.token,
                                     .calibration = Calibration(e.header.position, e.curve)});
        if (e.header.kind == ELEMENT_KIND_ICON)
            probe.lamps.push_back({.name = probe.gauge_name + ".lamp" +
                                           (icons > 1 ? std::to_string(probe.lamps.size() + 1) : ""),
                                   .element = e.address});
    }
    return probe;
}

std::vector<GaugeProbe> probe_panel(Panel& panel) {
    std::vector<GaugeProbe> gauges;
    std::map<std::string, int> seen;
    for (PanelGauge& g : panel.gauges) {
        std::string name = g.module->gauge_name();
        if (int n = ++seen[name]; n > 1) name.append("#").append(std::to_string(n));
        gauges.push_back(probe_gauge(*g.module, std::move(name)));
    }
    return gauges;
}

std::vector<uint32_t> tokens_read_by(const std::vector<GaugeProbe>& gauges) {
    std::set<uint32_t> tokens;
    for (const GaugeProbe& g : gauges) {
        for (const ElementNode& e : g.module->element_tree()) {
            if (e.header.kind == ELEMENT_KIND_NEEDLE && e.needle.source.token) tokens.insert(e.needle.source.token);
            if (e.header.kind == ELEMENT_KIND_ICON && e.icon.source.token) tokens.insert(e.icon.source.token);
        }
        for (const TracedServiceCall& call : g.module->guest().trace().service_calls)
            if (call.position == PANELS_lookup_var && !call.args.empty())
                tokens.insert(g.module->guest().read<uint32_t>(call.args[0] + uint32_t(offsetof(MODULE_VAR, token))));
    }
    return {tokens.begin(), tokens.end()};
}

}  // namespace qel::host
