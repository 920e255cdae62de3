// apart_tolerance.h - the tolerance each needle is judged by, and whether what it reads is
// apart from the value it was given.
//
// A command may take several tolerances (--tolerance 2psi --tolerance 1degC): a needle takes
// the one in a unit of its dial's quantity, else the one in degrees or divisions, else half
// a division (check/tolerance.h). Divisions and units become an amount in the dial's unit:
// half a division of a scale marked every 5 psi is 2.5 psi, 2 degF on a dial in degC 1.11.
// Apart, in degrees: the needle stands more than that from where its scale prints the value
// given; otherwise the reading and the value given differ by more than the amount. A dial
// that cannot be read is never apart; a value beyond the scale is the model's to set aside
// (panel_probe.h: beyond, not apart).
#ifndef QEL_HOST_PLAY_APART_TOLERANCE_H
#define QEL_HOST_PLAY_APART_TOLERANCE_H

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/check/dial_reading.h"
#include "host/check/tolerance.h"
#include "host/feed/units.h"

namespace qel::host {

struct NeedleTolerance {
    Tolerance tolerance = default_apart_tolerance();  // the one it is judged by
    std::optional<double> amount;  // in the dial's unit, for divisions and units (none: no reading)
    std::string unit;              // the dial's unit, as the amount is
    std::string symbol;            // that unit as the dial writes it ("°C")
    // How a view says it: "2.5 psi (half a division)", "1 degree", "2 psi".
    std::string words() const;
};

// Throws std::invalid_argument for two in degrees or divisions, or two of one quantity, or
// a unit this host does not know.
void check_tolerances(const std::vector<Tolerance>& given);
// The command's tolerances, each with the unit it is in (none: degrees or divisions), the
// units found once for every needle they judge.
struct GivenTolerances {
    explicit GivenTolerances(const std::vector<Tolerance>& given);
    std::vector<std::pair<Tolerance, const Unit*>> tolerances;
};
// For a needle whose dial prints `scale` in `dial` (nullptr where unknown).
NeedleTolerance tolerance_for(const GivenTolerances& given, const PrintedScale& scale, const Unit* dial);
// `apart_degrees`: from where the scale prints the value given (infinite beyond it), none
// where the dial cannot be read.
bool reads_apart(const NeedleTolerance& tolerance, double given, double reading, std::optional<double> apart_degrees);

}  // namespace qel::host

#endif
