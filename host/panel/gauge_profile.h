// gauge_profile.h - what a gauge reads, what it lists and what its parts are called: the one
// place every command asks (render, sweep, panel, play, serve), so their warnings, columns
// and state names agree.
//
// Tokens read: the needles' and icons' source tokens, and every token the module's code has
// handed lookup_var so far (run an update first for a light's own tokens). Failure keys:
// those the elements' failure lists name.
// Names: GAUGE.needleN (N from 1 among the needles in children order) and GAUGE.lamp, or
// GAUGE.lampN from 1 when a gauge has several icons. On a panel a gauge name that two gauges
// share gets "#2", "#3" after it (the first keeps its own): play's CSV columns are named so.
#ifndef QEL_HOST_PANEL_GAUGE_PROFILE_H
#define QEL_HOST_PANEL_GAUGE_PROFILE_H

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "host/panel/gauge_module.h"
#include "host/records/gauge_records.h"

namespace qel::host {

std::set<uint32_t> tokens_read(GaugeModule& module);
std::set<uint32_t> failure_keys(const ElementTree& tree);
std::set<uint32_t> failure_keys(GaugeModule& module);

struct NamedElement {
    std::string name;  // "qel_rpm.needle1", "Qel_Oil_Warn.lamp"
    const ElementNode* node = nullptr;  // in the tree the names were made from
};

struct ElementNames {
    std::vector<NamedElement> needles, lamps;
};

// `gauge_name` as the panel names the gauge (panel_gauge_names).
ElementNames element_names(const ElementTree& tree, const std::string& gauge_name);

// The names of a panel's gauges, in order: each its module's gauge_name, "#2" and on for a repeat.
std::vector<std::string> panel_gauge_names(const std::vector<std::string>& gauge_names);

}  // namespace qel::host

#endif
