// module_size.h - each .gau file's size beside its resource payload (bitmaps plus version
// block, summed from the resource directory's data entries). The difference is what the
// frame, the records, the code and the PE headers cost.
#ifndef QEL_BENCH_MODULE_SIZE_H
#define QEL_BENCH_MODULE_SIZE_H

#include <string>

#include "bench/table.h"

namespace qel::bench {

inline constexpr uint64_t kModuleOverheadLimit = 4096;

Table module_size_table(const std::string& module_dir);

}  // namespace qel::bench

#endif
