// tolerance.h - how far a needle may stand from a mark, or a reading from the value given,
// before it counts: in degrees of the needle's turn (1deg), in divisions of the dial's
// printed scale (0.5div), or in a unit of the dial's quantity (2psi, 1degC).
// A tolerance only decides what is flagged; what a dial reads never depends on it.
// The unit is a name only here; converting it into a dial's unit is the play layer's
// (host/play/apart_tolerance.h), which knows the units.
#ifndef QEL_HOST_CHECK_TOLERANCE_H
#define QEL_HOST_CHECK_TOLERANCE_H

#include <string>

namespace qel::host {

struct Tolerance {
    enum class Per { degree, division, unit };
    double amount = 0;
    Per per = Per::degree;
    std::string unit;  // Per::unit: the unit as the units table names it ("psi")

    static Tolerance degrees(double amount) { return {amount, Per::degree, {}}; }
    static Tolerance divisions(double amount) { return {amount, Per::division, {}}; }
    // As the command line takes it: "1deg", "0.5div", "2psi".
    std::string text() const;
    // In words: "1 degree", "half a division", "2 psi".
    std::string words() const;
};

// A reading is apart when a pilot would read another value: half the smallest division.
inline Tolerance default_apart_tolerance() { return Tolerance::divisions(0.5); }

}  // namespace qel::host

#endif
