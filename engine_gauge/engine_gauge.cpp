// engine_gauge.cpp - Qel_Oil: one dial, three needles (oil temperature, oil pressure,
// fuel pressure, in that children order), each driven through its value callback.
#include "engine_gauge/value_conversions.h"
#include "frame/elements.h"

namespace qel {

constinit NONLINEARITY oil_temperature_table[] = {
    row(28, 150, 0.0),   row(54, 76, 20.0),   row(111, 33, 40.0),  row(186, 33, 60.0),
    row(248, 74, 80.0),  row(268, 110, 90.0), row(275, 150, 100.0),
};

// Row 3 aims at the 60 mark: 50 psi reads on the 60 mark.
constinit NONLINEARITY oil_pressure_table[] = {
    row(128, 270, 0.0), row(79, 252, 25.0),  row(62, 180, 50.0),
    row(79, 152, 75.0), row(107, 143, 90.0), row(128, 133, 100.0),
};

// Stored from 10 down to 0, with no rows for 8 and 9.
constinit NONLINEARITY fuel_pressure_table[] = {
    row(173, 140, 10.0), row(225, 162, 7.0), row(236, 180, 6.0),
    row(241, 201, 5.0),  row(236, 221, 4.0), row(229, 240, 3.0),
    row(216, 256, 2.0),  row(196, 265, 1.0), row(173, 270, 0.0),
};

// One failure list, shared by the three needles.
constinit FAILURE_RECORD needle_failures[] = QEL_FAILURE_LIST;

constinit ELEMENT_NEEDLE oil_temperature_needle = needle({
    .bitmap_id = BITMAP_FIRST_OVERLAY,
    .position = {151, 151},
    .anchor = {1, 5},
    .failures = needle_failures,
    .token = 416,
    .value_callback = oil_temp_celsius,
    .reference_point = {109, 5},
    .curve = oil_temperature_table,
    .curve_rows = rows_of(oil_temperature_table),
});

constinit ELEMENT_NEEDLE oil_pressure_needle = needle({
    .bitmap_id = BITMAP_SECOND_OVERLAY,
    .position = {128, 205},
    .anchor = {4, 3},
    .failures = needle_failures,
    .token = 418,
    .value_callback = oil_press_psi,
    .reference_point = {61, 3},
    .curve = oil_pressure_table,
    .curve_rows = rows_of(oil_pressure_table),
});

constinit ELEMENT_NEEDLE fuel_pressure_needle = needle({
    .bitmap_id = BITMAP_SECOND_OVERLAY,
    .position = {173, 205},
    .anchor = {4, 3},
    .failures = needle_failures,
    .token = 425,
    .value_callback = fuel_press_psi,
    .reference_point = {61, 3},
    .curve = fuel_pressure_table,
    .curve_rows = rows_of(fuel_pressure_table),
});

constinit ELEMENT_HEADER* dial_children[] = {
    &oil_temperature_needle.header, &oil_pressure_needle.header, &fuel_pressure_needle.header, nullptr};
constinit ELEMENT_STATIC_IMAGE dial =
    background_image(dial_children, DRAW_FLAG_BIT14 | DRAW_FLAG_BIT0);

constinit ELEMENT_HEADER* gauge_root = &dial.header;
constinit GAUGEHDR gauge_header = make_gauge_header("Qel_Oil", standard_update, 90);

}  // namespace qel
