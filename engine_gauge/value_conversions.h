// value_conversions.h - the engine gauge's value callbacks: host units in, scale units out,
// clamped to what each needle may show.
#ifndef QEL_ENGINE_GAUGE_VALUE_CONVERSIONS_H
#define QEL_ENGINE_GAUGE_VALUE_CONVERSIONS_H

#include "frame/gauge_abi.h"

namespace qel {

double QEL_STDCALL oil_temp_celsius(MODULE_VAR* source);  // degrees Rankine -> Celsius, 0..100
double QEL_STDCALL oil_press_psi(MODULE_VAR* source);     // psf -> psi, 0..100
double QEL_STDCALL fuel_press_psi(MODULE_VAR* source);    // psf -> psi, 0..7

}  // namespace qel

#endif
