// lamp.h - what the two warning lights share: the lamp icon over the painted lens, the
// zero test of their enabling tokens, and putting the lamp out or lighting it.
#ifndef QEL_LIGHTS_LAMP_H
#define QEL_LIGHTS_LAMP_H

#include "elements.h"

namespace qel {

// The lit lens picture laid exactly over the unlit lens of the background, (7, 10) to (54, 57).
constexpr ELEMENT_ICON lamp_icon(FAILURE_RECORD* failures) {
    return ELEMENT_ICON{
        element_header(ELEMENT_KIND_ICON, BITMAP_FIRST_OVERLAY, {7, 10}, {0, 0}, nullptr, failures,
                       0x4003),
        token_variable(0), nullptr, {}, 1, {}};
}

// A token read only as zero or non-zero: 0.0, -0.0 and NaN count as zero.
inline bool is_nonzero(double value) { return value < 0.0 || value > 0.0; }

inline void lookup(MODULE_VAR& variable) {
    panels_service<LookupVarService>(PANELS_lookup_var)(&variable);
}

// One read-modify-write of the icon's draw_flags; only DRAW_HIDDEN changes.
inline void set_lamp(ELEMENT_ICON& icon, bool lit) {
    if (lit)
        icon.header.draw_flags &= ~DRAW_HIDDEN;
    else
        icon.header.draw_flags |= DRAW_HIDDEN;
}

}  // namespace qel

#endif
