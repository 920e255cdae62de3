// The engine-log reader: quoting, CRLF, blank and short lines, lines before the header,
// held cells, times in seconds, milliseconds and clock time across midnight, and rows
// whose time goes back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <tuple>

#include "host/base/host_error.h"
#include "host/feed/csv_log.h"
#include "host/play/player.h"  // measure_log
#include "tests/support/scratch_folder.h"

namespace qel::host {
namespace {

// The scratch folder is a function-local static, so one folder serves every call in the process,
// and a name used again, such as "dialect.csv" or "far.csv", overwrites the earlier log. The
// caller must be done with a log before writing its name again.
std::string write_log(const std::string& name, const std::string& text) {
    static const test::ScratchFolder scratch("qel_csv_log_test");
    const auto& dir = scratch.path();
    const auto path = dir / name;
    // Binary mode keeps the line ends as the test spells them, so CRLF and bare LF reach the
    // reader unchanged. The stream is a temporary that closes at the end of this statement, so the
    // text is on disk before the path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
}

// Drains the log to its end, so the counts a test looks at afterwards cover the whole log. One
// LogRow is reused for the calls to next, and push_back copies it before the next call overwrites
// it.
std::vector<LogRow> read_all(CsvLog& log) {
    std::vector<LogRow> rows;
    LogRow row;
    while (log.next(row)) rows.push_back(row);
    return rows;
}

TEST(CsvLog, QuotingCrlfBlankAndShortLines) {
    const std::string path = write_log("quoting.csv",
                                       "exported by \"the monitor\", v2\r\n"           // 1 before the header
                                       "\"T\",\"RPM, engine\",NOTE,OILT\r\n"          // 2 header, a quoted comma
                                       "0,800,\"idle, \"\"warm\"\"\",150\r\n"         // 3 quotes inside quotes
                                       "\r\n"                                          // 4 blank
                                       "1,810\r\n"                                     // 5 short
                                       "   \r\n"                                       // 6 spaces only: blank
                                       "2, 820 ,x,\"151\"\n"                           // 7 LF only, spaces, quoted number
                                       "3,830,\"an unended quote,152\n"                // 8 spoils this line only
                                       "4,840,,153");                                  // 9 no newline at the end
    CsvLog log(path, LogSpec{.columns = {"RPM, engine", "OILT"}, .time_column = "T"});
    EXPECT_EQ(log.header_line(), 2);
    const std::vector<LogRow> rows = read_all(log);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].line, 3);
    // The NOTE cell, though no column asked for, must still be read as one field: splitting at the
    // comma in "idle, "warm"" would shift the fields and put text where OILT's 150 belongs.
    EXPECT_EQ(rows[0].values, (std::vector<double>{800, 150}));
    EXPECT_EQ(rows[1].line, 7);
    // Spaces around a number and quotes around a number both come off: " 820 " reads as 820 and
    // "151" in quotes as 151.
    EXPECT_EQ(rows[1].values, (std::vector<double>{820, 151}));
    EXPECT_EQ(rows[2].line, 9);
    EXPECT_EQ(rows[2].time, 4);
    EXPECT_EQ(rows[2].values, (std::vector<double>{840, 153}));
    const LogCounts& c = log.counts();
    EXPECT_EQ(c.lines_before_header, 1);
    EXPECT_EQ(c.skipped_lines, 2);  // lines 5 and 8
    EXPECT_EQ(c.rows, 3);
}

TEST(CsvLog, HeldCellsDroppedRowsAndASecondHeader) {
    const std::string path = write_log("dirty.csv",
                                       "t,a,b\n"
                                       "0,1,NA\n"     // b held at 0 before its first number
                                       "1,,5\n"       // a held at 1
                                       "t,a,b\n"      // a second header: not data
                                       "0.5,9,9\n"    // time goes back: dropped
                                       "1,9,9\n"      // time stands still: one row with line 3, its cells stand
                                       "2,-,6\n");    // a held at 9
    CsvLog log(path, LogSpec{.columns = {"a", "b"}, .time_column = "t"});
    const std::vector<LogRow> rows = read_all(log);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].values, (std::vector<double>{1, 0}));
    EXPECT_EQ(rows[1].values, (std::vector<double>{9, 9}));
    // A merged row carries the line number of the last line that went into it, not the first.
    EXPECT_EQ(rows[1].line, 6);
    EXPECT_EQ(rows[2].values, (std::vector<double>{9, 6}));
    EXPECT_EQ(log.counts().held_cells, 3);
    EXPECT_EQ(log.counts().skipped_lines, 1);
    EXPECT_EQ(log.counts().merged_rows, 1);
    EXPECT_EQ(log.counts().dropped_rows, 1);
    EXPECT_EQ(log.counts().dropped_lines, (std::vector<int>{5}));
}

// Row times come out in seconds whatever the log holds: 250 ms reads as 0.25, clock times run on
// past midnight, and without a time column the row's index is divided by the rate.
TEST(CsvLog, TimesInMillisecondsClockTimeAndRows) {
    {
        CsvLog log(write_log("ms.csv", "ms,v\n0,1\n250,2\n1500,3\n"),
                   LogSpec{.columns = {"v"}, .time_column = "ms", .time_format = TimeFormat::milliseconds});
        const std::vector<LogRow> rows = read_all(log);
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_DOUBLE_EQ(rows[1].time, 0.25);
        EXPECT_DOUBLE_EQ(rows[2].time, 1.5);
    }
    {
        // Past midnight the day goes on; a small step back is a time going backwards.
        CsvLog log(write_log("clock.csv", "clock,v\n23:59:58.5,1\n23:59:59,2\n23:59:58,9\n00:00:01.25,3\n"),
                   LogSpec{.columns = {"v"}, .time_column = "clock", .time_format = TimeFormat::clock});
        const std::vector<LogRow> rows = read_all(log);
        ASSERT_EQ(rows.size(), 3u);
        // 23:59:58.5 is 86398.5 s and 00:00:01.25 on the next day is 86401.25 s, which makes 2.75.
        // The third line, one second back, must be dropped and not taken for a new day, or the
        // last row would land a day too late.
        EXPECT_DOUBLE_EQ(rows[2].time - rows[0].time, 2.75);
        EXPECT_EQ(log.counts().dropped_rows, 1);
    }
    {
        CsvLog log(write_log("rate.csv", "v\n1\n2\nnote\n3\n"), LogSpec{.columns = {"v"}, .rate = 4});
        const std::vector<LogRow> rows = read_all(log);
        ASSERT_EQ(rows.size(), 3u);
        // The third row has index 2, so its time is 2 / 4 = 0.5. The line "note" is skipped and
        // takes up no time; if it did, this row would be at 0.75.
        EXPECT_DOUBLE_EQ(rows[2].time, 0.5);
        EXPECT_EQ(log.counts().skipped_lines, 1);
    }
}

TEST(CsvLog, ClockAndCellTexts) {
    EXPECT_EQ(parse_clock("12:31:05"), 12 * 3600 + 31 * 60 + 5);
    EXPECT_EQ(parse_clock(" 7:00:00.5 "), 7 * 3600 + 0.5);
    EXPECT_EQ(parse_clock("14:05"), 14 * 3600 + 5 * 60);  // a clock that writes no seconds
    EXPECT_EQ(parse_clock("7:05"), 7 * 3600 + 5 * 60);
    for (const char* bad : {"12:3", "12:31.5", "24:00", "12:60", "24:00:00", "12:60:00", "12:31:5", "12:31:05.", "12:31:05x", "1:2:3", ""})
        EXPECT_FALSE(parse_clock(bad)) << bad;
    EXPECT_EQ(parse_cell(" -12.5 "), -12.5);
    // Underflow is no error: a subnormal is a number, and so is one that rounds to zero.
    EXPECT_EQ(parse_cell("1e-310"), 1e-310);
    EXPECT_EQ(parse_cell("-4.9e-324"), -4.9e-324);
    EXPECT_EQ(parse_cell("2,5e-320", ','), 2.5e-320);
    EXPECT_EQ(parse_cell("1e-400"), 0.0);
    for (const char* bad : {"", "NA", "-", "1e999", "nan", "12 5", "0x", "0x10", "0x1p3"}) EXPECT_FALSE(parse_cell(bad)) << bad;
}

// Logs as other programs write them, each with what it reads as.
TEST(CsvLog, DialectsReadAsTheirRows) {
    struct Row {
        double time;
        std::vector<double> values;
    };
    // The members from warnings on have defaults, so a case names them just where it expects
    // something other than none. The separator is the one the reader must report, even for a log
    // with a single column, where no separator occurs and a comma is reported.
    const struct Case {
        const char* name;
        std::string text;
        LogSpec spec;
        std::vector<Row> rows;
        char separator;
        std::vector<std::string> warnings = {};
        int64_t lines_before_header = 0, merged = 0, dropped = 0;
    } cases[] = {
        {"semicolons", "time;rpm;oilt\n0;800;150\n1;900;151\n", {.columns = {"rpm", "oilt"}, .time_column = "time"},
         {{0, {800, 150}}, {1, {900, 151}}}, ';'},
        {"tabs", "time\trpm\n0\t800\n1\t900\n", {.columns = {"rpm"}, .time_column = "time"}, {{0, {800}}, {1, {900}}}, '\t'},
        {"decimal comma", "t;v\n0;1,5\n0,5;2,25\n", {.columns = {"v"}, .time_column = "t", .decimal = ','},
         {{0, {1.5}}, {0.5, {2.25}}}, ';'},
        {"decimal comma clock", "clock;v\n14:07:10,5;1\n14:07:11;2\n",
         {.columns = {"v"}, .time_column = "clock", .time_format = TimeFormat::clock, .decimal = ','},
         {{50830.5, {1}}, {50831, {2}}}, ';'},
        {"separator named", "t|v|w\n0|1|2\n1|3|4\n", {.columns = {"w"}, .time_column = "t", .delimiter = '|'},
         {{0, {2}}, {1, {4}}}, '|'},
        {"padded and case-different names", "  Time ; OIL  temp ;RPM \n0;150;800\n",
         {.columns = {"Oil Temp", "RPM"}, .time_column = "time"}, {{0, {150, 800}}}, ';',
         {"column 'Oil Temp' is named 'OIL  temp' on line 1 (another case or spacing); read as that column",
          "column 'time' is named 'Time' on line 1 (another case or spacing); read as that column"}},
        {"metadata lines", "\xEF\xBB\xBF" "Aircraft;N123;Model X\nDate;2024-01-01\n\ntime;rpm\n0;1\n1;2\n",
         {.columns = {"rpm"}, .time_column = "time"}, {{0, {1}}, {1, {2}}}, ';', {}, 2},
        {"the most fields win", "rpm\n5\n6\n", {.columns = {"rpm"}, .rate = 2}, {{0, {5}}, {0.5, {6}}}, ','},
        // A one-second clock writes two rows in some seconds: the later cells stand, an empty
        // one holds the earlier row's; a time going back is still dropped.
        {"same-second rows", "t,v,w\n0,1,1\n1,2,7\n1,3,\n2,4,5\n1,9,9\n3,5,5\n", {.columns = {"v", "w"}, .time_column = "t"},
         {{0, {1, 1}}, {1, {3, 7}}, {2, {4, 5}}, {3, {5, 5}}}, ',', {}, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each text is read from a file and from memory against the same expectations, so the two
        // ways in cannot drift apart.
        for (bool memory : {false, true}) {
            std::unique_ptr<CsvLog> log = memory ? CsvLog::from_text("m.csv", c.text, c.spec)
                                                 : std::make_unique<CsvLog>(write_log("dialect.csv", c.text), c.spec);
            const std::vector<LogRow> rows = read_all(*log);
            ASSERT_EQ(rows.size(), c.rows.size());
            for (size_t i = 0; i < rows.size(); ++i) {
                EXPECT_DOUBLE_EQ(rows[i].time, c.rows[i].time) << i;
                EXPECT_EQ(rows[i].values, c.rows[i].values) << i;
            }
            EXPECT_EQ(log->delimiter(), c.separator);
            // Compared as whole texts in order: the warning for a data column comes before the one
            // for the time column. Padding alone gives no warning, as "RPM " shows; a difference
            // in case or in inner spacing does.
            EXPECT_EQ(log->header_warnings(), c.warnings);
            // Blank lines are left out of this count: the metadata case has two text lines and an
            // empty one before its header and expects 2.
            EXPECT_EQ(log->counts().lines_before_header, c.lines_before_header);
            EXPECT_EQ(log->counts().rows, int64_t(c.rows.size()));
            EXPECT_EQ(log->counts().merged_rows, c.merged);
            EXPECT_EQ(log->counts().dropped_rows, c.dropped);
        }
    }
}

// A log that does not fit the spec says what it holds: the line most like a header and the
// nearest names, the kind of time a column holds, every byte printable.
TEST(CsvLog, MisfitLogsSayWhatTheyHold) {
    const struct {
        const char* name;
        std::string text;
        LogSpec spec;
        std::string message;  // after "PATH: "
    } cases[] = {
        {"no header: the likeliest line", "Engine monitor export\nTIME;E1 RPM;E1 OilT\n0;800;150\n",
         {.columns = {"RPM", "E1 OilT"}, .time_column = "TIME"},
         "no line holds every column the play needs (RPM, E1 OilT, TIME); the line most like a header is line 2: "
         "\"TIME;E1 RPM;E1 OilT\" (separated by semicolons): no RPM (nearest: 'E1 RPM')"},
        {"unprintable bytes escaped", "t,r\x01pm\xff\r\n0,1\n", {.columns = {"rpm"}, .time_column = "t"},
         "no line holds every column the play needs (rpm, t); the line most like a header is line 1: "
         "\"t,r\\x01pm\\xff\" (separated by commas): no rpm (nearest: 'r\\x01pm\\xff')"},
        {"clock times read as seconds", "Clock,v\n14:07:10,1\n14:07:11,2\n", {.columns = {"v"}, .time_column = "Clock"},
         "no data rows after the header on line 1; the column Clock holds clock times (\"14:07:10\" on line 2): give "
         "--time Clock:clock"},
        {"seconds read as clock times", "t,v\n0.5,1\n1,2\n",
         {.columns = {"v"}, .time_column = "t", .time_format = TimeFormat::clock},
         "no data rows after the header on line 1; the column t holds numbers, not clock times (\"0.5\" on line 2): "
         "give --time t for seconds or --time t:ms"},
        {"decimal commas in the time column", "t;v\n0,5;1\n1,5;2\n", {.columns = {"v"}, .time_column = "t"},
         "no data rows after the header on line 1; the column t holds numbers with a decimal comma (\"0,5\" on line 2): "
         "give --decimal ,"},
        {"decimal commas in a clock", "t;v\n10:00:00,5;1\n10:00:01,5;2\n",
         {.columns = {"v"}, .time_column = "t", .time_format = TimeFormat::clock},
         "no data rows after the header on line 1; the column t holds numbers with a decimal comma (\"10:00:00,5\" on "
         "line 2): give --decimal ,"},
        {"decimal comma under commas", "t,v\n0,1\n", {.columns = {"v"}, .time_column = "t", .decimal = ','},
         "line 1: the header is separated by commas, so a comma cannot also be the decimal separator (--decimal ,); "
         "a log with decimal commas separates its fields by semicolons or tabs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write_log("misfit.csv", c.text);
        try {
            CsvLog log(path, c.spec);
            measure_log(log);
            FAIL() << "no error";
        } catch (const HostError& e) {
            EXPECT_EQ(std::string(e.what()), path + ": " + c.message);
        }
    }
}

// A log that reads, but not as its writer meant: each says so, once, and a log that looks
// right says nothing.
TEST(CsvLog, ALogThatLooksWrongSaysSo) {
    const struct {
        const char* name;
        std::string text;
        LogSpec spec;
        std::vector<std::string> warnings;
    } cases[] = {
        {"decimal commas under semicolons", "t;rpm;oil\n0;1000,5;0,25\n1;1200;0,5\n2;1300,25;NA\n",
         {.columns = {"rpm", "oil"}, .time_column = "t"},
         {"column 'rpm': 2 of 3 cells are numbers only with a decimal comma (\"1000,5\" on line 2), and were held as no "
          "number: give --decimal ,",
          "column 'oil': 2 of 3 cells are numbers only with a decimal comma (\"0,25\" on line 2), and were held as no "
          "number: give --decimal ,"}},
        {"decimal commas under tabs", "t\trpm\n0\t1000,5\n1\t1200,5\n", {.columns = {"rpm"}, .time_column = "t"},
         {"column 'rpm': 2 of 2 cells are numbers only with a decimal comma (\"1000,5\" on line 2), and were held as no "
          "number: give --decimal ,"}},
        {"decimal points with --decimal ,", "t;rpm\n0;1000.5\n1;1200\n",
         {.columns = {"rpm"}, .time_column = "t", .decimal = ','},
         {"column 'rpm': 1 of 2 cells are numbers only with a decimal point (\"1000.5\" on line 2), and were held as no "
          "number: give --decimal ."}},
        {"decimal commas taken", "t;rpm\n0;1000,5\n1;1200,5\n", {.columns = {"rpm"}, .time_column = "t", .decimal = ','},
         {}},
        {"a quoted comma in a comma log is no decimal comma", "t,rpm\n0,\"1,000\"\n1,1200\n",
         {.columns = {"rpm"}, .time_column = "t"}, {}},
        {"a column of no numbers", "t,rpm,note\n0,800,start\n1,900,-\n2,950,NA\n",
         {.columns = {"rpm", "note"}, .time_column = "t"},
         {"column 'note' holds no number in any of its 3 rows: what it feeds stays at 0"}},
        {"a column of a few numbers is no mistake", "t,v\n0,NA\n1,5\n", {.columns = {"v"}, .time_column = "t"}, {}},
        {"the wrong time column", "time,RPM\n0,2300\n1,2300\n2,2500\n3,900\n4,2600\n",
         {.columns = {"time"}, .time_column = "RPM"},
         {"the time column 'RPM' does not rise: on line 3 it goes from 2300 to 2300 (1 row dropped for going back, "
          "1 merged for standing still); column 'time' rises on every row: if it is the log's time, give --time time"}},
        {"a time that goes back with no other to take", "t,v\n0,1\n2,1\n1,1\n3,1\n",
         {.columns = {"v"}, .time_column = "t"},
         {"the time column 't' does not rise: on line 4 it goes from 2 to 1 (1 row dropped for going back, 0 merged "
          "for standing still)"}},
        // Two rows in some seconds of a one-second clock merge, as they should.
        {"a one-second clock", "clock,v\n10:00:00,1\n10:00:00,2\n10:00:01,3\n10:00:02,3\n",
         {.columns = {"v"}, .time_column = "clock", .time_format = TimeFormat::clock}, {}},
        {"minutes of a clock without seconds", "clock,v\n14:05,1\n14:06,2\n",
         {.columns = {"v"}, .time_column = "clock", .time_format = TimeFormat::clock}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CsvLog log(write_log("looks.csv", c.text), c.spec);
        log.survey_columns();
        measure_log(log);
        EXPECT_EQ(log.survey_warnings(), c.warnings);
    }
    // Minutes are a clock's: 14:05 to 14:06 is a minute.
    CsvLog log(write_log("minutes.csv", "clock,v\n14:05,1\n14:06,2\n"),
               {.columns = {"v"}, .time_column = "clock", .time_format = TimeFormat::clock});
    const std::vector<LogRow> rows = read_all(log);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].time - rows[0].time, 60);
}

// The limit applies to the time in seconds, after the unit conversion: 2e15 ms becomes 2e12 s,
// which is past 1e12, and the message gives the converted number.
TEST(CsvLog, ATimeNoLogCouldReachIsAnErrorNamingItsLine) {
    // Found by fuzzing: such a time overflowed the play's count of updates and its clock text.
    const struct {
        const char* text;
        TimeFormat format;
        const char* time;  // as the message writes it
    } cases[] = {
        {"t,v\n0,1\n4e56,2\n", TimeFormat::seconds, "4e+56"},
        {"t,v\n-1e13,1\n0,2\n", TimeFormat::seconds, "-1e+13"},
        {"t,v\n0,1\n2e15,2\n", TimeFormat::milliseconds, "2e+12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string path = write_log("far.csv", c.text);
        // Built outside the try block because the header is good in these logs: the error has to
        // come from reading the row, not from opening the log.
        CsvLog log(path, LogSpec{.columns = {"v"}, .time_column = "t", .time_format = c.format});
        try {
            read_all(log);
            FAIL() << "no error";
        } catch (const HostError& e) {
            const int line = c.time[0] == '-' ? 2 : 3;
            EXPECT_EQ(std::string(e.what()), path + ": line " + std::to_string(line) + ": the row's time, " + c.time +
                                                 " s, lies more than 1e+12 s (over 31,000 years) from zero: no log "
                                                 "runs so long");
        }
    }
    // At the limit a log still reads.
    CsvLog log(write_log("far.csv", "t,v\n-1e12,1\n1e12,2\n"), LogSpec{.columns = {"v"}, .time_column = "t"});
    // The limit itself is allowed on both sides. The span here is 2e12 s, so it is each row's time
    // that is bounded and not the length of the log.
    EXPECT_EQ(read_all(log).size(), 2u);
}

TEST(CsvLog, ALogInMemoryReadsAsItsFile) {
    const std::string text = "note\nt,a\n0,1\n1,NA\nshort\n1,3\n2,4";
    const LogSpec spec{.columns = {"a"}, .time_column = "t"};
    CsvLog file(write_log("memory.csv", text), spec);
    const std::unique_ptr<CsvLog> memory = CsvLog::from_text("memory.csv", text, spec);
    const std::vector<LogRow> from_file = read_all(file), from_memory = read_all(*memory);
    ASSERT_EQ(from_memory.size(), from_file.size());
    for (size_t i = 0; i < from_file.size(); ++i) {
        EXPECT_EQ(from_memory[i].line, from_file[i].line);
        EXPECT_EQ(from_memory[i].time, from_file[i].time);
        EXPECT_EQ(from_memory[i].values, from_file[i].values);
    }
    const LogCounts& c = memory->counts();
    // In order: "note" before the header, rows at times 0, 1 and 2, "short" skipped, NA held,
    // "1,3" merged into the row before it, and nothing dropped.
    EXPECT_EQ(std::vector<int64_t>({c.lines_before_header, c.rows, c.skipped_lines, c.held_cells, c.merged_rows, c.dropped_rows}),
              std::vector<int64_t>({1, 3, 1, 1, 1, 0}));
    try {
        // The first argument is just the name that messages begin with; no such file exists.
        CsvLog::from_text("in memory", "x,y\n", spec);
        FAIL() << "no error";
    } catch (const HostError& e) {
        // rfind with position 0 can match at the start alone, so this is a test for the message's
        // beginning.
        EXPECT_EQ(std::string(e.what()).rfind("in memory: no line holds every column", 0), 0u) << e.what();
    }
}

// Going back to a place reads on as the reader did from it: the held cell, the dropped row
// and the counts, from a file and from bytes alike.
TEST(CsvLog, AReaderPutBackAtAPlaceReadsOnAsBefore) {
    const std::string text = "\xEF\xBB\xBFt,a\n0,1\n1,NA\n0.5,9\n2,3\nnote\n3,NA\n";
    const LogSpec spec{.columns = {"a"}, .time_column = "t"};
    const std::string path = write_log("put_back.csv", text);
    for (bool memory : {false, true}) {
        SCOPED_TRACE(memory);
        std::unique_ptr<CsvLog> log = memory ? CsvLog::from_text("memory.csv", text, spec) : std::make_unique<CsvLog>(path, spec);
        LogRow row;
        ASSERT_TRUE(log->next(row));
        // Taken after the first row and before the rest is read, so the place has to carry more
        // than an offset: the value 1 held for column a, the last time and the counts so far.
        const CsvLog::Position place = log->position();
        const std::vector<LogRow> first = read_all(*log);
        // Copied by value, so that these totals stay put while the reader goes back and counts
        // again.
        const LogCounts counts = log->counts();
        // The log has been read to its end by now, so going back must also work from there. The
        // counts go back with it: otherwise the second pass would add its three rows to the four
        // already counted and give 7.
        log->seek(place);
        const std::vector<LogRow> again = read_all(*log);
        ASSERT_EQ(again.size(), 3u);
        for (size_t i = 0; i < again.size(); ++i) {
            EXPECT_EQ((std::tuple{again[i].line, again[i].time, again[i].values}),
                      (std::tuple{first[i].line, first[i].time, first[i].values}));
        }
        EXPECT_EQ(again[0].values, std::vector<double>{1});  // held from the row before the place
        EXPECT_EQ(std::vector<int64_t>({log->counts().rows, log->counts().held_cells, log->counts().dropped_rows,
                                        log->counts().skipped_lines}),
                  std::vector<int64_t>({counts.rows, counts.held_cells, counts.dropped_rows, counts.skipped_lines}));
        // The comparison above would also hold if both passes missed the dropped row, so its
        // number is pinned: the row at 0.5 after the one at 1.
        EXPECT_EQ(log->counts().dropped_rows, 1);
    }
}

}  // namespace
}  // namespace qel::host
