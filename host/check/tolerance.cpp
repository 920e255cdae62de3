#include "host/check/tolerance.h"

#include "host/base/number_text.h"

namespace qel::host {

std::string Tolerance::text() const {
    const std::string n = number_text(amount);
    switch (per) {
        case Per::degree: return n + "deg";
        case Per::division: return n + "div";
        case Per::unit: return n + unit;
    }
    return n;
}

std::string Tolerance::words() const {
    const std::string n = number_text(amount);
    switch (per) {
        case Per::degree: return n + (amount == 1 ? " degree" : " degrees");
        case Per::division: return amount == 0.5 ? "half a division" : n + (amount == 1 ? " division" : " divisions");
        case Per::unit: return n + " " + unit;
    }
    return n;
}

}  // namespace qel::host
