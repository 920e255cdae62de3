// value_conversions.cpp - the three unit conversions. Every step is one binary64
// operation in the order written (the two subtractions are not merged, and the division
// by 9 comes before the multiplication by 5), under the exact x87 setting of the frame.
#include "engine_gauge/value_conversions.h"
#include "frame/x87_binary64.h"

namespace qel {

namespace {

// The upper test is strict, so the bound itself passes as computed. The lower test also
// catches NaN; a computed -0.0 passes through. One copy shared by the three callbacks
// keeps the module's code within one file-alignment unit.
__attribute__((noinline)) double clamp_to_scale(double x, double upper) {
    if (x > upper) return upper;
    if (!(x >= 0.0)) return 0.0;
    return x;
}

}  // namespace

double QEL_STDCALL oil_temp_celsius(MODULE_VAR* source) {
    double x = source->value;
    const uint16_t host_word = x87_enter_binary64(x);
    x = x - 459.67;  // Rankine to Fahrenheit
    x = x - 32.0;
    x = x / 9.0;
    x = x * 5.0;
    return x87_leave_binary64(clamp_to_scale(x, 100.0), host_word);
}

double QEL_STDCALL oil_press_psi(MODULE_VAR* source) {
    double x = source->value;
    const uint16_t host_word = x87_enter_binary64(x);
    x = x / 144.0;  // per square foot to per square inch
    return x87_leave_binary64(clamp_to_scale(x, 100.0), host_word);
}

// 7 psi, not the scale's 10, is the most this needle shows: it stops on the upper red mark.
double QEL_STDCALL fuel_press_psi(MODULE_VAR* source) {
    double x = source->value;
    const uint16_t host_word = x87_enter_binary64(x);
    x = x / 144.0;
    return x87_leave_binary64(clamp_to_scale(x, 7.0), host_word);
}

}  // namespace qel
