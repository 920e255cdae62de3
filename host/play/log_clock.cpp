#include "host/play/log_clock.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace qel::host {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

int64_t power_of_ten(int n) {
    int64_t p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

// `units` of 10^-decimals s as hh:mm:ss[.f...]; of_day: within its day.
std::string clock_of(int64_t units, int decimals, bool of_day) {
    // With 3 decimals, 50830250 units give 50830 s and fraction 250: 14:07:10.250.
    const int64_t per_second = power_of_ten(decimals);
    int64_t s = units / per_second;
    const int64_t fraction = units % per_second;
    if (of_day) s %= kSecondsPerDay;
    char text[48];
    int n = std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", (long long)(s / 3600), (long long)(s / 60 % 60),
                          (long long)(s % 60));
    if (decimals > 0) std::snprintf(text + n, sizeof text - size_t(n), ".%0*lld", decimals, (long long)fraction);
    return text;
}

}  // namespace

LogClock::LogClock(double first_time, int decimals)
    : of_day_(true), first_time_(first_time), decimals_(std::clamp(decimals, 0, kMaxDecimals)) {}

std::string LogClock::label(double t) const {
    // The slack keeps a moment on a whole second (k / 18 s summed) from flooring to the one before.
    const int64_t units = int64_t(std::floor(std::max(0.0, log_time(t)) * double(power_of_ten(decimals_)) + 1e-6));
    return clock_of(units, decimals_, of_day_);
}

std::string LogClock::stamp(double t) const {
    // Rounding comes before the split, so it carries: 86399.9996 s becomes 86400000 ms, shown as
    // 00:00:00.000.
    const int64_t units = int64_t(std::llround(std::max(0.0, log_time(t)) * 1000));
    return clock_of(units, kMaxDecimals, of_day_);
}


std::string clock_text(double seconds) { return LogClock().label(seconds); }

}  // namespace qel::host
