#include "host/play/apart_tolerance.h"

#include <cmath>

#include "host/base/number_text.h"
#include "host/feed/units.h"

namespace qel::host {
namespace {

const Unit* unit_of(const Tolerance& t) { return t.per == Tolerance::Per::unit ? find_unit(t.unit) : nullptr; }

// Three significant digits: a tolerance is a rough figure, 1.11 degC, not 1.1111111.
std::string rough(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", v);
    return text;
}

}  // namespace

std::string NeedleTolerance::words() const {
    if (tolerance.per != Tolerance::Per::division || !amount) return tolerance.words();
    return rough(*amount) + (symbol.empty() ? "" : " " + symbol) + " (" + tolerance.words() + ")";
}

void check_tolerances(const std::vector<Tolerance>& given) {
    std::vector<std::string> seen;
    for (const Tolerance& t : given) {
        const Unit* unit = unit_of(t);
        if (t.per == Tolerance::Per::unit && !unit)
            throw std::invalid_argument("'" + t.unit + "' is no unit this host knows (" + unit_names() + ")");
        const std::string kind = unit ? std::string(quantity_name(unit->quantity)) : "degrees or divisions";
        for (const std::string& s : seen)
            if (s == kind) throw std::invalid_argument("a second tolerance in " + kind + ", " + t.text() + ": give one");
        seen.push_back(kind);
    }
}

GivenTolerances::GivenTolerances(const std::vector<Tolerance>& given) {
    for (const Tolerance& t : given) tolerances.emplace_back(t, unit_of(t));
}

NeedleTolerance tolerance_for(const GivenTolerances& given, const PrintedScale& scale, const Unit* dial) {
    NeedleTolerance chosen;
    if (dial) chosen.unit = std::string(dial->name), chosen.symbol = std::string(dial->symbol);
    const Tolerance* general = nullptr;
    for (const auto& [t, unit] : given.tolerances) {
        if (!unit) {
            general = &t;
        } else if (dial && unit->quantity == dial->quantity) {
            chosen.tolerance = t;
            // A difference: only the scale of each unit counts, never its offset.
            chosen.amount = t.amount * unit->scale / dial->scale;
            return chosen;
        }
    }
    if (general) chosen.tolerance = *general;
    if (chosen.tolerance.per == Tolerance::Per::division && scale.readable())
        chosen.amount = chosen.tolerance.amount * scale.division();
    return chosen;
}

bool reads_apart(const NeedleTolerance& tolerance, double given, double reading, std::optional<double> apart_degrees) {
    if (!apart_degrees) return false;
    if (std::isinf(*apart_degrees)) return true;
    if (tolerance.tolerance.per == Tolerance::Per::degree) return *apart_degrees > tolerance.tolerance.amount;
    return tolerance.amount && std::fabs(reading - given) > *tolerance.amount;
}

}  // namespace qel::host
