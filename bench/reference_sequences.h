// reference_sequences.h - the smallest hand-written i586 sequences that do each routine's
// job, as instruction counts per path. The listings are the reference; only their counts
// are compared with what the emulator counts for the built routine. A count is the number
// of instructions executed on the path, the `call` and `ret` included and the host's
// service itself excluded (services run in the host, not in the guest).
//
// Constants (22.0, 144.0, the control word ...) sit in the module's data; [IT+4] is
// ImportTable[0].service_table, the PANELS pointer, which a service may clobber in EAX and
// which must be read afresh on every call anyway.
#ifndef QEL_BENCH_REFERENCE_SEQUENCES_H
#define QEL_BENCH_REFERENCE_SEQUENCES_H

#include <cstdint>

namespace qel::bench::reference {

// DllMain(hinst, reason, reserved):   mov eax, 1 / ret 12
inline constexpr uint64_t kDllMain = 2;
// module_init, module_deinit:          ret
inline constexpr uint64_t kModuleInitDeinit = 1;
// query: the root through the gauge header's element_list
//   mov eax, [gauge_header+8] / push dword [eax] / mov eax, [IT+4] / call [eax+4*24] / ret
inline constexpr uint64_t kQuery = 5;
// initialize, update, draw, kill:
//   push dword [gauge_root] / mov eax, [IT+4] / call [eax+4*position] / ret
inline constexpr uint64_t kRootOnly = 4;
// install(argument), generate(phase): the argument passed on unchanged
//   push dword [esp+4] / push dword [gauge_root] / mov eax, [IT+4] / call [eax+4*position] / ret 4
inline constexpr uint64_t kRootAndArgument = 5;

// volts_warn_update (V = token 753, S = token 364):
//    1 push enable_token          ; lookup_var(token 364)
//    2 mov eax, [IT+4]
//    3 call [eax+4*40]
//    4 push voltage               ; lookup_var(token 753)
//    5 mov eax, [IT+4]
//    6 call [eax+4*40]
//    7 fld qword [voltage.value]
//    8 fcomp qword [c_22]
//    9 fnstsw ax
//   10 sahf
//   11 jae out                    ; V >= 22 (a NaN sets CF and falls through: low)
//   12 fldz
//   13 fcomp qword [enable_token.value]
//   14 fnstsw ax
//   15 sahf
//   16 je out                     ; S is 0.0, -0.0 or NaN (unordered sets ZF)
//   17 and dword [lamp.draw_flags], 0xBFFFFFFF
//   18 ret
//   out:
//   19 or dword [lamp.draw_flags], 0x40000000
//   20 ret
struct VoltsWarnPaths {
    static constexpr uint64_t lit = 18;             // 1-18
    static constexpr uint64_t dark_high_volts = 13;  // 1-11, 19-20
    static constexpr uint64_t dark_disabled = 18;    // 1-16, 19-20
};

// oil_warn_update (P = token 418, A = token 364, B = token 363):
//    1-9  three lookups as above: 364, 363, 418
//   10 fld qword [oil_pressure.value]
//   11 fcomp qword [c_2150]
//   12 fnstsw ax
//   13 sahf
//   14 jae out                    ; P >= 2150
//   15 fldz
//   16 fcomp qword [enable_token.value]
//   17 fnstsw ax
//   18 sahf
//   19 jne lit                    ; A non-zero (ordered and unequal)
//   20 fld qword [oil_pressure.value]
//   21 fcomp qword [c_1900]
//   22 fnstsw ax
//   23 sahf
//   24 jbe out                    ; P <= 1900 or NaN
//   25 fldz
//   26 fcomp qword [second_enable_token.value]
//   27 fnstsw ax
//   28 sahf
//   29 je out                     ; B zero or NaN
//   lit:
//   30 and dword [lamp.draw_flags], 0xBFFFFFFF
//   31 ret
//   out:
//   32 or dword [lamp.draw_flags], 0x40000000
//   33 ret
struct OilWarnPaths {
    static constexpr uint64_t dark_high_pressure = 16;  // 1-14, 32-33
    static constexpr uint64_t lit_enabled = 21;          // 1-19, 30-31
    static constexpr uint64_t lit_band = 31;             // 1-31
    static constexpr uint64_t dark_low_pressure = 26;    // 1-24, 32-33
    static constexpr uint64_t dark_band_disabled = 31;   // 1-29, 32-33
};

// Value callbacks, exact binary64 under any host control word:
//    1 push ecx                   ; room for the host's control word
//    2 fnstcw [esp]
//    3 fldcw [cw_binary64]        ; 0x027F: 53-bit significand, round to nearest
//    4 mov eax, [esp+8]           ; the MODULE_VAR
//    5 fld qword [eax+12]         ; value
//    6 fdiv qword [c_144]         ; oil_temp_celsius instead: fsub [c_459_67] / fsub [c_32]
//                                 ;   / fdiv [c_9] / fmul [c_5], three more
//    7 fcom qword [c_upper]
//    8 fnstsw ax
//    9 sahf
//   10 ja high                    ; x > upper (a NaN sets CF and falls through)
//   11 ftst
//   12 fnstsw ax
//   13 sahf
//   14 jae done                   ; x >= 0, -0.0 included
//   15 fstp st(0)                 ; below 0 or NaN: 0
//   16 fldz
//   done:
//   17 fldcw [esp]
//   18 pop ecx
//   19 ret 4
//   high:
//   20 fstp st(0)
//   21 fld qword [c_upper]
//   22 fldcw [esp]
//   23 pop ecx
//   24 ret 4
struct ValueCallbackPaths {
    uint64_t in_range;  // 1-14, 17-19
    uint64_t high;      // 1-10, 20-24
    uint64_t low;       // 1-19 (below 0 and NaN alike)
};
inline constexpr ValueCallbackPaths kDivideAndClamp{17, 15, 19};
inline constexpr ValueCallbackPaths kRankineToCelsius{20, 18, 22};

}  // namespace qel::bench::reference

#endif
