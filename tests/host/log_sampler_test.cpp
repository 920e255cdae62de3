// Seeking in a recorded log: wherever a seek lands, from wherever the sampler stood and
// however much of the log it had read, the fed values are exactly those of reading the log
// from its start (held cells, dropped rows, clock time past midnight, a switch held, rows
// counted by rate); a seek reads only the rows after its mark, and the marks stay few.
// And serve's playback, which reads a seek ahead on another thread and takes it in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "host/play/player.h"
#include "host/serve/log_playback.h"
#include "tests/support/scratch_folder.h"

namespace qel::host {
namespace {

std::string write_log(const std::string& name, const std::string& text) {
    static const test::ScratchFolder scratch("qel_log_sampler_test");
    const auto& dir = scratch.path();
    const auto path = dir / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
}

struct Fixture {
    std::string name;
    std::string path;
    LogSpec spec;
};

// Rows at uneven times, now and then a cell that holds, a row whose time goes back, a line
// that is not data; the second column is a switch. Rows 64, 128, ... (where the marks end up)
// hold their rpm, and a dropped row comes just before them: reading on from a mark needs the
// held values and the last time.
Fixture seconds_log() {
    std::string text = "note before the header\nt,rpm,batt\n";
    char line[96];
    for (int i = 0; i < 400; ++i) {
        const double t = i * 0.4 + (i % 3) * 0.1;
        if (i % 37 == 5) text += "t,rpm,batt\n";
        if (i % 23 == 7 || (i > 0 && i % 64 == 0)) {
            std::snprintf(line, sizeof line, "%.2f,NA,%d\n", t, i / 50 % 2);
        } else {
            std::snprintf(line, sizeof line, "%.2f,%.1f,%d\n", t, 1800 + 700 * std::sin(i / 9.0), i / 50 % 2);
        }
        text += line;
        if (i % 41 == 3 || i % 64 == 63) text += "0.05,9999,1\n";  // back in time: dropped
    }
    return {"seconds", write_log("seconds.csv", text), {.columns = {"rpm", "batt"}, .time_column = "t"}};
}

// Clock time from before midnight to after it.
Fixture clock_log() {
    std::string text = "time,oil\n";
    char line[96];
    for (int i = 0; i < 300; ++i) {
        const int s = (23 * 3600 + 59 * 60 + 50 + i * 2) % 86400;
        std::snprintf(line, sizeof line, "%02d:%02d:%02d.5,%d\n", s / 3600, s / 60 % 60, s % 60, 60 + i % 17);
        text += line;
    }
    return {"clock", write_log("clock.csv", text),
            {.columns = {"oil"}, .time_column = "time", .time_format = TimeFormat::clock}};
}

// No time column: 4 rows a second; a line without a number is skipped.
Fixture rate_log() {
    std::string text = "rpm\n";
    for (int i = 0; i < 250; ++i) text += (i % 29 == 4 ? "-\n" : std::to_string(900 + i * 7 % 113) + "\n");
    return {"rate", write_log("rate.csv", text), {.columns = {"rpm"}, .rate = 4}};
}

std::vector<TokenFeed> feeds_for(const LogSpec& spec) {
    std::vector<TokenFeed> feeds;
    for (const std::string& c : spec.columns)
        feeds.push_back({.token = c == "batt" ? 364u : 390u, .column = c, .conversion = {.scale = 1.5, .offset = -2},
                         .step = c == "batt"});
    return feeds;
}

// The values at t as reading the whole log from its start gives them.
struct Reference {
    explicit Reference(const Fixture& f) : feeds(feeds_for(f.spec)) {
        CsvLog log(f.path, f.spec);
        LogRow row;
        while (log.next(row)) rows.push_back(row);
        first_time = rows.front().time;
        for (LogRow& r : rows) r.time -= first_time;
    }
    std::vector<double> at(double t) const {
        size_t i = 0;
        while (i + 1 < rows.size() && rows[i + 1].time <= t) ++i;
        std::vector<double> values(feeds.size());
        feed_values(feeds, rows[i], t < rows[0].time ? &rows[0] : (i + 1 < rows.size() ? &rows[i + 1] : nullptr), t,
                    values);
        return values;
    }
    double end() const { return rows.back().time; }

    std::vector<TokenFeed> feeds;
    std::vector<LogRow> rows;
    double first_time = 0;
};

// Seek targets: the start, the end, before the first row, on a row, between rows, past the
// end, on a mark's row and just before it, in an order that goes back and forth.
std::vector<double> seek_targets(const Reference& ref) {
    const auto& r = ref.rows;
    const size_t n = r.size();
    return {ref.end(),
            0,
            -1,
            r[n / 2].time,
            (r[n - 3].time + r[n - 2].time) / 2,
            r[64].time,
            std::nextafter(r[64].time, 0.0),
            ref.end() + 5,
            r[1].time / 2,
            r[n - 2].time,
            r[n / 3].time + 0.01,
            r[n - 1].time - 1e-9,
            r[128].time,
            0};
}

constexpr size_t kFewMarks = 8;  // so that the marks thin out several times in these logs

TEST(LogSampler, SeeksGiveTheValuesOfReadingFromTheStart) {
    for (const Fixture& f : {seconds_log(), clock_log(), rate_log()}) {
        SCOPED_TRACE(f.name);
        const Reference ref(f);
        LogSampler sampler(f.path, f.spec, ref.feeds, ref.first_time, kFewMarks);
        // Played through once, as a player does, and then moved about.
        for (double t = 0; t <= ref.end(); t += 1.0 / kUpdatesPerSecond) ASSERT_EQ(sampler.at(t), ref.at(t)) << t;
        EXPECT_LE(sampler.marks(), kFewMarks);
        EXPECT_GE(sampler.mark_spacing(), int64_t(ref.rows.size() / kFewMarks));
        for (double t : seek_targets(ref)) {
            SCOPED_TRACE(t);
            const int64_t read_before = sampler.rows_read();
            EXPECT_EQ(sampler.at(t), ref.at(t));
            // Only the rows from the nearest mark (and the row after t) are read, never the log from its start.
            EXPECT_LE(sampler.rows_read() - read_before, sampler.mark_spacing() + 2);
            // The same place read ahead (as serve does away from its lock) and taken in.
            sampler.move_to(sampler.position_at(t));
            EXPECT_EQ(sampler.at(t), ref.at(t));
        }
    }
}

TEST(LogSampler, SeeksLandAfterTheLogWasReadOnlyPartly) {
    for (const Fixture& f : {seconds_log(), clock_log(), rate_log()}) {
        SCOPED_TRACE(f.name);
        const Reference ref(f);
        const double end = ref.end();
        LogSampler sampler(f.path, f.spec, ref.feeds, ref.first_time, kFewMarks);
        for (double t = 0; t <= 0.3 * end; t += 1.0 / kUpdatesPerSecond) ASSERT_EQ(sampler.at(t), ref.at(t)) << t;
        // Past every mark, back between marks and past the furthest read again, then played on.
        for (double t : {0.9 * end, 0.5 * end, 0.1 * end, 0.95 * end, 0.6 * end, end, 0.0}) {
            SCOPED_TRACE(t);
            EXPECT_EQ(sampler.at(t), ref.at(t));
        }
        for (double t = 0.6 * end; t <= end; t += 0.37) ASSERT_EQ(sampler.at(t), ref.at(t)) << t;
        // A seek read ahead past what any reader has read yet.
        LogSampler fresh(f.path, f.spec, ref.feeds, ref.first_time, kFewMarks);
        fresh.move_to(fresh.position_at(0.8 * end));
        EXPECT_EQ(fresh.at(0.8 * end), ref.at(0.8 * end));
        EXPECT_EQ(fresh.at(0.4 * end), ref.at(0.4 * end));
    }
}

TEST(LogSampler, TheMarksOfALongLogStayFewAndSeeksShort) {
    std::string text = "t,rpm\n";
    for (int i = 0; i < 20000; ++i) text += std::to_string(i) + "," + std::to_string(i % 977) + "\n";
    const Fixture f{"long", write_log("long.csv", text), {.columns = {"rpm"}, .time_column = "t"}};
    const Reference ref(f);
    LogSampler sampler(f.path, f.spec, ref.feeds, ref.first_time, 64);
    EXPECT_EQ(sampler.at(19999), ref.at(19999));
    // Never as many as the cap, and at least half of them in use.
    EXPECT_LT(sampler.marks(), 64u);
    EXPECT_GE(sampler.marks(), 32u);
    EXPECT_LE(sampler.mark_spacing(), 20000 / 32);
    const int64_t read = sampler.rows_read();
    EXPECT_EQ(sampler.at(19990.5), ref.at(19990.5));
    EXPECT_EQ(sampler.at(10000.5), ref.at(10000.5));
    EXPECT_LE(sampler.rows_read() - read, 2 * (sampler.mark_spacing() + 2));
}

// Rows at whole seconds: at(k) has read rows 0 to k + 1 (the row after k), and a mark is
// kept before every `spacing`-th row until the cap, where every other one goes.
TEST(LogSampler, TheMarksThinAtTheCountTheyAreCappedAt) {
    std::string text = "t,rpm\n";
    for (int i = 0; i < 40; ++i) text += std::to_string(i) + "," + std::to_string(100 + i) + "\n";
    const Fixture f{"whole_seconds", write_log("whole_seconds.csv", text), {.columns = {"rpm"}, .time_column = "t"}};
    const Reference ref(f);
    struct Case {
        size_t cap;
        double at;
        size_t marks;
        int64_t spacing;
    };
    const Case cases[] = {
        {8, 0, 2, 1},     // rows 0 and 1
        {8, 5, 7, 1},     // one short of the cap
        {8, 6, 4, 2},     // the cap reached: rows 0, 2, 4, 6
        {8, 7, 5, 2},     // row 8 the next mark
        {8, 8, 5, 2},     // row 9 none
        {8, 12, 7, 2},    // rows 0 to 12 by two
        {8, 13, 4, 4},    // row 14 reaches the cap again: 0, 4, 8, 12
        {8, 14, 4, 4},    // row 15 none
        {8, 15, 5, 4},    // row 16 the next mark
        {2, 0, 1, 2},     // the smallest cap: rows 0 and 1 reach it
        {3, 1, 2, 2},     // rows 0 to 2 reach an odd cap: 0 and 2 stay
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "cap " << c.cap << ", at " << c.at);
        LogSampler sampler(f.path, f.spec, ref.feeds, ref.first_time, c.cap);
        EXPECT_EQ(sampler.at(c.at), ref.at(c.at));
        EXPECT_EQ(sampler.marks(), c.marks);
        EXPECT_EQ(sampler.mark_spacing(), c.spacing);
        // Every place is still reached from the marks kept.
        for (double t : {c.at, 0.0, c.at / 2, c.at + 0.5}) EXPECT_EQ(sampler.at(t), ref.at(t)) << t;
    }
}

// Back to the first rows from a sampler that stands just past them: from the second row,
// where the row before is the first, and from the third.
TEST(LogSampler, ASeekBackToTheFirstRowReadsItAgain) {
    for (const Fixture& f : {seconds_log(), clock_log(), rate_log()}) {
        SCOPED_TRACE(f.name);
        const Reference ref(f);
        const auto& r = ref.rows;
        for (double from : {(r[1].time + r[2].time) / 2, r[1].time, (r[2].time + r[3].time) / 2})
            for (double back : {0.0, r[1].time / 2, std::nextafter(r[1].time, 0.0), -1.0}) {
                SCOPED_TRACE(::testing::Message() << "from " << from << " back to " << back);
                LogSampler sampler(f.path, f.spec, ref.feeds, ref.first_time, kFewMarks);
                ASSERT_EQ(sampler.at(from), ref.at(from));
                EXPECT_EQ(sampler.at(back), ref.at(back));
                EXPECT_EQ(sampler.at(from), ref.at(from));
            }
    }
}

TEST(LogPlayback, ASeekReadAheadOnAnotherThreadIsTakenInWhole) {
    const Fixture f = seconds_log();
    const Reference ref(f);
    auto feed_map = [&](double t) {
        std::map<uint32_t, double> tokens;
        const std::vector<double> values = ref.at(t);
        for (size_t i = 0; i < values.size(); ++i) tokens[ref.feeds[i].token] = values[i];
        return tokens;
    };
    serve::LogPlayback play(std::make_unique<LogSampler>(f.path, f.spec, ref.feeds, ref.first_time, kFewMarks), 10,
                            ref.end());
    for (int i = 0; i < 90; ++i) play.tick();
    // The host thread goes on with its updates while a request reads a seek ahead.
    std::optional<serve::LogPlayback::Seek> back, ahead;
    std::thread request([&] {
        back = play.prepare_seek(12.25);
        ahead = play.prepare_seek(150);
    });
    for (int i = 0; i < 200; ++i) {
        play.tick();
        ASSERT_EQ(play.tokens(), feed_map(play.time_s()));
    }
    request.join();
    for (auto* seek : {&ahead, &back}) {
        play.seek(std::move(**seek));
        EXPECT_EQ(play.tokens(), feed_map(play.time_s()));
    }
    EXPECT_EQ(play.time_s(), 12.25);
    play.tick();
    EXPECT_EQ(play.time_s(), 12.25 + 1.0 / kUpdatesPerSecond);
    EXPECT_EQ(play.tokens(), feed_map(play.time_s()));
    // Playing again from the end starts over at the start of the play, prepared or not.
    for (bool prepared : {true, false}) {
        SCOPED_TRACE(prepared);
        play.seek(ref.end());
        EXPECT_EQ(play.tokens(), feed_map(ref.end()));
        play.tick();
        EXPECT_FALSE(play.playing());
        std::optional<serve::LogPlayback::Seek> restart;
        if (prepared) restart = play.prepare_seek(play.from_s());
        play.set_playing(true, std::move(restart));
        EXPECT_EQ(play.time_s(), 10);
        EXPECT_EQ(play.tokens(), feed_map(10));
    }
}

}  // namespace
}  // namespace qel::host

namespace qel::host {
namespace {

// A switch that changes between two rows: every token keeps the earlier row's values until
// the later row, then all step together, so no moment shows a state no row had (the battery
// master on at 0 V). Between rows where no switch changes, values run straight.
TEST(FeedValues, ASwitchChangingBetweenRowsHoldsEveryTokenUntilTheLaterRow) {
    const std::vector<TokenFeed> feeds = {{.token = 364, .column = "master", .step = true},
                                          {.token = 753, .column = "volts"},
                                          {.token = 390, .column = "rpm"}};
    const LogRow on{.line = 2, .time = 0, .values = {1, 28, 2000}};
    const LogRow off{.line = 3, .time = 2, .values = {0, 0, 1000}};
    const LogRow off_later{.line = 4, .time = 4, .values = {0, 0, 0}};
    std::vector<double> values(3);
    for (double t : {0.0, 0.5, 1.9}) {
        feed_values(feeds, on, &off, t, values);
        EXPECT_EQ(values, (std::vector<double>{1, 28, 2000})) << t;
    }
    feed_values(feeds, off, &off_later, 3, values);
    EXPECT_EQ(values, (std::vector<double>{0, 0, 500}));
    // Through a whole log, the sampler steps the same way.
    const std::string path = write_log("switch.csv", "t,master,volts,rpm\n0,1,28,2000\n2,0,0,1000\n4,0,0,0\n");
    LogSampler sampler(path, LogSpec{.columns = {"master", "volts", "rpm"}, .time_column = "t"}, feeds, 0);
    EXPECT_EQ(sampler.at(1.5), (std::vector<double>{1, 28, 2000}));
    EXPECT_EQ(sampler.at(2), (std::vector<double>{0, 0, 1000}));
    EXPECT_EQ(sampler.at(3), (std::vector<double>{0, 0, 500}));
}

// Rows further apart than --hold-gaps: the earlier row's values hold until the later row,
// as a live panel held a feed gone quiet; rows closer together still run straight. The same
// for play's feed and serve's sampler, from any seek.
TEST(FeedValues, AGapLongerThanTheHoldIsHeldUntilTheLaterRow) {
    const std::vector<TokenFeed> feeds = {{.token = 390, .column = "rpm"}};
    const std::string text = "t,rpm\n0,1000\n1,1200\n31,2500\n32,2700\n";
    const std::string path = write_log("gap.csv", text);
    const LogSpec spec{.columns = {"rpm"}, .time_column = "t"};
    const struct {
        double hold, t, rpm;
    } cases[] = {
        {5, 0.5, 1100},  {5, 16, 1200}, {5, 30.9, 1200}, {5, 31, 2500}, {5, 31.5, 2600},
        {30, 16, 1850},  // a gap of exactly 30 s is no longer than the hold: interpolated
        {kInterpolateEveryGap, 16, 1850}, {0, 0.5, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "hold " << c.hold << " at " << c.t);
        LogSampler sampler(path, spec, feeds, 0, LogSampler::kMaxMarks, c.hold);
        EXPECT_DOUBLE_EQ(sampler.at(c.t)[0], c.rpm);
        sampler.at(c.t + 20);  // on past the moment, to come back to it
        EXPECT_DOUBLE_EQ(sampler.at(c.t)[0], c.rpm) << "after a seek back";
        CsvLog log(path, spec);
        const LogExtent extent = measure_log(path, spec);
        LogFeed feed(log, extent, feeds, c.hold);
        std::vector<double> values(1);
        ASSERT_TRUE(feed.values_at(c.t, values));
        EXPECT_DOUBLE_EQ(values[0], c.rpm);
    }
}

}  // namespace
}  // namespace qel::host
