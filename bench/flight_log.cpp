/*
 * Writes a made-up engine log as CSV, each value computed from the row's time alone, so equal
 * arguments give equal rows.
 */
#include "bench/flight_log.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace qel::bench {

void write_flight_log(const std::string& path, int seconds, int rows_per_second) {
    std::ofstream out(path);
    out << "t,rpm,oilt,oilp,fuelp,volts,batt\n";
    char line[160];
    // Both ends are included: 3600 seconds at 18 rows a second give 64,801 rows.
    for (long i = 0; i <= long(seconds) * rows_per_second; ++i) {
        const double s = double(i) / rows_per_second;
        std::snprintf(line, sizeof line, "%.17g,%.0f,%.1f,%.1f,%.2f,%.2f,1\n", s, 1800 + 700 * std::sin(s / 97),
                      60 + 25 * std::sin(s / 600), 40 + 30 * std::sin(s / 53), 5 + 1.5 * std::sin(s / 31),
                      25 + 4 * std::sin(s / 71));
        out << line;
    }
    // Closing first flushes the buffer, so the check also catches late write errors.
    out.close();
    if (!out) throw std::runtime_error("cannot write the flight log " + path);
}

}  // namespace qel::bench
