// tachometer.cpp - Qel_RPM: one needle driven straight by the engine-speed token through
// the eight-row engine-speed table, in revolutions per minute. No code of its own.
#include "frame/elements.h"

namespace qel {

// Each point lies at the outer end of a printed mark; row 2 aims at the 400 mark, so
// 500 rpm reads on the 400 mark.
constinit NONLINEARITY engine_speed_table[] = {
    row(52, 218, 0.0),    row(35, 175, 500.0),  row(45, 93, 1000.0),  row(109, 40, 1500.0),
    row(188, 36, 2000.0), row(230, 60, 2300.0), row(252, 85, 2500.0), row(270, 156, 3000.0),
};

constinit ELEMENT_NEEDLE engine_speed_needle = needle({
    .bitmap_id = BITMAP_FIRST_OVERLAY,
    .position = {150, 150},
    .anchor = {16, 5},
    .failures = nullptr,
    .token = 390,
    .value_callback = nullptr,
    .reference_point = {129, 5},
    .curve = engine_speed_table,
    .curve_rows = rows_of(engine_speed_table),
});

constinit ELEMENT_HEADER* dial_children[] = {&engine_speed_needle.header, nullptr};
constinit ELEMENT_STATIC_IMAGE dial =
    background_image(dial_children, DRAW_FLAG_BIT14 | DRAW_FLAG_BIT0);

constinit ELEMENT_HEADER* gauge_root = &dial.header;
constinit GAUGEHDR gauge_header = make_gauge_header("qel_rpm", standard_update, 300);

}  // namespace qel
