// faulty_gauge.cpp - a one-needle gauge that breaks exactly one rule of the host contract,
// chosen at build time, so the tests can see `gauge-host check` name that rule.
//   QEL_FAULT_STACK          the generate routine returns without removing its argument
//   QEL_FAULT_WRITE          the update routine writes into the needle's record
//   QEL_FAULT_ENDLESS        the update routine never returns
//   QEL_FAULT_CONTROL_WORD   the value callback leaves single precision set
//   QEL_FAULT_CMOV           the value callback holds an instruction the Pentium lacks
//   QEL_FAULT_TABLE          the calibration values turn back and repeat
// Everything else is the tachometer's shape, with its pictures.
#include "frame/elements.h"

namespace qel {

double QEL_STDCALL shown_value(MODULE_VAR* source);
void QEL_STDCALL faulty_update();

#if defined(QEL_FAULT_TABLE)
constinit NONLINEARITY table[] = {row(52, 218, 0.0), row(35, 175, 500.0), row(45, 93, 400.0), row(109, 40, 400.0)};
#else
constinit NONLINEARITY table[] = {row(52, 218, 0.0), row(35, 175, 500.0), row(45, 93, 1000.0), row(270, 156, 3000.0)};
#endif

constinit ELEMENT_NEEDLE the_needle = needle({
    .bitmap_id = BITMAP_FIRST_OVERLAY,
    .position = {150, 150},
    .anchor = {16, 5},
    .failures = nullptr,
    .token = 390,
    .value_callback = shown_value,
    .reference_point = {129, 5},
    .curve = table,
    .curve_rows = rows_of(table),
});

constinit ELEMENT_HEADER* dial_children[] = {&the_needle.header, nullptr};
constinit ELEMENT_STATIC_IMAGE dial =
    background_image(dial_children, DRAW_FLAG_BIT14 | DRAW_FLAG_BIT0);
constinit ELEMENT_HEADER* gauge_root = &dial.header;

#if defined(QEL_FAULT_STACK)
// A plain `ret`: the caller's phase argument stays on the stack.
asm(".text\n.globl _generate_leaving_argument\n_generate_leaving_argument:\n\tret\n");
extern "C" void QEL_STDCALL generate_leaving_argument(uint32_t) asm("_generate_leaving_argument");
#define QEL_GENERATE generate_leaving_argument
#else
#define QEL_GENERATE standard_generate
#endif

constinit GAUGEHDR gauge_header = {
    GAUGE_HEADER_VERSION, "faulty", &gauge_root,
    standard_query, standard_install, standard_initialize, faulty_update,
    QEL_GENERATE, standard_draw, standard_kill,
    nullptr, 300, {}};

void QEL_STDCALL faulty_update() {
#if defined(QEL_FAULT_ENDLESS)
    for (;;) asm volatile("");
#endif
    panels_service<ElementService>(PANELS_element_list_update)(gauge_root);
#if defined(QEL_FAULT_WRITE)
    *reinterpret_cast<volatile uint32_t*>(&the_needle.rate_limit) = 90;
#endif
}

double QEL_STDCALL shown_value(MODULE_VAR* source) {
    double value = source->value;
#if defined(QEL_FAULT_CONTROL_WORD)
    const uint16_t single_precision = 0x007f;
    asm volatile("fldcw %0" : : "m"(single_precision));
#endif
#if defined(QEL_FAULT_CMOV)
    int flag = value > 1.0e9;
    asm volatile("testl %0, %0\n\tcmovnel %0, %0" : "+r"(flag));
    if (flag) value = 0.0;
#endif
    return value;
}

}  // namespace qel
