// gauge_set.h - the four modules the figures are taken from, in panel order.
#ifndef QEL_BENCH_GAUGE_SET_H
#define QEL_BENCH_GAUGE_SET_H

#include <string>

namespace qel::bench {

inline constexpr const char* kGaugeNames[] = {"Qel_Volts_Warn", "Qel_Oil_Warn", "Qel_RPM", "Qel_Oil"};
inline constexpr const char* kLightNames[] = {"Qel_Volts_Warn", "Qel_Oil_Warn"};
inline constexpr const char* kEngineGaugeName = "Qel_Oil";

inline std::string module_path(const std::string& module_dir, const std::string& name) {
    return module_dir + "/" + name + ".gau";
}

}  // namespace qel::bench

#endif
