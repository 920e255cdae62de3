// peak_memory.h - the peak resident memory of a command, from the kernel's account of the
// child, measured through the small peak-memory launcher (peak_memory_main.cpp): a child
// started straight from the figures program would report the program's own size when
// that is the larger.
#ifndef QEL_BENCH_PEAK_MEMORY_H
#define QEL_BENCH_PEAK_MEMORY_H

#include <string>
#include <vector>

namespace qel::bench {

// In MiB; throws std::runtime_error when the command cannot start or fails. With
// `standard_input`, the command reads that file as its standard input.
double peak_memory_mib(const std::vector<std::string>& command, const std::string& standard_input = "");

}  // namespace qel::bench

#endif
