// module_values.h - what each of the four modules must hold, as one table the module tests
// iterate over: names, sizes, versions and bitmaps.
#ifndef QEL_TESTS_MODULES_MODULE_VALUES_H
#define QEL_TESTS_MODULES_MODULE_VALUES_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace qel::test {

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
        {"Qel_Volts_Warn.gau", "Qel_Volts_Warn", 20, true, 0x00010000, 0, "1.0.0", 0x4001, 1,
         {{4096, 63, 107, 64}, {8192, 48, 48, 48}}},
        {"Qel_Oil_Warn.gau", "Qel_Oil_Warn", 20, true, 0x00010000, 0, "1.0.0", 0x4003, 1,
         {{4096, 63, 107, 64}, {8192, 48, 48, 48}}},
        {"Qel_RPM.gau", "qel_rpm", 300, false, 0x00010000, 0, "1.0.0", 0x4001, 1,
         {{4096, 302, 302, 304}, {8192, 130, 11, 132}}},
        {"Qel_Oil.gau", "Qel_Oil", 90, false, 0x00020001, 0, "2.1.0", 0x4001, 3,
         {{4096, 302, 302, 304}, {8192, 130, 11, 132}, {8195, 69, 11, 72}}},
    };
    return modules;
}

inline std::ostream& operator<<(std::ostream& out, const ExpectedModule& m) { return out << m.file_name; }

}  // namespace qel::test

#endif
