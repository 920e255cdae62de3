// x87_binary64.h - exact binary64 arithmetic on the x87 unit, whatever the host left in
// its control word.
//
// The host's process may run the x87 unit at single or extended precision, or in any
// rounding mode (3D drivers commonly set single precision). A routine whose results must
// be the binary64 results of its steps switches to 53-bit precision and round-to-nearest
// on entry and puts the host's control word back before it returns. The Pentium baseline
// has no SSE2, so this is the only way to get exact doubles.
//
// The value passes through each asm statement in ST0, so the compiler cannot move the
// arithmetic across the control-word switches.
#ifndef QEL_FRAME_X87_BINARY64_H
#define QEL_FRAME_X87_BINARY64_H

#include <stdint.h>

namespace qel {

enum : uint16_t {
    X87_PRECISION_AND_ROUNDING = 0x0F00,  // precision control bits 8-9, rounding bits 10-11
    X87_DOUBLE_PRECISION_NEAREST = 0x0200,
};

// Switches to binary64 arithmetic with `value` in ST0; returns the host's control word.
inline uint16_t x87_enter_binary64(double& value) {
    uint16_t host_word;
    asm volatile("fnstcw %0" : "=m"(host_word));
    const uint16_t exact_word =
        static_cast<uint16_t>((host_word & ~X87_PRECISION_AND_ROUNDING) | X87_DOUBLE_PRECISION_NEAREST);
    asm volatile("fldcw %1" : "+t"(value) : "m"(exact_word));
    return host_word;
}

// Puts the host's control word back, with the result in ST0.
inline double x87_leave_binary64(double result, uint16_t host_word) {
    asm volatile("fldcw %1" : "+t"(result) : "m"(host_word));
    return result;
}

}  // namespace qel

#endif
