// panel_probe.h - what a pilot sees on each gauge of a panel, named as the play's outputs
// name it: per needle its target and drawn direction and the value read off the dial there
// (the calibration read backwards), per lamp whether it is lit.
//
// Names: GAUGE.needleN (GAUGE the module's gauge_name, N from 1 among the needles in
// children order) and GAUGE.lamp (GAUGE.lampN when a gauge has several icons). A lamp is
// lit when the last element_list_plot drew its icon, so hidden and failed lamps are both
// dark. A gauge name that two gauges of the panel share gets "#2", "#3" after it.
#ifndef QEL_HOST_PLAY_PANEL_PROBE_H
#define QEL_HOST_PLAY_PANEL_PROBE_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/panel/panel_layout.h"
#include "host/records/needle_calibration.h"

namespace qel::host {

struct NeedleProbe {
    std::string name;        // "qel_rpm.needle1"
    uint32_t element = 0;
    uint32_t token = 0;      // its source token
    Calibration calibration;
};

struct LampProbe {
    std::string name;        // "Qel_Oil_Warn.lamp"
    uint32_t element = 0;
};

struct GaugeProbe {
    GaugeModule* module = nullptr;
    std::string gauge_name;
    std::vector<NeedleProbe> needles;
    std::vector<LampProbe> lamps;

    const NeedleState& state(const NeedleProbe& needle) const;  // rest state before the first update
    double reading(const NeedleProbe& needle) const;
    bool lit(const LampProbe& lamp) const;
};

std::vector<GaugeProbe> probe_panel(Panel& panel);
// One gauge under the name its columns take (probe_panel adds the "#2" of a shared name).
GaugeProbe probe_gauge(GaugeModule& module, std::string gauge_name);

// Every token the panel's gauges read: needle and icon sources, and what their code has
// handed lookup_var so far (run an update first for a light's own tokens).
std::vector<uint32_t> tokens_read_by(const std::vector<GaugeProbe>& gauges);

}  // namespace qel::host

#endif
