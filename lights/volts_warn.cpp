// volts_warn.cpp - Qel_Volts_Warn: the amber lamp above VOLTS LOW, lit while the voltage
// is below 22 volts and token 364 is non-zero.
#include "lights/lamp.h"

namespace qel {

void QEL_STDCALL volts_warn_update();

// Token variables, in this order.
constinit MODULE_VAR enable_token = token_variable(364);
constinit MODULE_VAR voltage = token_variable(753);

constinit FAILURE_RECORD lamp_failures[] = QEL_FAILURE_LIST;
constinit ELEMENT_ICON lamp = lamp_icon(lamp_failures);
constinit ELEMENT_HEADER* background_children[] = {&lamp.header, nullptr};
constinit ELEMENT_STATIC_IMAGE background =
    background_image(background_children, DRAW_FLAG_BIT14 | DRAW_FLAG_BIT0);

constinit ELEMENT_HEADER* gauge_root = &background.header;
constinit GAUGEHDR gauge_header = make_gauge_header("Qel_Volts_Warn", volts_warn_update, 20);

void QEL_STDCALL volts_warn_update() {
    lookup(enable_token);
    lookup(voltage);
    const double volts = voltage.value;
    const double enable = enable_token.value;
    // A NaN voltage fails the test and counts as low.
    set_lamp(lamp, !(volts >= 22.0) && is_nonzero(enable));
}

}  // namespace qel
