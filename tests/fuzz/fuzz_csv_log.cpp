// Fuzz target: the engine-log reader as play and serve --play use it. Input: a whole log
// file. It is read under four specs, as the options would ask (clock time, seconds and
// milliseconds, and rows at a rate without a time column), each the way play does it: a
// first pass that measures the log and the play's span, then the rows again, each fed
// through its columns' unit conversions at the row and halfway to the next.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/base/host_error.h"
#include "host/feed/csv_log.h"
#include "host/play/player.h"
#include "host/feed/units.h"

using namespace qel::host;

namespace {

struct Map {
    uint32_t token;
    const char* column;
    const char* unit;
};

struct Case {
    LogSpec spec;
    std::vector<Map> maps;
};

// The columns of examples/flight.csv, in the units its play command gives them.
const std::vector<Map> kFlightMaps = {{390, "RPM", ""},     {416, "OILT", "degF"}, {418, "OILP", "psi"},
                                      {425, "FUELP", "psi"}, {753, "VOLTS", "V"},   {364, "BATT", ""}};

std::vector<Case> make_cases() {
    std::vector<Case> cases;
    auto add = [&](std::optional<std::string> time, TimeFormat format, double rate, std::vector<Map> maps) {
        Case c{.spec = {.time_column = time, .time_format = format, .rate = rate}, .maps = maps};
        for (const Map& m : maps) c.spec.columns.push_back(m.column);
        cases.push_back(std::move(c));
    };
    add("TIME", TimeFormat::clock, 1, kFlightMaps);
    add("TIME", TimeFormat::seconds, 1, kFlightMaps);
    add("TIME", TimeFormat::milliseconds, 1, {{390, "RPM", "rpm"}, {416, "OILT", "degC"}});
    add(std::nullopt, TimeFormat::seconds, 4, {{418, "OILP", "kPa"}, {753, "VOLTS", ""}});
    return cases;
}

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void play_through(const std::string& text, const Case& c) {
    std::vector<TokenFeed> feeds;
    for (const Map& m : c.maps) {
        const std::optional<TokenUnit> known = token_unit(m.token);
        feeds.push_back({.token = m.token,
                         .column = m.column,
                         .conversion = conversion_into_host(m.token, m.unit),
                         .step = known && known->quantity == Quantity::switch_state});
    }
    // The first pass, as plan_log makes it: the extent, the span and how many updates it takes.
    LogExtent extent;
    {
        std::unique_ptr<CsvLog> log = CsvLog::from_text("fuzz.csv", text, c.spec);
        extent = measure_log(*log);
        const LogCounts& n = log->counts();
        // A merged row (the time of the row before) has its own cells held too.
        check(n.rows == extent.rows && n.held_cells <= (n.rows + n.merged_rows) * int64_t(c.spec.columns.size()));
        check(n.dropped_lines.size() <= size_t(n.dropped_rows));
    }
    const double length = extent.last_time - extent.first_time;
    check(std::isfinite(extent.first_time) && std::isfinite(length) && length >= 0);
    if (!(length > 0)) return;  // play refuses a log spanning no time
    clock_text(length);
    clock_text(std::fmod(extent.first_time, 86400));
    check(play_updates(0, length) >= 1);

    // The play's own pass: the same rows, later and later, each with a value per column.
    std::unique_ptr<CsvLog> log = CsvLog::from_text("fuzz.csv", text, c.spec);
    std::vector<double> values(feeds.size());
    LogRow before, row;
    int64_t rows = 0;
    while (log->next(row)) {
        check(row.values.size() == feeds.size() && row.line > log->header_line());
        row.time -= extent.first_time;
        if (rows > 0) {
            check(row.time >= before.time && row.line > before.line);  // equal where the first time dwarfs the step
            feed_values(feeds, before, &row, (before.time + row.time) / 2, values);
        }
        feed_values(feeds, row, nullptr, row.time, values);
        before = row;
        ++rows;
    }
    check(rows == extent.rows && before.time == length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<Case> cases = make_cases();
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const Case& c : cases) {
        try {
            play_through(text, c);
        } catch (const HostError&) {
        }
    }
    return 0;
}
