// oil_warn.cpp - Qel_Oil_Warn: the red lamp above OIL PRESS. Below 2150 psf it is lit
// while token 364 is non-zero; with token 364 zero, only above 1900 psf and while token
// 363 is non-zero. The two thresholds are not a hysteresis band.
#include "lights/lamp.h"

namespace qel {

void QEL_STDCALL oil_warn_update();

// Token variables, in this order; they are looked up in the opposite order.
constinit MODULE_VAR oil_pressure = token_variable(418);
constinit MODULE_VAR second_enable_token = token_variable(363);
constinit MODULE_VAR enable_token = token_variable(364);

constinit FAILURE_RECORD lamp_failures[] = QEL_FAILURE_LIST;
constinit ELEMENT_ICON lamp = lamp_icon(lamp_failures);
constinit ELEMENT_HEADER* background_children[] = {&lamp.header, nullptr};
constinit ELEMENT_STATIC_IMAGE background =
    background_image(background_children, DRAW_FLAG_BIT14 | DRAW_FLAG_BIT1 | DRAW_FLAG_BIT0);

constinit ELEMENT_HEADER* gauge_root = &background.header;
constinit GAUGEHDR gauge_header = make_gauge_header("Qel_Oil_Warn", oil_warn_update, 20);

void QEL_STDCALL oil_warn_update() {
    lookup(enable_token);
    lookup(second_enable_token);
    lookup(oil_pressure);
    const double psf = oil_pressure.value;
    bool lit;
    if (psf >= 2150.0)
        lit = false;
    else if (is_nonzero(enable_token.value))
        lit = true;  // a NaN pressure passes the test above
    else
        lit = psf > 1900.0 && is_nonzero(second_enable_token.value);  // a NaN pressure fails here
    set_lamp(lamp, lit);
}

}  // namespace qel
