// lamp.h - what the two warning lights share: the lamp icon over the painted lens, the
// zero test of their enabling tokens, and putting the lamp out or lighting it.
#ifndef QEL_LIGHTS_LAMP_H
#define QEL_LIGHTS_LAMP_H

#include "frame/elements.h"
#include "lights/lens_geometry.h"

namespace qel {

// The lit lens picture laid exactly over the unlit lens of the background, (7, 10) to (54, 57):
// the icon stands where the painter puts the lens.
constexpr ELEMENT_ICON lamp_icon(FAILURE_RECORD* failures) {
    return ELEMENT_ICON{
        .header = element_header(ELEMENT_KIND_ICON, BITMAP_FIRST_OVERLAY,
                                 {lights::lens_origin_x, lights::lens_origin_y}, {0, 0}, nullptr,
                                 failures, DRAW_FLAG_BIT14 | DRAW_FLAG_BIT1 | DRAW_FLAG_BIT0),
        .source = token_variable(0),
        .value_callback = nullptr,
        .host_fields_a = {},
        .icon_setting = 1,
        .host_fields_b = {},
    };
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
