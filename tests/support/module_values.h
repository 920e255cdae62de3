// module_values.h - what each of the four modules must hold, as one table the module, host
// and command-line tests iterate over: names, sizes, versions and bitmaps.
#ifndef QEL_TESTS_SUPPORT_MODULE_VALUES_H
#define QEL_TESTS_SUPPORT_MODULE_VALUES_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "frame/gauge_abi.h"

namespace qel::test {

// The draw flags of every needle and lamp icon, and of the Oil_Warn background.
inline constexpr uint32_t kElementDrawFlags = DRAW_FLAG_BIT14 | DRAW_FLAG_BIT1 | DRAW_FLAG_BIT0;
// The draw flags of the other three backgrounds.
inline constexpr uint32_t kBackgroundDrawFlags = DRAW_FLAG_BIT14 | DRAW_FLAG_BIT0;

struct ExpectedBitmap {
    uint32_t id;
    int32_t width, height;
    uint32_t row_bytes;  // written out, not computed: the padding rule is under test
};

struct ExpectedModule {
    std::string file_name;
    std::string gauge_name;
    uint32_t default_size;
    bool own_update;  // the warning lights replace the standard update routine
    uint32_t version_ms, version_ls;
    std::string version_string;
    uint32_t background_draw_flags;
    size_t children;
    std::vector<ExpectedBitmap> bitmaps;
};

inline const std::vector<ExpectedModule>& expected_modules() {
    static const std::vector<ExpectedModule> modules = {
        {.file_name = "Qel_Volts_Warn.gau", .gauge_name = "Qel_Volts_Warn", .default_size = 20,
         .own_update = true, .version_ms = 0x00010000, .version_ls = 0, .version_string = "1.0.0",
         .background_draw_flags = kBackgroundDrawFlags, .children = 1,
         .bitmaps = {{4096, 63, 107, 64}, {8192, 48, 48, 48}}},
        {.file_name = "Qel_Oil_Warn.gau", .gauge_name = "Qel_Oil_Warn", .default_size = 20,
         .own_update = true, .version_ms = 0x00010000, .version_ls = 0, .version_string = "1.0.0",
         .background_draw_flags = kElementDrawFlags, .children = 1,
         .bitmaps = {{4096, 63, 107, 64}, {8192, 48, 48, 48}}},
        {.file_name = "Qel_RPM.gau", .gauge_name = "qel_rpm", .default_size = 300,
         .own_update = false, .version_ms = 0x00010000, .version_ls = 0, .version_string = "1.0.0",
         .background_draw_flags = kBackgroundDrawFlags, .children = 1,
         .bitmaps = {{4096, 302, 302, 304}, {8192, 130, 11, 132}}},
        {.file_name = "Qel_Oil.gau", .gauge_name = "Qel_Oil", .default_size = 90,
         .own_update = false, .version_ms = 0x00020001, .version_ls = 0, .version_string = "2.1.0",
         .background_draw_flags = kBackgroundDrawFlags, .children = 3,
         .bitmaps = {{4096, 302, 302, 304}, {8192, 130, 11, 132}, {8195, 69, 11, 72}}},
    };
    return modules;
}

inline std::ostream& operator<<(std::ostream& out, const ExpectedModule& m) { return out << m.file_name; }

}  // namespace qel::test

#endif
