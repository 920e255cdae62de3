// panel_probe.h - the one model of what a pilot sees on each gauge of a panel: every view
// (play's frame log, chart, events and summary; serve's state and page) asks it and only
// formats what it answers. Per needle (NeedleView): the value it was given, what its code
// made of it, its target and drawn direction, the reading off the printed dial there
// (check/dial_reading.h: the marks found on the needle's own dial), whether it is beyond
// its scale and whether it reads apart from what it was given; per lamp whether it is lit.
//
// Given: the token's value in the dial's unit, before the gauge's code clamps it; none for
// a token never set (never a converted zero). A needle without a value callback shows the
// token as it is; where a callback converts, the unit it converts to is found once by
// feeding the module the table's middle value in each unit of the token's quantity, so a
// value the callback clamps (fuel pressure above 7 psi) is still given as the log has it.
// A callback whose unit cannot be named gives what it shows. That run, which also notes
// the tokens the code reads, starts from the module's load and leaves the gauge as it was
// (GaugeModule::run_from_load): no copy of the module is loaded.
// Beyond its scale: the value given lies outside the printed scale (NaN does), or the needle
// is drawn past an end mark by more than a degree, and past which end. Apart: what it reads
// differs from the value given by more than its tolerance (apart_tolerance.h: half a
// division unless the command says otherwise). Beyond is a fact about the engine, apart one about the gauge: a
// needle beyond its scale is never apart too. Both are unknown where the dial cannot be
// read, apart also where nothing was given. Each needle's label is the name a pilot knows,
// and the words every view shows for either mark are needle_words.h's.
//
// Names as host/panel/gauge_profile.h gives them (GAUGE.needleN, GAUGE.lamp, "#2" for a
// repeated gauge). A lamp is lit when the last element_list_plot drew its icon, so hidden
// and failed lamps are both dark.
#ifndef QEL_HOST_PLAY_PANEL_PROBE_H
#define QEL_HOST_PLAY_PANEL_PROBE_H

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/check/dial_reading.h"
#include "host/play/apart_tolerance.h"
#include "host/panel/panel_layout.h"
#include "host/feed/units.h"
#include "host/records/needle_calibration.h"

namespace qel::host {

struct NeedleProbe {
    std::string name;        // "qel_rpm.needle1"
    std::string label;       // "Qel_Oil oil pressure, psi": its gauge, quantity and dial unit
    uint32_t element = 0;
    uint32_t token = 0;      // its source token
    Calibration calibration;
    PrintedScale scale;      // what a pilot reads off the dial
    std::string quantity;    // what its token carries ("oil pressure"), "" where unknown
    std::string dial_unit;   // the unit of its table ("psi"), "" where unknown
    const Unit* dial = nullptr;  // that unit, its symbol and quantity; nullptr where unknown
    // host unit = scale * dial value + offset, where a callback converts; none: as shown
    std::optional<Conversion> to_host;
    bool callback = false;
    double table_low = 0, table_high = 0;
    NeedleTolerance tolerance;  // what it is judged apart by
};

struct LampProbe {
    std::string name;        // "Qel_Oil_Warn.lamp"
    uint32_t element = 0;
};

enum class ScaleEnd { below, above };

// A needle now, as every view reports it.
struct NeedleView {
    std::optional<double> given;         // in the dial's unit; none: never set
    std::optional<double> shown;         // what its code made of it; none before its first update
    double target_deg = 0, drawn_deg = 0;
    std::optional<DialReading> reading;  // off the printed dial; none where it cannot be read
    double table_reading = 0;            // the calibration table read backwards at drawn_deg
    // Degrees from where the scale prints the value given (infinite beyond the scale).
    std::optional<double> apart_degrees;
    std::optional<bool> beyond_scale;
    // Beyond its scale, past which end: the one the value given lies past (given_beyond), or
    // else the end mark it is drawn past; none on the scale, and for a nan given (no dial
    // shows nan) unless the needle is drawn past an end too.
    std::optional<ScaleEnd> beyond_end;
    bool given_beyond = false;
    std::optional<bool> apart;           // reading and value given further apart than its tolerance
};

struct GaugeProbe {
    GaugeModule* module = nullptr;
    std::string gauge_name;
    std::vector<NeedleProbe> needles;
    std::vector<LampProbe> lamps;
    // Every token it reads (gauge_profile.h), its code's lookups by a first update included.
    std::set<uint32_t> tokens_read;

    NeedleView view(const NeedleProbe& needle) const;
    bool lit(const LampProbe& lamp) const;
};

// `read_dials`: find each needle's printed scale and its dial's unit; false: skip them.
// `tolerances`: as the command gave them (apart_tolerance.h); none: half a division.
// Where the panel's modules were loaded with start_reading_dials as their on_read, their
// printed scales are found already or being found, and probe_panel waits only for the rest.
std::vector<GaugeProbe> probe_panel(Panel& panel, bool read_dials = true, const std::vector<Tolerance>& tolerances = {});
// The needles with their dial units found and their printed scales left unread: nothing is
// searched in the picture, for a command that needs only the units and the tables' ends.
GaugeProbe probe_gauge_units(GaugeModule& module, std::string gauge_name);
// Starts finding the printed scales of a module from its file alone (its kept marks audit),
// on a thread of its own: a LoadOptions::on_read for a command that will read the dials.
void start_reading_dials(const PeImage& image);
// One gauge under the name its columns take (probe_panel adds the "#2" of a shared name).
GaugeProbe probe_gauge(GaugeModule& module, std::string gauge_name, bool read_dials = true,
                       const std::vector<Tolerance>& tolerances = {});

}  // namespace qel::host

#endif
