// Fitting the table to the dial: `marks --fit` on copies of our built modules whose rows were
// moved (turned, put on the neighbouring mark, past the dial's last mark, in the decreasing
// fuel table), the fitted copy it writes (only the fitted points' bytes changed, checked and
// measured), the rows it keeps and why, the spans a table's rows cannot make read true, and
// the rows as a module's source holds them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <sstream>

#include "host/check/marks_audit.h"
#include "host/check/marks_fit.h"
#include "host/format/resources.h"
#include "host/records/calibration_bytes.h"
#include "module_copy.h"
#include "picture_files.h"
#include "run_gauge_host.h"

namespace qel::test {
namespace {

constexpr double kDegrees = M_PI / 180.0;

double angle_between(double a, double b) { return std::fabs(std::remainder(a - b, 360.0)); }

const host::MarkOnScale* mark_of_value(const host::NeedleMarks& n, double value) {
    for (const host::MarkOnScale& m : n.marks)
        if (m.step && m.value && std::fabs(*m.value - value) < 1e-9) return &m;
    return nullptr;
}

// A copy of one of our modules with rows changed where the host's record reader says they lie.
struct FitCopy : ModuleCopy {
    using ModuleCopy::ModuleCopy;
    void set_value(size_t which, size_t row, double value) {
        const size_t at = host::row_point_offset(image, needle(which), row) - offsetof(NONLINEARITY, point) +
                          offsetof(NONLINEARITY, value);
        std::memcpy(bytes.data() + at, &value, sizeof value);
    }
    // The row's point turned to `degrees` about the needle's position, at its own radius.
    void aim_row(size_t which, size_t row, double degrees) {
        const host::ElementNode& n = needle(which);
        const PIXPOINT p = n.header.position, q = point(which, row);
        const double radius = std::hypot(q.x - p.x, q.y - p.y), a = degrees * kDegrees;
        move_row(which, row, {int32_t(std::lround(p.x + radius * std::sin(a))), int32_t(std::lround(p.y - radius * std::cos(a)))});
    }
    double row_degrees(size_t which, size_t row) const {
        return host::direction_through(needle(which).header.position, point(which, row));
    }
    // Paints a found mark over in the background with the colour of the pixel at `face`.
    void paint_out(const host::NeedleMarks& n, const host::MarkOnScale& mark, PIXPOINT face) {
        paint_over(n.search.centre_x, n.search.centre_y, mark.mark.degrees, mark.mark.inner_radius - 2,
                   mark.mark.outer_radius + 2, 3.0, face);
    }
};

struct Moved {
    const char* module;
    size_t needle, row;
    std::function<void(FitCopy&, const host::NeedleMarks&)> move;
    const char* what;
};

TEST(MarksFit, PutsMovedRowsBackOnTheirMarksAndChangesOnlyTheirPoints) {
    const std::string dir = scratch_dir();
    const Moved cases[] = {
        {"Qel_RPM", 0, 3,
         [](FitCopy& c, const host::NeedleMarks&) { c.aim_row(0, 3, c.row_degrees(0, 3) + 3.0); }, "turned 3 degrees"},
        {"Qel_RPM", 0, 4,
         [](FitCopy& c, const host::NeedleMarks& n) { c.aim_row(0, 4, mark_of_value(n, 1900)->mark.degrees); },
         "on the neighbouring mark"},
        {"Qel_RPM", 0, 7, [](FitCopy& c, const host::NeedleMarks&) { c.aim_row(0, 7, 136.0); },
         "past the dial's last mark"},
        {"Qel_Oil", 2, 4,
         [](FitCopy& c, const host::NeedleMarks&) { c.aim_row(2, 4, c.row_degrees(2, 4) - 4.0); },
         "turned in the decreasing table"},
        {"Qel_Oil", 0, 6, [](FitCopy& c, const host::NeedleMarks&) { c.aim_row(0, 6, 96.0); },
         "past the oil temperature's last mark"},
    };
    for (const Moved& c : cases) {
        SCOPED_TRACE(std::string(c.module) + " row " + std::to_string(c.row + 1) + " " + c.what);
        const FitCopy ours(module_path(c.module));
        FitCopy copy(module_path(c.module));
        c.move(copy, host::audit_marks(module_path(c.module)).needles.at(c.needle));
        ASSERT_GT(angle_between(copy.row_degrees(c.needle, c.row), ours.row_degrees(c.needle, c.row)), 2.0);
        const std::string moved = copy.write(dir + "/moved.gau"), fixed = dir + "/fixed.gau";
        std::filesystem::remove(fixed);

        const RunResult r = run_gauge_host({"marks", moved, "--fit", "-o", fixed, "--json"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const nlohmann::json report = nlohmann::json::parse(r.out);
        EXPECT_EQ(report["output"]["check"]["verdict"], "PASS") << report["output"]["check"].dump(1);
        EXPECT_EQ(read_file(moved), copy.bytes);  // the input is as it was

        // Every row of every needle lies within 0.25 degrees of its own value's mark.
        const host::MarksAudit after = host::audit_marks(fixed);
        const FitCopy written(fixed);
        for (size_t i = 0; i < after.needles.size(); ++i) {
            const host::NeedleMarks& n = after.needles[i];
            for (const host::RowReading& row : n.rows) {
                SCOPED_TRACE("needle " + std::to_string(i + 1) + " row " + std::to_string(row.row + 1));
                const host::MarkOnScale* mark = mark_of_value(n, row.value);
                ASSERT_NE(mark, nullptr);
                EXPECT_LE(angle_between(row.degrees, mark->mark.degrees), 0.25);
                EXPECT_FALSE(row.flagged);
            }
        }
        // The bytes that changed lie in the points of the rows the fit moved, and each moved
        // row changed.
        std::set<size_t> allowed;
        for (const nlohmann::json& needle : report["needles"])
            for (const nlohmann::json& row : needle["rows"]) {
                const size_t at = host::row_point_offset(copy.image, copy.needle(needle["needle"].get<size_t>() - 1),
                                                         row["row"].get<size_t>() - 1);
                const bool moved_row = row["moved"].get<bool>();
                EXPECT_EQ(moved_row, std::memcmp(copy.bytes.data() + at, written.bytes.data() + at, sizeof(PIXPOINT)) != 0);
                if (moved_row)
                    for (size_t k = 0; k < sizeof(PIXPOINT); ++k) allowed.insert(at + k);
            }
        ASSERT_EQ(written.bytes.size(), copy.bytes.size());
        for (size_t k = 0; k < copy.bytes.size(); ++k)
            if (copy.bytes[k] != written.bytes[k]) EXPECT_TRUE(allowed.count(k)) << "byte " << k << " changed";

        const RunResult check = run_gauge_host({"check", fixed});
        EXPECT_EQ(check.exit_code, 0) << check.out;
        EXPECT_EQ(check.out.find("WARN"), std::string::npos) << check.out;
    }
}

TEST(MarksFit, TheFittedEngineGaugeReadsWithinHalfADivisionEverywhere) {
    // Our oil pressure table aims 50 psi at the 60 mark; the fitted copy reads 50 there.
    const std::string dir = scratch_dir(), ours = module_path("Qel_Oil"), fixed = dir + "/Qel_Oil_fixed.gau";
    const std::vector<uint8_t> before = read_file(ours);
    const RunResult r = run_gauge_host({"marks", ours, "--fit", "-o", fixed});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file(ours), before);
    EXPECT_NE(r.out.find("PASS calibration"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("marks " + fixed + ":"), std::string::npos) << r.out;

    const host::MarksAudit audit = host::audit_marks(fixed);
    ASSERT_EQ(audit.needles.size(), 3u);
    EXPECT_FALSE(audit.any_flagged());
    for (const host::NeedleMarks& n : audit.needles) {
        SCOPED_TRACE(n.token);
        const std::optional<double> division = host::printed_division(n);
        ASSERT_TRUE(division);
        for (const host::RowReading& row : n.rows) {
            const std::optional<host::DialReading> read = n.scale.read(row.degrees);
            ASSERT_TRUE(read);
            EXPECT_LE(std::fabs(read->value - row.value), *division / 2) << "row " << row.row + 1;
        }
        EXPECT_FALSE(n.between.empty());
        for (const host::ReadingBetweenRows& b : n.between) {
            ASSERT_TRUE(b.error_value);
            EXPECT_LE(std::fabs(*b.error_value), *division / 2) << "at " << b.value;
        }
        for (const host::ReadingAt& at : n.reading_at) {
            ASSERT_TRUE(at.reading);
            EXPECT_LE(std::fabs(at.reading->value - at.value), *division / 2) << "at " << at.value;
        }
    }
    const RunResult marks = run_gauge_host({"marks", fixed});
    EXPECT_EQ(marks.exit_code, 0) << marks.out;
}

TEST(MarksFit, KeepsRowsWithoutAPrintedMarkAndRowsAskedForAndSaysWhy) {
    const std::string dir = scratch_dir(), rpm = module_path("Qel_RPM");
    FitCopy copy(rpm);
    copy.set_value(0, 5, 2350);  // between the 2300 and 2400 marks
    copy.set_value(0, 7, 3600);  // past the dial's last mark, 3500
    const std::string changed = copy.write(dir + "/values.gau");
    FitCopy painted(rpm);
    const host::MarksAudit ours = host::audit_marks(rpm);
    painted.paint_out(ours.needles[0], *mark_of_value(ours.needles[0], 1500), {150, 150});
    const std::string no_1500 = painted.write(dir + "/no_1500.gau");
    struct Case {
        std::vector<std::string> args;
        size_t row;
        std::string because;
    };
    const Case cases[] = {
        {{"marks", changed, "--fit", "--json"}, 5, "no printed mark carries 2350 (the dial prints one every 100)"},
        {{"marks", changed, "--fit", "--json"}, 7, "3600 lies above the dial's last printed mark (3500)"},
        {{"marks", no_1500, "--fit", "--json"}, 3, "the mark of 1500 is missing from the dial (expected at -20.8"},
        {{"marks", rpm, "--fit", "--json", "--keep", "2,8"}, 1, "kept as asked"},
        {{"marks", rpm, "--fit", "--json", "--keep", "2", "--keep", "8"}, 7, "kept as asked"},
        {{"marks", "--fit", "--keep", "8", rpm, "--json"}, 7, "kept as asked"},  // one value a use
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.because);
        const RunResult r = run_gauge_host(c.args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const nlohmann::json rows = nlohmann::json::parse(r.out)["needles"][0]["rows"];
        const host::ElementNode& needle = copy.needle(0);
        for (const nlohmann::json& row : rows) {
            const size_t i = row["row"].get<size_t>() - 1;
            if (i != c.row) continue;
            EXPECT_EQ(row["kept_because"].get<std::string>().substr(0, c.because.size()), c.because);
            EXPECT_EQ(row["moved"], false);
            EXPECT_EQ(row["fitted"], row["point"]);
            EXPECT_EQ(row["point"], nlohmann::json::array({needle.curve[i].point.x, needle.curve[i].point.y}));
        }
        // The other rows are fitted all the same.
        EXPECT_EQ(rows[2]["kept_because"], nullptr);
        EXPECT_EQ(rows[2]["moved"], true);
    }
    const RunResult text = run_gauge_host({"marks", changed, "--fit"});
    EXPECT_NE(text.out.find("keeps its point: no printed mark carries 2350"), std::string::npos) << text.out;
}

TEST(MarksFit, NamesTheSpansItsRowsCannotMakeReadTrueWithTheRowsTheyWouldNeed) {
    // Fitted, the tachometer's table ends at 3000 on a dial printed to 3500. Kept where it
    // is, the 500 row on the 400 mark makes both its spans miss; what the fit reports there
    // is what `marks` measures of the same table between its rows.
    const std::string rpm = module_path("Qel_RPM");
    const nlohmann::json fitted = nlohmann::json::parse(run_gauge_host({"marks", rpm, "--fit", "--json"}).out);
    EXPECT_EQ(fitted["needles"][0]["unit"], "rpm");
    const nlohmann::json& spans = fitted["needles"][0]["missed_spans"];
    ASSERT_EQ(spans.size(), 1u) << spans.dump(1);
    EXPECT_EQ(spans[0]["rows"], nlohmann::json::parse("[8, null]"));
    EXPECT_EQ(spans[0]["values"], nlohmann::json::parse("[3000, 3500]"));
    std::vector<double> missed;
    for (const nlohmann::json& m : spans[0]["missed"]) missed.push_back(m["value"]);
    EXPECT_EQ(missed, (std::vector<double>{3100, 3200, 3300, 3400, 3500}));
    EXPECT_EQ(spans[0]["rows_needed"], nlohmann::json::parse("[3500]"));

    const nlohmann::json kept = nlohmann::json::parse(run_gauge_host({"marks", rpm, "--fit", "--json", "--keep", "2"}).out);
    const nlohmann::json& kept_spans = kept["needles"][0]["missed_spans"];
    ASSERT_EQ(kept_spans.size(), 3u) << kept_spans.dump(1);
    EXPECT_EQ(kept_spans[0]["rows"], nlohmann::json::parse("[1, 2]"));
    EXPECT_EQ(kept_spans[1]["rows"], nlohmann::json::parse("[2, 3]"));
    // A copy with rows 3 and 8 fitted and 2 kept is what `marks` measures between rows.
    const std::string dir = scratch_dir(), fixed = dir + "/kept.gau";
    ASSERT_EQ(run_gauge_host({"marks", rpm, "--fit", "--keep", "2", "-o", fixed}).exit_code, 0);
    const nlohmann::json measured = nlohmann::json::parse(run_gauge_host({"marks", fixed, "--json"}).out);
    size_t compared = 0;
    for (const nlohmann::json& span : {kept_spans[0], kept_spans[1]}) {
        EXPECT_FALSE(span["rows_needed"].empty());
        for (const nlohmann::json& m : span["missed"]) {
            EXPECT_GT(std::fabs(m["error_value"].get<double>()), 50);
            for (const nlohmann::json& b : measured["needles"][0]["between_rows"])
                if (b["value"] == m["value"]) {
                    EXPECT_NEAR(b["error_value"].get<double>(), m["error_value"].get<double>(), 0.01) << m["value"];
                    EXPECT_NEAR(b["error_degrees"].get<double>(), m["error_degrees"].get<double>(), 0.002);
                    ++compared;
                }
        }
    }
    EXPECT_GE(compared, 2u);  // 300 and 600; `marks` leaves out 400, the kept row's own nearest mark
    // The rows a span needs would make it read true: with a row at each (on its mark), no
    // mark of the span is missed by more than half a division.
    const host::MarksAudit fixed_audit = host::audit_marks(fixed);
    const host::NeedleMarks& dial = fixed_audit.needles.at(0);
    const nlohmann::json& needle = kept["needles"][0];
    for (const nlohmann::json& span : {kept_spans[0], kept_spans[1]}) {
        const double low = span["values"][0], high = span["values"][1];
        std::vector<std::pair<double, double>> knots;  // value, direction
        for (const nlohmann::json& row : needle["rows"])
            if (row["value"] == low || row["value"] == high) knots.push_back({row["value"], row["after"]["degrees"]});
        for (double v : span["rows_needed"]) knots.push_back({v, mark_of_value(dial, v)->mark.degrees});
        std::sort(knots.begin(), knots.end());
        ASSERT_EQ(knots.size(), 2 + span["rows_needed"].size());
        size_t inside = 0;
        for (const host::MarkOnScale& m : dial.marks) {
            if (!m.value || *m.value <= low || *m.value >= high) continue;
            const double v = *m.value;
            size_t k = 1;
            while (knots[k].first < v) ++k;
            const auto &a = knots[k - 1], &b = knots[k];
            const double needle_degrees = a.second + (b.second - a.second) * (v - a.first) / (b.first - a.first);
            EXPECT_LE(std::fabs(dial.scale.read(needle_degrees)->value - v), 50) << v;
            ++inside;
        }
        EXPECT_GE(inside, 3u);
    }
}

TEST(MarksFit, PrintsTheFittedRowsAsTheModulesSourceHoldsThem) {
    const std::string oil = module_path("Qel_Oil");
    const RunResult rows = run_gauge_host({"marks", oil, "--fit", "--rows", "--needle", "3"});
    ASSERT_EQ(rows.exit_code, 0) << rows.err;
    const nlohmann::json fit = nlohmann::json::parse(run_gauge_host({"marks", oil, "--fit", "--json", "--needle", "3"}).out);
    ASSERT_EQ(fit["needles"].size(), 1u);
    EXPECT_EQ(fit["needles"][0]["unit"], "psi");  // what the fuel needle's callback turns psf into
    const nlohmann::json& table = fit["needles"][0]["rows"];
    const std::regex row_line(R"(\{ \{(-?\d+), (-?\d+)\}, (-?[0-9.]+), 0\.0 \},)");
    std::istringstream lines(rows.out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "// needle 3, token 425: 9 rows");
    size_t i = 0;
    while (std::getline(lines, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, row_line)) << line;
        ASSERT_LT(i, table.size());
        EXPECT_EQ(nlohmann::json::array({std::stoi(m[1]), std::stoi(m[2])}), table[i]["fitted"]);
        EXPECT_EQ(std::stod(m[3]), table[i]["value"].get<double>());  // stored order: 10 first, down to 0
        ++i;
    }
    EXPECT_EQ(i, 9u);
    EXPECT_EQ(table[0]["value"], 10);
}

TEST(MarksFit, PlotsEachNeedlesErrorBeforeAndAfterAgainstHalfADivision) {
    // The engine gauge fitted: the line after the fit stays inside the band of half a division
    // on all three panels, the line before leaves it (the oil pressure, 11 psi at 50).
    const std::string dir = scratch_dir(), plot = dir + "/errors.png";
    const RunResult r = run_gauge_host({"marks", module_path("Qel_Oil"), "--fit", "--plot", plot});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Picture p = read_png(plot);
    EXPECT_EQ(p.width, 800);
    auto near = [](const uint8_t* px, int r, int g, int b) {
        return std::abs(px[0] - r) + std::abs(px[1] - g) + std::abs(px[2] - b) < 60;
    };
    auto band = [&](int x, int y) { return near(p.at(x, y), 219, 240, 219); };
    auto paper = [&](int x, int y) { return near(p.at(x, y), 255, 255, 255); };
    // Inside the band: going up and going down the column past the lines and gridlines, the
    // first plain pixel is the band's, not the paper's.
    auto inside_band = [&](int x, int y) {
        for (int step : {-1, 1}) {
            int k = y + step;
            while (k > 0 && k + 1 < p.height && !band(x, k) && !paper(x, k)) k += step;
            if (!band(x, k)) return false;
        }
        return true;
    };
    size_t after = 0, after_outside = 0, before = 0, before_outside = 0;
    for (int y = 60; y < p.height; ++y)  // below the key
        for (int x = 0; x < p.width; ++x) {
            if (near(p.at(x, y), 26, 102, 204)) ++after, after_outside += !inside_band(x, y);
            if (near(p.at(x, y), 217, 77, 26)) ++before, before_outside += !inside_band(x, y);
        }
    EXPECT_GT(after, 1000u);
    EXPECT_EQ(after_outside, 0u);
    EXPECT_GT(before, 1000u);
    EXPECT_GT(before_outside, 100u);
    EXPECT_TRUE(r.out.find("3 needles fitted") != std::string::npos) << r.out;
}

TEST(MarksFit, RefusesWhatDoesNotFitBeforeWritingAnything) {
    const std::string dir = scratch_dir(), oil = module_path("Qel_Oil"), out = dir + "/out.gau";
    const std::vector<uint8_t> ours = read_file(oil);
    const std::string plot = dir + "/plot.png";
    std::filesystem::create_symlink(oil, dir + "/link.gau");
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string message;
    };
    const Case cases[] = {
        {{"marks", oil, "-o", out}, 2, "-o goes with --fit"},
        {{"marks", oil, "--keep", "2"}, 2, "--keep goes with --fit"},
        {{"marks", oil, "--fit", "--keep", "2"}, 2, "has 3 needles; say whose rows with --needle N"},
        {{"marks", oil, "--fit", "--needle", "4"}, 2, "--needle 4: " + oil + " has 3 needles"},
        {{"marks", oil, "--fit", "--needle", "2", "--keep", "0"}, 2, "'0' is no row"},
        {{"marks", oil, "--fit", "--needle", "2", "--keep", "2,x"}, 2, "'x' is no row"},
        {{"marks", oil, "--fit", "--needle", "2", "--keep", "7"}, 2, "--keep 7: needle 2 has 6 rows"},
        {{"marks", oil, "--fit", "--rows", "--json"}, 2, "--rows and --json"},
        {{"marks", oil, "--fit", "-o", oil}, 2, "never replaces an input"},
        {{"marks", oil, "--fit", "-o", dir + "/link.gau"}, 2, "never replaces an input"},
        {{"marks", oil, "--fit", "-o", dir + "/out.png"}, 2, "name a .gau file"},
        {{"marks", oil, "--fit", "-o", "-"}, 2, "name a file"},
        {{"marks", module_path("Qel_Oil_Warn"), "--fit", "-o", out}, 1, "no needle to fit"},
        {{"marks", oil, "--fit", "-o", dir + "/no/such/folder/out.gau"}, 1, "out.gau"},
        {{"marks", dir + "/none.gau", "--fit", "-o", out}, 1, "none.gau"},
        {{"marks", oil, "--fit", "--plot", dir + "/out.gif"}, 2, "--plot"},
        {{"marks", oil, "--fit", "--plot", "-"}, 2, "--plot -"},
        {{"marks", oil, "--fit", "-o", out, "--plot", out}, 2, "--plot"},
        {{"marks", oil, "--plot", plot}, 2, "--plot goes with --fit"},
        // Both outputs or neither: the copy cannot be written, so the chart is not either.
        {{"marks", oil, "--fit", "--plot", plot, "-o", dir + "/no/such/folder/out.gau"}, 1, "out.gau"},
    };
    for (const Case& c : cases) {
        const RunResult r = run_gauge_host(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.message << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(out)) << c.message;
        EXPECT_FALSE(std::filesystem::exists(plot)) << c.message;
    }
    EXPECT_EQ(read_file(oil), ours);
    EXPECT_TRUE(std::filesystem::is_symlink(dir + "/link.gau"));
    // Nothing but the copy was left in the folder.
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) files += entry.path().filename() != "link.gau";
    EXPECT_EQ(files, 0u);
}

}  // namespace
}  // namespace qel::test
