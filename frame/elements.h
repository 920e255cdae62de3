// elements.h - builders for the element records, so each module's records file reads as
// the table of values that makes its gauge. Everything is constexpr: the records are
// constant-initialised data, and no code runs to set them up.
#ifndef QEL_FRAME_ELEMENTS_H
#define QEL_FRAME_ELEMENTS_H

#include "frame/frame.h"

namespace qel {

enum : uint32_t {
    BITMAP_BACKGROUND = 0x1000,
    BITMAP_FIRST_OVERLAY = 0x2000,
    BITMAP_SECOND_OVERLAY = 0x2003,
};

// Degrees a needle may turn in one update, on every needle of the set.
inline constexpr uint32_t NEEDLE_RATE_LIMIT = 6;

// The one failure list of the system: while host failure 20 is active, action 2.
#define QEL_FAILURE_LIST {{20, 2}, {0, 0}}

// The host fills in the rest of the variable when it looks the token up.
constexpr MODULE_VAR token_variable(uint32_t token) {
    return MODULE_VAR{.token = token, .host_ref = nullptr, .value_type = 0, .value = 0.0, .previous_value = 0};
}

// Previous position, previous element and the flags after draw_flags are the host's: zero.
constexpr ELEMENT_HEADER element_header(uint32_t kind, uint32_t bitmap_id, PIXPOINT position,
                                        PIXPOINT anchor, ELEMENT_HEADER** children,
                                        FAILURE_RECORD* failures, uint32_t draw_flags) {
    return ELEMENT_HEADER{
        .kind = kind,
        .bitmap_id = bitmap_id,
        .position = position,
        .previous_position = {0, 0},
        .anchor = anchor,
        .gauge = &gauge_header,
        .previous_element = nullptr,
        .children = children,
        .failures = failures,
        .draw_flags = draw_flags,
        .special_flags = 0,
        .reserved = 0,
    };
}

constexpr ELEMENT_STATIC_IMAGE background_image(ELEMENT_HEADER** children, uint32_t draw_flags) {
    return ELEMENT_STATIC_IMAGE{
        .header = element_header(ELEMENT_KIND_STATIC_IMAGE, BITMAP_BACKGROUND, {0, 0}, {0, 0},
                                 children, nullptr, draw_flags),
        .host_fields = {},
    };
}

struct NeedleValues {
    uint32_t bitmap_id;
    PIXPOINT position;
    PIXPOINT anchor;
    FAILURE_RECORD* failures;
    uint32_t token;
    ValueCallback* value_callback;
    PIXPOINT reference_point;
    NONLINEARITY* curve;
    uint32_t curve_rows;
};

constexpr ELEMENT_NEEDLE needle(const NeedleValues& v) {
    return ELEMENT_NEEDLE{
        .header = element_header(ELEMENT_KIND_NEEDLE, v.bitmap_id, v.position, v.anchor, nullptr,
                                 v.failures, DRAW_FLAG_BIT14 | DRAW_FLAG_BIT1 | DRAW_FLAG_BIT0),
        .source = token_variable(v.token),
        .value_callback = v.value_callback,
        .host_fields_a = {},
        .reference_point = v.reference_point,
        .curve = v.curve,
        .curve_rows = v.curve_rows,
        .rate_limit = NEEDLE_RATE_LIMIT,
        .host_fields_b = {},
    };
}

constexpr NONLINEARITY row(int32_t x, int32_t y, double value) {
    return NONLINEARITY{.point = {x, y}, .value = value, .degrees = 0.0};
}

template <unsigned N> constexpr uint32_t rows_of(const NONLINEARITY (&)[N]) { return N; }

}  // namespace qel

#endif
