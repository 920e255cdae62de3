// gauge-host play on the built modules: a dirty log's summary counts; the example flight
// read back off the dials wherever the logged value has been steady for two seconds; every
// lamp change at the update where the lamp's own rule says; the events, the animation's
// frames and a failure window; and mistakes on the command line refused before any output.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "broken_modules.h"
#include "picture_files.h"
#include "run_gauge_host.h"

namespace qel::test {
namespace {

namespace fs = std::filesystem;

const std::string kExamples = QEL_EXAMPLES_DIR;

// The example flight as the README plays it.
std::vector<std::string> flight_args(std::vector<std::string> outputs) {
    std::vector<std::string> args = {"play", kExamples + "/flight.csv", "--layout", kExamples + "/panel.ini",
                                     "--modules", QEL_MODULE_DIR, "--time", "TIME:clock",
                                     "--map", "390=RPM", "--map", "416=OILT:degF", "--map", "418=OILP:psi",
                                     "--map", "425=FUELP:psi", "--map", "753=VOLTS:V", "--map", "364=BATT",
                                     "--set", "363=0"};
    args.insert(args.end(), outputs.begin(), outputs.end());
    return args;
}

struct Csv {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    size_t column(const std::string& name) const {
        for (size_t i = 0; i < header.size(); ++i)
            if (header[i] == name) return i;
        ADD_FAILURE() << "no column " << name;
        return 0;
    }
};

// Cells as CSV spells them: a quoted cell may hold commas, doubled quotes and line ends.
Csv read_csv(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::vector<std::string>> lines(1, std::vector<std::string>(1));
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        std::string& cell = lines.back().back();
        if (quoted && c == '"' && i + 1 < text.size() && text[i + 1] == '"')
            cell += text[++i];
        else if (c == '"')
            quoted = !quoted;
        else if (!quoted && c == ',')
            lines.back().emplace_back();
        else if (!quoted && c == '\n')
            lines.emplace_back(1);
        else if (quoted || c != '\r')
            cell += c;
    }
    if (lines.back() == std::vector<std::string>(1)) lines.pop_back();
    Csv csv;
    csv.header = lines.front();
    csv.rows.assign(lines.begin() + 1, lines.end());
    return csv;
}

TEST(Play, ADirtyLogPlaysWithTheRightCountsInItsSummary) {
    const std::string dir = scratch_dir(), log = dir + "/dirty.csv";
    std::ofstream(log, std::ios::binary) << "Engine monitor export\r\n"    // 1 before the header
                                            "unit 2, firmware 3.1\r\n"     // 2 before the header
                                            "TIME,RPM,VOLTS\r\n"           // 3 the header
                                            "0,0,24\r\n"
                                            "1,NA,24\r\n"                  // a held cell
                                            "2,1000,\r\n"                  // a held cell
                                            "TIME,RPM,VOLTS\r\n"           // a second header
                                            "-- engine start --\r\n"       // a note
                                            "3,1500,27\r\n"
                                            "2.5,1700,27\r\n"              // time going backwards: line 10
                                            "4,2000,28\r\n"
                                            "\r\n"                         // blank: passed over
                                            "5,2000\r\n"                   // too few fields
                                            "6,2100,28\r\n";
    const std::string frames = dir + "/frames.csv";
    RunResult r = run_gauge_host({"play", log, module_path("Qel_RPM"), module_path("Qel_Volts_Warn"), "--time", "TIME",
                                  "--map", "390=RPM", "--map", "753=VOLTS", "--set", "364=1", "--log", frames});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("dirty.csv: 6 rows (header on line 3, 2 lines before it), 3 lines skipped (not data), "
                         "2 cells held (empty or not a number), 0 rows merged (at the time of the row before: the later values "
                         "stand), 1 row dropped (time going back)"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("warning: the time on line 10 goes back before the row before; the row is dropped"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("109 updates from 00:00:00 to 00:00:06 of the log, 109 frames"), std::string::npos) << r.err;
    // The held cell: RPM stays 0 from 0 s to 1 s, then runs to 1000 at 2 s.
    const Csv csv = read_csv(frames);
    ASSERT_EQ(csv.rows.size(), 109u);
    const size_t rpm = csv.column("390"), volts = csv.column("753");
    EXPECT_EQ(csv.rows[18][rpm], "0");      // 1 s
    EXPECT_EQ(csv.rows[27][rpm], "500");    // 1.5 s
    EXPECT_EQ(csv.rows[27][volts], "24");   // the empty cell held 24
    EXPECT_EQ(csv.rows[54][rpm], "1500");   // 3 s: the row at 2.5 s was dropped
    EXPECT_EQ(csv.rows[63][rpm], "1750");   // 3.5 s
}

TEST(Play, AModulesOwnNamesAreWholeCellsOfTheFramesLog) {
    const std::string dir = scratch_dir(), log = dir + "/log.csv", frames = dir + "/frames.csv";
    const std::string name("a,b\"c\rd", 7);  // as long as "qel_rpm"
    write_renamed_module(module_path("Qel_RPM"), dir + "/Qel_RPM.gau", name);
    std::ofstream(log) << "t,rpm\n0,0\n1,1000\n";
    RunResult r = run_gauge_host({"play", log, dir + "/Qel_RPM.gau", "--time", "t", "--map", "390=rpm", "--log", frames});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Csv csv = read_csv(frames);
    EXPECT_EQ(csv.header.at(csv.column(name + ".needle1.drawn_deg")), name + ".needle1.drawn_deg");
    ASSERT_EQ(csv.rows.size(), 19u);
    for (const auto& row : csv.rows) EXPECT_EQ(row.size(), csv.header.size());
}

// The logged value at time t (seconds from the first row), in the dial's unit.
struct Logged {
    std::vector<double> times;
    std::vector<double> values;
    double at(double t) const {
        for (size_t i = 0; i + 1 < times.size(); ++i)
            if (t <= times[i + 1]) return values[i] + (values[i + 1] - values[i]) * (t - times[i]) / (times[i + 1] - times[i]);
        return values.back();
    }
    bool steady(double t, double seconds) const {
        const double v = at(t);
        for (size_t i = 0; i < times.size(); ++i)
            if (times[i] >= t - seconds && times[i] <= t && values[i] != v) return false;
        return at(t - seconds) == v;
    }
};

std::map<std::string, Logged> example_log() {
    const Csv csv = read_csv(kExamples + "/flight.csv");
    std::map<std::string, Logged> logged;
    double first = -1;
    for (const auto& row : csv.rows) {
        const double clock = std::stoi(row[0].substr(0, 2)) * 3600 + std::stoi(row[0].substr(3, 2)) * 60 + std::stod(row[0].substr(6));
        if (first < 0) first = clock;
        for (const char* name : {"RPM", "OILT", "OILP", "FUELP"}) {
            double v = std::stod(row[csv.column(name)]);
            if (std::string(name) == "OILT") v = (v - 32) * 5 / 9;  // degF as the dial shows it, degC
            logged[name].times.push_back(clock - first);
            logged[name].values.push_back(v);
        }
    }
    return logged;
}

TEST(Play, TheExampleFlightReadsBackWhereverTheValueIsSteadyAndEachLampFollowsItsRule) {
    const std::string dir = scratch_dir(), frames = dir + "/frames.csv";
    RunResult r = run_gauge_host(flight_args({"--log", frames, "--events"}));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Csv csv = read_csv(frames);
    const std::map<std::string, Logged> logged = example_log();

    // Each needle against its logged column, within the dial's reading accuracy (half its
    // smallest printed division) and inside the range the dial shows.
    struct Needle {
        const char* column;
        const char* reading;
        double accuracy, low, high;
    };
    const Needle needles[] = {{"RPM", "qel_rpm.needle1.table_reading", 50, 0, 3000},
                              {"OILT", "Qel_Oil.needle1.table_reading", 2.5, 0, 100},
                              {"OILP", "Qel_Oil.needle2.table_reading", 2.5, 0, 100},
                              {"FUELP", "Qel_Oil.needle3.table_reading", 0.25, 0, 7}};
    const size_t time = csv.column("time_s");
    for (const Needle& n : needles) {
        SCOPED_TRACE(n.column);
        const size_t reading = csv.column(n.reading);
        int steady = 0;
        double worst = 0;
        for (const auto& row : csv.rows) {
            const double t = std::stod(row[time]);
            const Logged& log = logged.at(n.column);
            if (!log.steady(t, 2.0)) continue;
            const double expected = std::clamp(log.at(t), n.low, n.high);
            const double error = std::fabs(std::stod(row[reading]) - expected);
            worst = std::max(worst, error);
            ++steady;
            ASSERT_LE(error, n.accuracy) << "at " << t << " s: read " << row[reading] << ", logged " << expected;
        }
        EXPECT_GT(steady, 18 * 60);  // over a minute of steady moments for every needle
        EXPECT_LT(worst, n.accuracy / 100);  // a settled needle reads its table backwards exactly
    }

    // One row per update, and every lamp as its rule says at that update, from the tokens
    // the update saw (in the host's units: volts, psf; 363 and 364 as switches).
    ASSERT_EQ(csv.rows.size(), size_t(500 * 18 + 1));
    const size_t v = csv.column("753"), s364 = csv.column("364"), s363 = csv.column("363"), p = csv.column("418");
    const size_t volts_lamp = csv.column("Qel_Volts_Warn.lamp"), oil_lamp = csv.column("Qel_Oil_Warn.lamp");
    const size_t clock = csv.column("clock");  // the log keeps clock time: the last column, its time of day
    std::string changes;
    bool volts_was = false, oil_was = false;
    for (const auto& row : csv.rows) {
        const double volts = std::stod(row[v]), press = std::stod(row[p]);
        const bool a = std::stod(row[s364]) != 0, b = std::stod(row[s363]) != 0;
        const bool volts_lit = volts < 22.0 && a;
        const bool oil_lit = press < 2150.0 && (a || (press > 1900.0 && b));
        ASSERT_EQ(row[volts_lamp], volts_lit ? "1" : "0") << "at " << row[time] << " s, " << volts << " V";
        ASSERT_EQ(row[oil_lamp], oil_lit ? "1" : "0") << "at " << row[time] << " s, " << press << " psf";
        ASSERT_EQ(clock, row.size() - 1);
        const std::string stamp = row[clock].substr(0, 8) + "  ";  // the events' label: the second it is in
        if (volts_lit != volts_was) changes += stamp + std::string("Qel_Volts_Warn lamp ") + (volts_lit ? "lit\n" : "dark\n");
        if (oil_lit != oil_was) changes += stamp + std::string("Qel_Oil_Warn lamp ") + (oil_lit ? "lit\n" : "dark\n");
        volts_was = volts_lit, oil_was = oil_lit;
    }
    // The story of the flight, by the log's clock: battery on, both lit; the engine takes over;
    // oil pressure lost; the generator lost; battery off. The other events are the needles'.
    std::string lamp_events, needle_events;
    std::istringstream out_lines(r.out);
    for (std::string line; std::getline(out_lines, line);)
        (line.find(" lamp ") != std::string::npos ? lamp_events : needle_events) += line + "\n";
    EXPECT_EQ(lamp_events, changes);
    // Each needle's turns to reading apart and back are events, at the second the frame log's
    // .apart column turns, with the words of the mark.
    std::string apart_turns;
    const std::vector<std::pair<std::string, std::string>> needle_labels = {
        {"qel_rpm.needle1", "qel_rpm engine speed, rpm"}, {"Qel_Oil.needle1", "Qel_Oil oil temperature, \u00b0C"},
        {"Qel_Oil.needle2", "Qel_Oil oil pressure, psi"}, {"Qel_Oil.needle3", "Qel_Oil fuel pressure, psi"}};
    std::map<std::string, bool> was;
    for (const auto& row : csv.rows)
        for (const auto& [id, label] : needle_labels) {
            const bool apart = row[csv.column(id + ".apart")] == "1";
            if (apart != was[id]) apart_turns += row[clock].substr(0, 8) + "  " + label + (apart ? " reads apart: " : " reads true again: ");
            was[id] = apart;
        }
    std::string said;
    std::istringstream needle_lines(needle_events);
    for (std::string line; std::getline(needle_lines, line);) {
        const size_t words = line.find(": ");
        said += line.substr(0, words + 2);
    }
    EXPECT_EQ(said, apart_turns) << needle_events;
    EXPECT_NE(needle_events.find("14:05:37  Qel_Oil oil pressure, psi reads apart: reads 33.18 psi for 30.56 given, 2.621 psi high\n"),
              std::string::npos) << needle_events;
    EXPECT_EQ(changes,
              "14:05:10  Qel_Volts_Warn lamp lit\n14:05:10  Qel_Oil_Warn lamp lit\n"
              "14:05:35  Qel_Oil_Warn lamp dark\n14:05:36  Qel_Volts_Warn lamp dark\n"
              "14:11:46  Qel_Oil_Warn lamp lit\n14:12:10  Qel_Volts_Warn lamp lit\n"
              "14:13:00  Qel_Volts_Warn lamp dark\n14:13:00  Qel_Oil_Warn lamp dark\n");
    EXPECT_EQ(csv.rows[0][clock], "14:05:00.000");
    EXPECT_EQ(csv.rows[1][clock], "14:05:00.056");  // 1/18 s, to the millisecond
    EXPECT_EQ(csv.rows[1][time], "0.0556");          // time_s as it was
}

// What a pilot reads off the printed dials: the tachometer's 500 on its 400 mark, 50 psi of
// oil pressure past the 60 mark, fuel pressure beyond the scale and back; the columns, the
// events, the summary and the chart's shading where given and read lie apart.
TEST(Play, ReadingsAreTakenOffThePrintedDial) {
    const std::string dir = scratch_dir(), log = dir + "/pilot.csv", frames = dir + "/frames.csv", chart = dir + "/chart.png";
    {
        std::ofstream out(log);
        out << "TIME,RPM,OILP,FUELP\n0,500,25,5\n10,500,25,5\n11,500,25,44\n15,500,50,44\n20,500,50,44\n21,500,50,5\n"
               "30,500,50,5\n";
    }
    const RunResult r = run_gauge_host({"play", log, std::string(QEL_MODULE_DIR) + "/Qel_RPM.gau",
                                        std::string(QEL_MODULE_DIR) + "/Qel_Oil.gau", "--time", "TIME", "--map", "390=RPM",
                                        "--map", "418=OILP:psi", "--map", "425=FUELP:psi", "--log", frames, "--plot", chart,
                                        "--events"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Csv csv = read_csv(frames);
    const std::vector<std::string>& last = csv.rows.back();
    EXPECT_NEAR(std::stod(last[csv.column("qel_rpm.needle1.reading")]), 400, 10);
    EXPECT_NEAR(std::stod(last[csv.column("qel_rpm.needle1.table_reading")]), 500, 1e-6);
    EXPECT_NEAR(std::stod(last[csv.column("Qel_Oil.needle2.reading")]), 61, 1);
    EXPECT_NEAR(std::stod(last[csv.column("Qel_Oil.needle2.table_reading")]), 50, 1e-6);

    // Named as a pilot knows the needle; beyond its scale with the value given and the end it passed.
    EXPECT_NE(r.out.find("00:00:10  Qel_Oil fuel pressure, psi beyond its scale: 11.5 psi given; the dial ends at 10\n"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("00:00:20  Qel_Oil fuel pressure, psi back on its scale: "), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("play: Qel_Oil fuel pressure, psi (Qel_Oil.needle3, token 425): 5 to 44 psi given, "),
              std::string::npos) << r.err;
    EXPECT_NE(r.err.find("beyond its scale (0 to 10) for 3"), std::string::npos) << r.err;  // 10.1 to 20.9 s of 30
    EXPECT_NE(r.err.find("pinned at its table's end or by its code for 3"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("play: qel_rpm engine speed, rpm (qel_rpm.needle1, token 390): 500 rpm given, "), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("more than 50 rpm (half a division) apart for 100% of the play"), std::string::npos) << r.err;
    // The oil temperature is never fed: not set, never a converted zero (-273 degC).
    EXPECT_NE(r.err.find("play: Qel_Oil oil temperature, \u00b0C (Qel_Oil.needle1, token 416): not set, 0 read\n"),
              std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Qel_Oil.needle1"), std::string::npos) << r.out;
    // What the columns say of the fuel needle at 15 s (44 psi: beyond, which is not apart) and at the end
    // (5 psi, read as 5.14: within half a division).
    const std::vector<std::string>& at_15 = csv.rows[size_t(15 * 18)];
    const std::vector<std::string> fields = {"given", "beyond_scale", "apart"};
    const std::vector<std::vector<std::string>> expected = {{"44", "1", "0"}, {"5", "0", "0"}};
    for (size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(at_15[csv.column("Qel_Oil.needle3." + fields[i])], expected[0][i]) << fields[i];
        EXPECT_EQ(last[csv.column("Qel_Oil.needle3." + fields[i])], expected[1][i]) << fields[i];
        EXPECT_EQ(last[csv.column("Qel_Oil.needle1." + fields[i])], i == 1 ? "0" : "") << fields[i];  // never set
    }

    // The oil pressure strip (the third): plain while 25 psi reads true, shaded at 50 psi.
    const Picture picture = read_png(chart);
    const int strip_top = 34 + 2 * (110 + 12), plot_left = 200, plot_width = 1200 - 200 - 24;
    auto pixel_at = [&](double t) { return picture.at(plot_left + int(t / 30 * plot_width), strip_top + 2); };
    EXPECT_EQ(pixel_at(5)[1], 255);
    EXPECT_LT(pixel_at(25)[1], 235);
    EXPECT_GT(pixel_at(25)[0], 240);
}

// A tolerance decides what is flagged, never what is read: every column of the example
// flight's frame log but the .apart flags is the same bytes under every tolerance, while the
// flags move, and the summary names, per needle, the tolerance it judged by (its own
// quantity's, else the one for every dial, else half a division).
TEST(Play, ToleranceChangesTheFlagsAndNeverTheReadings) {
    const std::string dir = scratch_dir();
    struct Case {
        std::vector<std::string> tolerances;
        const char* oil_pressure;  // as its summary line says it
        const char* rpm;
    };
    const Case cases[] = {
        {{}, "more than 2.5 psi (half a division) apart for ", "more than 50 rpm (half a division) apart for "},
        {{"--tolerance", "0.5"}, "more than 0.5 degrees apart for ", "more than 0.5 degrees apart for "},
        {{"--tolerance", "0.1div"}, "more than 0.5 psi (0.1 divisions) apart for ", "more than 10 rpm (0.1 divisions) apart for "},
        {{"--tolerance", "2psi"}, "more than 2 psi apart for ", "more than 50 rpm (half a division) apart for "},
        {{"--tolerance", "13.79kPa", "--tolerance", "3deg"}, "more than 13.79 kPa apart for ", "more than 3 degrees apart for "},
    };
    auto is_flag = [](const std::string& name) { return name.size() > 6 && name.compare(name.size() - 6, 6, ".apart") == 0; };
    std::optional<Csv> first;
    std::map<std::string, std::string> oil_temperature_share;
    for (const Case& c : cases) {
        const std::string name = c.tolerances.empty() ? "default" : c.tolerances[1];
        SCOPED_TRACE(name);
        std::vector<std::string> outputs = {"--log", dir + "/frames.csv"};
        outputs.insert(outputs.end(), c.tolerances.begin(), c.tolerances.end());
        const RunResult r = run_gauge_host(flight_args(outputs));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const Csv csv = read_csv(dir + "/frames.csv");
        if (!first) {
            first = csv;
            // Values are written with the dial's own symbols, as the needle's name writes them.
            EXPECT_NE(r.err.find("15 to 80 \u00b0C given"), std::string::npos) << r.err;
            // Every reading is there: none was emptied.
            for (const char* column : {"qel_rpm.needle1.reading", "Qel_Oil.needle1.reading", "Qel_Oil.needle2.reading",
                                       "Qel_Oil.needle3.reading"})
                for (const std::vector<std::string>& row : csv.rows) ASSERT_FALSE(row[csv.column(column)].empty()) << column;
        }
        ASSERT_EQ(csv.header, first->header);
        ASSERT_EQ(csv.rows.size(), first->rows.size());
        size_t flags_moved = 0;
        for (size_t col = 0; col < csv.header.size(); ++col)
            for (size_t row = 0; row < csv.rows.size(); ++row) {
                if (is_flag(csv.header[col])) {
                    flags_moved += csv.rows[row][col] != first->rows[row][col];
                    continue;
                }
                ASSERT_EQ(csv.rows[row][col], first->rows[row][col]) << csv.header[col] << ", row " << row + 1;
            }
        if (name != "default") EXPECT_GT(flags_moved, 0u);
        const size_t oil = r.err.find("play: Qel_Oil oil pressure, psi (Qel_Oil.needle2, ");
        ASSERT_NE(oil, std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.oil_pressure, oil), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.rpm), std::string::npos) << r.err;
        const size_t temperature = r.err.find("play: Qel_Oil oil temperature, ");
        const size_t share = r.err.find(" apart for ", temperature);
        oil_temperature_share[name] = r.err.substr(share, r.err.find(" of the play", share) - share);
    }
    // Oil temperature reads within a degree Celsius of what it is given: never half a
    // division (2.5 degC) apart, but apart at times at a tenth of one, or half a degree.
    EXPECT_EQ(oil_temperature_share["default"], " apart for 0%");
    EXPECT_NE(oil_temperature_share["0.1div"], " apart for 0%");
    EXPECT_NE(oil_temperature_share["0.5"], " apart for 0%");
}

TEST(Play, FramesEverySpeedUpdatesWithATimeStampAndAFailureWindow) {
    const std::string dir = scratch_dir(), frames = dir + "/frames/", log = dir + "/frames.csv";
    RunResult r = run_gauge_host(flight_args({"--from", "14:10:00", "--to", "14:10:35", "--speed", "90", "-o", frames,
                                              "--log", log, "--fail", "20@310-320"}));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // 35 s of cruise at 18 updates a second, and one update more: 631 updates, a frame every 90th.
    const Csv csv = read_csv(log);
    ASSERT_EQ(csv.rows.size(), 8u);
    EXPECT_EQ(csv.rows[0][0], "300.0000");
    EXPECT_EQ(csv.rows[1][0], "305.0000");
    std::vector<Picture> pictures;
    for (int i = 0; i < 8; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%04d.png", i);
        pictures.push_back(read_png(frames + name));
        EXPECT_EQ(pictures.back().width, 760);
        EXPECT_EQ(pictures.back().height, 330);
    }
    EXPECT_FALSE(fs::exists(frames + "frame_0008.png"));
    // Between two frames of steady cruise only the time stamp changes, in the bottom-right corner.
    auto differ = [&](const Picture& a, const Picture& b, bool in_corner) {
        int n = 0;
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) {
                const bool corner = x >= a.width - 90 && y >= a.height - 30;
                if (corner == in_corner) n += std::memcmp(a.at(x, y), b.at(x, y), 4) != 0;
            }
        return n;
    };
    EXPECT_GT(differ(pictures[0], pictures[1], true), 10);  // 00:05:00 and 00:05:05
    EXPECT_EQ(differ(pictures[0], pictures[1], false), 0);
    // Failure 20 from 310 s to 320 s: the engine gauge's needles rest, and come back after.
    const size_t oil = csv.column("Qel_Oil.needle2.table_reading");
    EXPECT_NEAR(std::stod(csv.rows[1][oil]), 55, 0.01);  // 305 s
    EXPECT_EQ(std::stod(csv.rows[3][oil]), 0);           // 315 s: failed, at rest
    EXPECT_NEAR(std::stod(csv.rows[5][oil]), 55, 0.01);  // 325 s
    EXPECT_GT(differ(pictures[1], pictures[3], false), 100);
}

// A log of clock times labels its moments by its own clock, to the decimals it has, past
// midnight as the clock shows them, and its frame log gains a last column, clock; a log in
// seconds keeps the time since its first row and its columns. The chart's ticks stand on
// round times of the same clock: 23:59:59 is half a second into the play.
TEST(Play, MomentsAreLabelledByTheLogsOwnClock) {
    struct Case {
        const char* name;
        const char* log;  // VOLTS from 28 to 20 over 3 s: below 22 V at 2.25 s
        const char* time;
        const char* event;
        const char* last_column;
        const char* first_clock;  // nullptr: no clock column
        double first_tick;        // seconds into the play
    };
    const Case cases[] = {
        {"clock", "t,v\n23:59:58.5,28\n00:00:01.5,20\n00:00:04.5,20\n", "t:clock",
         "00:00:00.7  Qel_Volts_Warn lamp lit\n", "clock", "23:59:58.500", 0.5},
        {"seconds", "t,v\n0.5,28\n3.5,20\n6.5,20\n", "t", "00:00:02  Qel_Volts_Warn lamp lit\n", "Qel_Volts_Warn.lamp",
         nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = scratch_dir(), log = dir + "/volts.csv", frames = dir + "/frames.csv", chart = dir + "/chart.png";
        std::ofstream(log) << c.log;
        const RunResult r = run_gauge_host({"play", log, module_path("Qel_Volts_Warn"), "--time", c.time, "--map", "753=v:V",
                                            "--set", "364=1", "--events", "--log", frames, "--plot", chart});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, c.event);
        const Csv csv = read_csv(frames);
        EXPECT_EQ(csv.header.back(), c.last_column);
        EXPECT_EQ(csv.rows[27][0], "1.5000");  // time_s as ever
        if (c.first_clock) {
            EXPECT_EQ(csv.rows[0].back(), c.first_clock);
            EXPECT_EQ(csv.rows[27].back(), "00:00:00.000");
        }
        // The ticks below the lamp's band, over a play of 6 s on 976 pixels from x = 200.
        const Picture picture = read_png(chart);
        const int tick_y = 34 + 26 + 12 - 12 + 2;
        auto tick_at = [&](double t) { return picture.at(200 + int(std::lround(t / 6 * 976)), tick_y)[0] < 128; };
        EXPECT_TRUE(tick_at(c.first_tick));
        EXPECT_TRUE(tick_at(c.first_tick + 1));
        EXPECT_FALSE(tick_at(c.first_tick + 0.5));
    }
}

struct BadPlay {
    const char* name;
    std::vector<std::string> args;  // after "play LOG MODULE"
    int exit_code;
    const char* message;
};

class PlayRefuses : public ::testing::TestWithParam<BadPlay> {};

TEST_P(PlayRefuses, BeforeAnyOutputIsTouched) {
    const BadPlay& bad = GetParam();
    const std::string dir = scratch_dir(), log = dir + "/log.csv", out = dir + "/out.csv";
    std::ofstream(log) << "t,rpm\n0,0\n1,100\n";
    std::ofstream(out) << "earlier bytes";
    std::vector<std::string> args = {"play", log, module_path("Qel_RPM"), "--log", out};
    args.insert(args.end(), bad.args.begin(), bad.args.end());
    RunResult r = run_gauge_host(args);
    EXPECT_EQ(r.exit_code, bad.exit_code) << r.err;
    EXPECT_NE(r.err.find(bad.message), std::string::npos) << r.err;
    std::ifstream in(out);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "earlier bytes");
}

INSTANTIATE_TEST_SUITE_P(
    Play, PlayRefuses,
    ::testing::Values(
        BadPlay{"unit_of_another_quantity", {"--time", "t", "--map", "390=rpm:psi"}, 2,
                "--map 390=rpm:psi: 'psi' is a unit of pressure, but token 390 is engine speed"},
        BadPlay{"unknown_unit", {"--time", "t", "--map", "416=rpm:celsius"}, 2, "unknown unit 'celsius'"},
        BadPlay{"no_such_column", {"--time", "t", "--map", "390=revs"}, 1,
                "log.csv: no line holds every column the play needs (revs, t); the line most like a header is line 1: "
                "\"t,rpm\" (separated by commas): no revs"},
        BadPlay{"mapped_twice", {"--time", "t", "--map", "390=rpm", "--map", "390=t"}, 2, "token 390 is mapped twice"},
        BadPlay{"mapped_and_set", {"--time", "t", "--map", "390=rpm", "--set", "390=5"}, 2, "is already mapped or set"},
        BadPlay{"time_and_rate", {"--time", "t", "--rate", "2", "--map", "390=rpm"}, 2, "give --time or --rate, not both"},
        BadPlay{"bad_failure", {"--time", "t", "--map", "390=rpm", "--fail", "20@5"}, 2, "expected KEY@FROM-TO"},
        BadPlay{"hexadecimal_map_token", {"--time", "t", "--map", "0x186=rpm"}, 2,
                "--map 0x186=rpm: token id 0x186 is hexadecimal; token ids are decimal (0x186 is 390)"},
        BadPlay{"hexadecimal_failure_key", {"--time", "t", "--map", "390=rpm", "--fail", "0x14@0-1"}, 2,
                "--fail 0x14@0-1: failure key 0x14 is hexadecimal; failure keys are decimal (0x14 is 20)"},
        BadPlay{"failure_key_zero", {"--time", "t", "--map", "390=rpm", "--fail", "00@0-1"}, 2,
                "--fail 00@0-1: failure key 00 is out of range: failure keys go from 1 to 65535"},
        BadPlay{"from_after_end", {"--time", "t", "--map", "390=rpm", "--from", "5"}, 2, "is after the log's end"},
        BadPlay{"to_before_from", {"--time", "t", "--map", "390=rpm", "--from", "0.5", "--to", "0.2"}, 2,
                "--to 0.2 is not after --from 0.5"},
        BadPlay{"no_map", {"--time", "t"}, 2, "give at least one --map"},
        BadPlay{"plot_not_png", {"--time", "t", "--map", "390=rpm", "--plot", "chart.jpg"}, 2,
                "--plot draws a PNG picture"},
        BadPlay{"tolerance_in_no_unit", {"--time", "t", "--map", "390=rpm", "--tolerance", "2furlong"}, 2,
                "--tolerance: 'furlong' in 2furlong is no unit: deg, div or one of rpm; degR"},
        BadPlay{"tolerance_below_zero", {"--time", "t", "--map", "390=rpm", "--tolerance", "-1psi"}, 2,
                "--tolerance: expected a finite number of degrees from 0 to 180, got '-1psi'; or give divisions (0.5div) "
                "or the dial's unit (2psi)"},
        BadPlay{"two_tolerances_for_every_dial", {"--time", "t", "--map", "390=rpm", "--tolerance", "1deg", "--tolerance", "0.5div"},
                2, "--tolerance: a second tolerance in degrees or divisions, 0.5div: give one"},
        BadPlay{"two_tolerances_of_one_quantity",
                {"--time", "t", "--map", "390=rpm", "--tolerance", "2psi", "--tolerance", "10kPa"}, 2,
                "--tolerance: a second tolerance in pressure, 10kPa: give one"}),
    [](const auto& info) { return std::string(info.param.name); });

// The ends of the play's windows, on a four-second log of steady oil pressure (60 psi,
// needle 2 of the engine gauge aimed at 301.3 degrees; 180 at rest, as a failed needle is):
// a failure is active from its first update to the one before its end; --to past the log
// ends at the log's last row; a time of day before the log's first row is the next day's
// only where the log runs on to it past midnight, and refused otherwise.
struct WindowCase {
    const char* name;
    enum Log { seconds, clock, midnight } log;  // clock: from 10:00:00; midnight: from 23:59:58
    std::vector<std::string> args;  // after the log, the module, --time and --map
    int exit_code;
    const char* message;            // in standard error
    size_t rows;                    // of the frame log
    std::vector<std::pair<size_t, const char*>> targets;  // row, needle 2's target_deg
};

class PlayWindowEnds : public ::testing::TestWithParam<WindowCase> {};

constexpr const char* kAimed = "301.34594519176807";

TEST_P(PlayWindowEnds, AtTheUpdateTheyName) {
    const WindowCase& c = GetParam();
    const std::string dir = scratch_dir(), log = dir + "/oil.csv", out = dir + "/frames.csv";
    std::ofstream(log) << (c.log == WindowCase::clock      ? "t,p\n10:00:00,60\n10:00:04,60\n"
                           : c.log == WindowCase::midnight ? "t,p\n23:59:58,60\n00:00:02,60\n"
                                                           : "t,p\n0,60\n4,60\n");
    std::vector<std::string> args = {"play", log, module_path("Qel_Oil"), "--time", c.log == WindowCase::seconds ? "t" : "t:clock",
                                     "--map", "418=p:psi", "--log", out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = run_gauge_host(args);
    ASSERT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.exit_code != 0) {
        EXPECT_FALSE(fs::exists(out));
        return;
    }
    const Csv csv = read_csv(out);
    ASSERT_EQ(csv.rows.size(), c.rows);
    const size_t target = csv.column("Qel_Oil.needle2.target_deg");
    for (const auto& [row, value] : c.targets) EXPECT_EQ(csv.rows.at(row)[target], value) << "row " << row;
}

INSTANTIATE_TEST_SUITE_P(
    Play, PlayWindowEnds,
    ::testing::Values(
        // Rows 18 and 36 are 1 s and 2 s.
        WindowCase{"failure_from_its_first_update_to_before_its_end", WindowCase::seconds, {"--fail", "20@1-2"}, 0,
                   "73 updates from 00:00:00 to 00:00:04", 73,
                   {{17, kAimed}, {18, "180"}, {35, "180"}, {36, kAimed}}},
        WindowCase{"failure_in_clock_time", WindowCase::clock, {"--fail", "20@10:00:01-10:00:02"}, 0, "73 updates", 73,
                   {{17, kAimed}, {18, "180"}, {35, "180"}, {36, kAimed}}},
        // Ending on the last update, the failure is over at it.
        WindowCase{"failure_ending_at_the_last_update", WindowCase::seconds, {"--fail", "20@3.5-4"}, 0, "73 updates", 73,
                   {{62, kAimed}, {63, "180"}, {71, "180"}, {72, kAimed}}},
        WindowCase{"failure_past_the_end", WindowCase::seconds, {"--fail", "20@3.5-9"}, 0, "73 updates", 73, {{72, "180"}}},
        WindowCase{"to_past_the_end", WindowCase::seconds, {"--to", "99"}, 0, "73 updates from 00:00:00 to 00:00:04", 73,
                   {{72, kAimed}}},
        WindowCase{"to_a_moment_past_the_end", WindowCase::seconds, {"--to", "4.06"}, 0, "73 updates from 00:00:00 to 00:00:04", 73,
                   {}},
        WindowCase{"to_at_the_end", WindowCase::seconds, {"--to", "4"}, 0, "73 updates from 00:00:00 to 00:00:04", 73, {}},
        WindowCase{"to_past_the_end_in_clock_time", WindowCase::clock, {"--to", "10:00:09"}, 0,
                   "73 updates from 10:00:00 to 10:00:04", 73, {}},
        WindowCase{"clock_from_at_the_first_time", WindowCase::clock, {"--from", "10:00:00"}, 0,
                   "73 updates from 10:00:00 to 10:00:04", 73, {{0, kAimed}}},
        WindowCase{"clock_from_half_a_second_before_the_end", WindowCase::clock, {"--from", "10:00:03.5"}, 0,
                   "10 updates from 10:00:03 to 10:00:04", 10, {{0, kAimed}}},
        WindowCase{"from_at_the_end", WindowCase::seconds, {"--from", "4"}, 2,
                   "--to (the log's end) is not after --from 4: the log runs 00:00:04 from its first row", 0, {}},
        WindowCase{"from_a_moment_past_the_end", WindowCase::seconds, {"--from", "4.01"}, 2,
                   "--from 4.01 is after the log's end: the log runs 00:00:04 from its first row", 0, {}},
        WindowCase{"clock_from_a_second_before_the_first_time", WindowCase::clock, {"--from", "09:59:59"}, 2,
                   "--from: 09:59:59 is before the log's first row at 10:00:00, and the log does not run on to it the "
                   "next day: the log's clock runs from 10:00:00 to 10:00:04", 0, {}},
        // Not the next day's 09:59, cut to the log's end: the play that was asked for cannot be.
        WindowCase{"clock_to_before_the_first_time", WindowCase::clock, {"--to", "09:59:00"}, 2,
                   "--to: 09:59:00 is before the log's first row at 10:00:00", 0, {}},
        WindowCase{"clock_failure_before_the_first_time", WindowCase::clock, {"--fail", "20@09:00:00-10:00:02"}, 2,
                   "--fail 20@09:00:00-10:00:02: 09:00:00 is before the log's first row at 10:00:00", 0, {}},
        // Past midnight the clock's times are the next day's, and are labelled as the clock shows them.
        WindowCase{"clock_to_past_midnight", WindowCase::midnight, {"--to", "00:00:01"}, 0,
                   "55 updates from 23:59:58 to 00:00:01", 55, {{54, kAimed}}},
        WindowCase{"clock_failure_across_midnight", WindowCase::midnight, {"--fail", "20@23:59:59-00:00:00"}, 0,
                   "73 updates from 23:59:58 to 00:00:02", 73, {{17, kAimed}, {18, "180"}, {35, "180"}, {36, kAimed}}},
        WindowCase{"clock_to_before_the_first_time_past_the_end_next_day", WindowCase::midnight, {"--to", "23:00:00"}, 2,
                   "--to: 23:00:00 is before the log's first row at 23:59:58, and the log does not run on to it the "
                   "next day: the log's clock runs from 23:59:58 to 00:00:02", 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A log that plays, but not as its writer meant, says so before the play; one that cannot
// play says what would make it.
TEST(Play, ALogThatLooksWrongSaysWhatToGive) {
    const struct {
        const char* name;
        const char* text;
        std::vector<std::string> args;  // after the log, the module and --log
        int exit_code;
        const char* message;
    } cases[] = {
        {"decimal_commas", "time;rpm\n0;1000,5\n1;1200,25\n", {"--time", "time", "--map", "390=rpm"}, 0,
         "log.csv: warning: column 'rpm': 2 of 2 cells are numbers only with a decimal comma (\"1000,5\" on line 2), "
         "and were held as no number: give --decimal ,"},
        {"decimal_comma_times", "time;rpm\n0,5;1000\n1,5;1200\n", {"--time", "time", "--map", "390=rpm"}, 1,
         "log.csv: no data rows after the header on line 1; the column time holds numbers with a decimal comma "
         "(\"0,5\" on line 2): give --decimal ,"},
        {"no_number", "t,rpm,note\n0,0,a\n1,100,b\n", {"--time", "t", "--map", "390=note"}, 0,
         "log.csv: warning: column 'note' holds no number in any of its 2 rows"},
        {"time_by_mistake", "t,RPM\n0,2300\n1,2100\n2,2500\n", {"--time", "RPM", "--map", "390=t"}, 0,
         "log.csv: warning: the time column 'RPM' does not rise: on line 3 it goes from 2300 to 2100 (1 row dropped "
         "for going back, 0 merged for standing still); column 't' rises on every row"},
        {"decimal_comma_as_a_word", "time;rpm\n0;1000,5\n1;1200,25\n",
         {"--time", "time", "--map", "390=rpm", "--decimal", "comma"}, 0, "0 cells held (empty or not a number)"},
        {"clock_without_seconds", "clock,rpm\n14:05,1000\n14:07,1200\n", {"--time", "clock:clock", "--map", "390=rpm"},
         0, "2161 updates from 14:05:00 to 14:07:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = scratch_dir(), log = dir + "/log.csv";
        std::ofstream(log) << c.text;
        std::vector<std::string> args = {"play", log, module_path("Qel_RPM"), "--log", dir + "/out.csv"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = run_gauge_host(args);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// A FIFO cannot be read twice, as a play reads its log: play says to give it as standard
// input, serve (which seeks its log) to save it first. Neither waits for a writer.
TEST(Play, AFifoSaysHowToTakeIt) {
    const std::string dir = scratch_dir(), fifo = dir + "/feed";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"play", fifo, module_path("Qel_RPM"), "--map", "390=rpm", "--events"},
         fifo + ": cannot read: it is a FIFO, not a file, and a play reads its log twice (once to measure it); give "
                "it as standard input, which is read once: play - ... < " + fifo},
        {{"serve", module_path("Qel_RPM"), "--play", fifo, "--map", "390=rpm"},
         fifo + ": cannot read: it is a FIFO, not a file, and a play reads its log twice (once to measure it); save "
                "what it carries to a file first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const RunResult r = run_gauge_host(c.args);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// The play reaches the log's last row, and --to, where they fall between two updates: the
// last update is at that time, fed its row, and the summary counts it. A gap longer than
// --hold-gaps holds the row before it.
TEST(Play, TheLastUpdateLandsOnTheLastRowAndAGapIsHeld) {
    const struct {
        const char* name;
        const char* text;
        std::vector<std::string> args;
        size_t rows;                                // of the frame log
        std::vector<std::pair<size_t, const char*>> cells;  // row, its time_s and 390
        const char* summary;
    } cases[] = {
        {"last_row_between_updates", "t,rpm\n0,0\n1,2300\n2.04,0\n", {}, 38,
         {{36, "2.0000,88.461538461538"}, {37, "2.0400,0,"}}, "38 updates from 00:00:00 to 00:00:02"},
        {"to_between_updates", "t,rpm\n0,0\n1,1000\n2,2000\n", {"--to", "1.5"}, 28, {{27, "1.5000,1500,"}},
         "28 updates from 00:00:00 to 00:00:01"},
        {"to_on_an_update", "t,rpm\n0,0\n1,1000\n2,2000\n", {"--to", "1"}, 19, {{18, "1.0000,1000,"}}, "19 updates"},
        {"gap_interpolated", "t,rpm\n0,1000\n30,2500\n", {}, 541, {{270, "15.0000,1750,"}}, "0 to 2500 rpm given"},
        {"gap_held", "t,rpm\n0,1000\n30,2500\n", {"--hold-gaps", "5"}, 541,
         {{270, "15.0000,1000,"}, {539, "29.9444,1000,"}, {540, "30.0000,2500,"}}, "1000 to 2500 rpm given"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = scratch_dir(), log = dir + "/log.csv", out = dir + "/out.csv";
        std::ofstream(log) << c.text;
        std::vector<std::string> args = {"play", log, module_path("Qel_RPM"), "--time", "t", "--map", "390=rpm", "--log", out};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = run_gauge_host(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.err.find(c.summary), std::string::npos) << r.err;
        std::ifstream in(out);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        ASSERT_EQ(lines.size(), c.rows + 1);
        for (const auto& [row, start] : c.cells)
            EXPECT_EQ(lines[row + 1].rfind(start, 0), 0u) << "row " << row << ": " << lines[row + 1];
    }
}

// An animation shows the play at the speed asked: every frame stands for --speed updates
// and lasts 1/18 s, a GIF's hundredths carried from frame to frame (60 and 50 ms in turn)
// where each rounded to 60 ms would play 20 times real time at 18.5; the summary says it.
TEST(Play, AnAnimationRunsAtTheSpeedAskedAndTheSummarySaysIt) {
    const std::string dir = scratch_dir(), log = dir + "/log.csv";
    std::ofstream(log) << "t,rpm\n0,0\n10,3000\n100,3000\n";
    const struct {
        const char* output;
        const char* speed;
        int frames;
        const char* summary;
    } cases[] = {
        {"a.gif", "20", 91, "91 frames at 20 times real time (5.06 s at 18 frames a second)"},
        {"a.png", "20", 91, "91 frames at 20 times real time (5.06 s at 18 frames a second)"},
        {"b.gif", "1", 1801, "1801 frames in real time (100.06 s at 18 frames a second)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const std::string out = dir + "/" + c.output;
        const RunResult r = run_gauge_host({"play", log, module_path("Qel_RPM"), "--time", "t", "--map", "390=rpm",
                                            "--speed", c.speed, "--width", "40", "-o", out});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.err.find(c.summary), std::string::npos) << r.err;
        const bool gif = std::string(c.output).find(".gif") != std::string::npos;
        const Animation a = gif ? read_gif(out) : read_apng(out);
        double total = 0;
        for (double d : a.delays) total += d;
        // A GIF to the hundredth: round(100 * frames / 18) hundredths in all.
        const double expected = gif ? std::round(100.0 * c.frames / 18) / 100 : c.frames / 18.0;
        EXPECT_NEAR(total, expected, 1e-9);
    }
    const RunResult r = run_gauge_host({"play", log, module_path("Qel_RPM"), "--time", "t", "--map", "390=rpm", "--speed",
                                        "20", "--log", dir + "/frames.csv"});
    EXPECT_NE(r.err.find("91 frames (one every 20 updates)"), std::string::npos) << r.err;
}

TEST(Play, ALogOfOneMomentIsRefused) {
    const std::string dir = scratch_dir(), log = dir + "/log.csv";
    std::ofstream(log) << "t,rpm\n5,800\n5,900\n";
    RunResult r = run_gauge_host({"play", log, module_path("Qel_RPM"), "--time", "t", "--map", "390=rpm", "--events"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("log.csv: 1 data row spanning no time: a play needs two rows at different times"),
              std::string::npos)
        << r.err;
}

TEST(Play, WarnsOfAMappedTokenNoGaugeReadsAndAFailureNoElementLists) {
    const std::string dir = scratch_dir(), log = dir + "/log.csv";
    std::ofstream(log) << "t,rpm,volts\n0,0,24\n1,100,24\n";
    RunResult r = run_gauge_host({"play", log, module_path("Qel_RPM"), module_path("Qel_Oil"), "--time", "t", "--map",
                                  "390=rpm", "--map", "753=volts", "--fail", "7@0-1", "--log", dir + "/out.csv"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("warning: --map 753=volts: no gauge of the panel reads token 753; they read 390, 416, 418, 425"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("warning: --fail 7: no element of the panel lists failure 7; they list 20"), std::string::npos)
        << r.err;
}

}  // namespace
}  // namespace qel::test
