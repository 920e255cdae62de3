// How a play labels its moments (host/play/log_clock.h): the log's clock on its second day
// and later, decimals as the log's times have them (at most milliseconds), a moment summed
// from update steps onto a whole second, and time since the first row past 99 hours.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/feed/csv_log.h"
#include "host/play/log_clock.h"

namespace qel::host {
namespace {

TEST(LogClock, LabelsAMomentAsTheClockShowsIt) {
    struct Case {
        const char* first;  // the log's first clock time; nullptr: time since the first row
        double t;
        const char* label;
        const char* stamp;
    };
    // 18 updates of 1/18 s summed fall a hair short of a second.
    double summed = 0;
    for (int i = 0; i < 18; ++i) summed += 1.0 / 18;
    const Case cases[] = {
        {"14:07:00", 10.4, "14:07:10", "14:07:10.400"},
        {"14:07:00", summed, "14:07:01", "14:07:01.000"},
        {"23:59:58.25", 2.0, "00:00:00.25", "00:00:00.250"},
        {"23:59:58", 86400 + 3.0, "00:00:01", "00:00:01.000"},  // the second midnight
        {"10:00:00.1234", 0.0, "10:00:00.123", "10:00:00.123"},
        {nullptr, 751.9, "00:12:31", "00:12:31.900"},
        {nullptr, 100 * 3600.0, "100:00:00", "100:00:00.000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first ? c.first : "seconds") + " + " + std::to_string(c.t));
        LogClock clock;
        if (c.first) {
            const std::optional<double> first = parse_clock(c.first);
            ASSERT_TRUE(first);
            clock = LogClock(*first, time_decimals(*first));
        }
        EXPECT_EQ(clock.label(c.t), c.label);
        EXPECT_EQ(clock.stamp(c.t), c.stamp);
    }
}

}  // namespace
}  // namespace qel::host
