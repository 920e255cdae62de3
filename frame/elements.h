// elements.h - builders for the element records, so each module's records file reads as
// the table of values that makes its gauge. Everything is constexpr: the records are
// constant-initialised data, and no code runs to set them up.
#ifndef QEL_FRAME_ELEMENTS_H
#define QEL_FRAME_ELEMENTS_H

#include "frame.h"

namespace qel {

enum : uint32_t {
    BITMAP_BACKGROUND = 0x1000,
    BITMAP_FIRST_OVERLAY = 0x2000,
    BITMAP_SECOND_OVERLAY = 0x2003,
};

// The one failure list of the system: while host failure 20 is active, action 2.
#define QEL_FAILURE_LIST {{20, 2}, {0, 0}}

constexpr MODULE_VAR token_variable(uint32_t token) { return MODULE_VAR{token, nullptr, 0, 0.0, 0}; }

constexpr ELEMENT_HEADER element_header(uint32_t kind, uint32_t bitmap_id, PIXPOINT position,
                                        PIXPOINT anchor, ELEMENT_HEADER** children,
                                        FAILURE_RECORD* failures, uint32_t draw_flags) {
    return ELEMENT_HEADER{kind, bitmap_id, position, {0, 0}, anchor, &gauge_header, nullptr,
                          children, failures, draw_flags, 0, 0};
}

constexpr ELEMENT_STATIC_IMAGE background_image(ELEMENT_HEADER** children, uint32_t draw_flags) {
    return ELEMENT_STATIC_IMAGE{
        element_header(ELEMENT_KIND_STATIC_IMAGE, BITMAP_BACKGROUND, {0, 0}, {0, 0}, children,
                       nullptr, draw_flags),
        {}};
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
        element_header(ELEMENT_KIND_NEEDLE, v.bitmap_id, v.position, v.anchor, nullptr, v.failures,
                       0x4003),
        token_variable(v.token), v.value_callback, {}, v.reference_point, v.curve, v.curve_rows,
        6, {}};
}

constexpr NONLINEARITY row(int32_t x, int32_t y, double value) { return NONLINEARITY{{x, y}, value, 0.0}; }

template <unsigned N> constexpr uint32_t rows_of(const NONLINEARITY (&)[N]) { return N; }

}  // namespace qel

#endif
