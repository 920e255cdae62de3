// panel_probe.h - what a pilot sees on each gauge of a panel, named as the play's outputs
// name it: per needle its target and drawn direction, the value it was given and the value
// read off the printed dial there (check/dial_reading.h: the marks found on the needle's own
// dial), per lamp whether it is lit.
//
// Given: the token's value in the dial's unit. A needle without a value callback shows the
// token as it is; where a callback converts, the unit it converts to is found once by
// feeding a fresh copy of the module the table's middle value in each unit of the token's
// quantity, so a value the callback clamps (fuel pressure above 7 psi) is still given as
// the log has it. A callback whose unit cannot be named gives what it shows.
//
// Names as host/panel/gauge_profile.h gives them (GAUGE.needleN, GAUGE.lamp, "#2" for a
// repeated gauge), as serve's state names them too. A lamp is lit when the last
// element_list_plot drew its icon, so hidden and failed lamps are both dark.
#ifndef QEL_HOST_PLAY_PANEL_PROBE_H
#define QEL_HOST_PLAY_PANEL_PROBE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/check/dial_reading.h"
#include "host/panel/panel_layout.h"
#include "host/play/units.h"
#include "host/records/needle_calibration.h"

namespace qel::host {

struct NeedleProbe {
    std::string name;        // "qel_rpm.needle1"
    uint32_t element = 0;
    uint32_t token = 0;      // its source token
    Calibration calibration;
    PrintedScale scale;      // what a pilot reads off the dial
    std::string dial_unit;   // the unit of its table ("psi"), "" where unknown
    // host unit = scale * dial value + offset, where a callback converts; none: as shown
    std::optional<Conversion> to_host;
    bool callback = false;
    double table_low = 0, table_high = 0;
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
    double drawn_direction(const NeedleProbe& needle) const;
    // The value given, in the dial's unit (see above).
    double given(const NeedleProbe& needle) const;
    // The printed scale at the drawn direction; none where the dial cannot be read.
    std::optional<DialReading> reading(const NeedleProbe& needle) const;
    // The calibration table read backwards at the drawn direction.
    double table_reading(const NeedleProbe& needle) const;
    bool lit(const LampProbe& lamp) const;
};

// `read_dials`: find each needle's printed scale, with this tolerance (degrees); none: skip it.
std::vector<GaugeProbe> probe_panel(Panel& panel, std::optional<double> read_dials = kDefaultMarkTolerance);
// One gauge under the name its columns take (probe_panel adds the "#2" of a shared name).
GaugeProbe probe_gauge(GaugeModule& module, std::string gauge_name,
                       std::optional<double> read_dials = kDefaultMarkTolerance);

}  // namespace qel::host

#endif
