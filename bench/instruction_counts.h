// instruction_counts.h - guest instructions per call of every routine a module gives the
// host, counted by the emulator, beside the hand-written reference and the target.
#ifndef QEL_BENCH_INSTRUCTION_COUNTS_H
#define QEL_BENCH_INSTRUCTION_COUNTS_H

#include <string>

#include "bench/table.h"

namespace qel::bench {

inline constexpr uint64_t kLifecycleRoutineLimit = 10;
inline constexpr uint64_t kLightUpdateLimit = 40;
inline constexpr uint64_t kValueCallbackLimit = 40;

// One row per routine, one column per module. A needle gauge's update is counted
// without the value callbacks the host runs from inside element_list_update.
Table lifecycle_instruction_table(const std::string& module_dir);
// Every decision path of the two lights' own update routines.
Table light_update_instruction_table(const std::string& module_dir);
// The engine gauge's three callbacks: in range, clamped high, clamped low, NaN.
Table value_callback_instruction_table(const std::string& module_dir);

}  // namespace qel::bench

#endif
