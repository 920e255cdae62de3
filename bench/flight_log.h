// flight_log.h - the long engine log that the play and seek figures read: a flight that
// never rests, its values wandering on slow sines (the volts dip below 22 V now and then,
// the oil pressure below the lamp's threshold), in the columns t, rpm, oilt, oilp, fuelp,
// volts, batt.
#ifndef QEL_BENCH_FLIGHT_LOG_H
#define QEL_BENCH_FLIGHT_LOG_H

#include <string>

namespace qel::bench {

// `seconds` of flight at `rows_per_second` rows a second, times in seconds from 0.
void write_flight_log(const std::string& path, int seconds, int rows_per_second = 1);

}  // namespace qel::bench

#endif
