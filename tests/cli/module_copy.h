// module_copy.h - a copy of one of our built modules with rows or artwork changed on purpose,
// each change made where the host's own record reader says the bytes lie; the marks and fit
// tests write it out and run gauge-host on it.
#ifndef QEL_TESTS_CLI_MODULE_COPY_H
#define QEL_TESTS_CLI_MODULE_COPY_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/format/pe_image.h"
#include "host/records/gauge_records.h"

namespace qel::test {

struct ModuleCopy {
    std::vector<uint8_t> bytes;
    host::PeImage image;
    host::ModuleRecords records;
    explicit ModuleCopy(const std::string& path);

    const host::ElementNode& needle(size_t which) const;
    void move_row(size_t which, size_t row, PIXPOINT to);
    // The row's point as the copy holds it.
    PIXPOINT point(size_t which, size_t row) const;
    // Turns one row's point (as the module holds it) about the needle's position, to the nearest pixel.
    void turn_row(size_t which, size_t row, double degrees);
    // Paints the background's pixels within `half_width` of the line from `centre` in
    // direction `degrees`, between two radii, with the colour of the pixel at `face`.
    void paint_over(double centre_x, double centre_y, double degrees, double inner, double outer, double half_width,
                    PIXPOINT face);
    std::string write(const std::string& path) const;
};

}  // namespace qel::test

#endif
