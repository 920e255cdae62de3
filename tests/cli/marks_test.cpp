// Does the needle read true? The marks audit on the built modules, measured against the
// dials' own geometry, and on copies whose rows or artwork were changed on purpose; then
// `gauge-host marks`, the check rule and the overlay as users run them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <sstream>

#include "engine_gauge/dial_geometry.h"
#include "host/check/marks_audit.h"
#include "host/format/resources.h"
#include "module_copy.h"
#include "picture_files.h"
#include "run_gauge_host.h"
#include "tachometer/dial_geometry.h"

namespace qel::test {
namespace {

using host::MarkOnScale;
using host::NeedleMarks;

constexpr double kDegrees = M_PI / 180.0;

// The direction from the needle's position (pixel centre) to a point, as the audit measures.
double direction_from(const NeedleMarks& n, double x, double y) {
    return std::atan2(x - n.search.centre_x, n.search.centre_y - y) / kDegrees;
}

double angle_between(double a, double b) { return std::fabs(std::remainder(a - b, 360.0)); }

const MarkOnScale* mark_of_value(const NeedleMarks& n, double value) {
    for (const MarkOnScale& m : n.marks)
        if (m.value && std::fabs(*m.value - value) < 1e-9) return &m;
    return nullptr;
}

size_t stepped_marks(const NeedleMarks& n) {
    size_t count = 0;
    for (const MarkOnScale& m : n.marks) count += m.step.has_value();
    return count;
}

bool same_colour(const std::array<uint8_t, 3>& c, art::Rgb expected) {
    return c[0] == expected.r && c[1] == expected.g && c[2] == expected.b;
}

// ---- patched copies --------------------------------------------------------------------


// ---- our own dials ---------------------------------------------------------------------

TEST(Marks, FindsTheTachometersThirtySixMarksAndItsRedLine) {
    const host::MarksAudit audit = host::audit_marks(module_path("Qel_RPM"));
    ASSERT_EQ(audit.needles.size(), 1u);
    const NeedleMarks& n = audit.needles[0];
    EXPECT_EQ(n.token, 390u);
    EXPECT_EQ(stepped_marks(n), size_t(tachometer::mark_count));
    EXPECT_TRUE(n.missing.empty());
    ASSERT_TRUE(n.value_step);
    EXPECT_EQ(*n.value_step, 100);
    for (int hundreds = 0; hundreds < tachometer::mark_count; ++hundreds) {
        SCOPED_TRACE(hundreds * 100);
        const MarkOnScale* m = mark_of_value(n, hundreds * 100);
        ASSERT_NE(m, nullptr);
        EXPECT_LE(angle_between(m->mark.degrees, tachometer::mark_angle(hundreds)), 0.3);
        EXPECT_NEAR(m->mark.outer_radius, tachometer::mark_outer_radius, 1.0);
        const double inner = tachometer::is_major_mark(hundreds) ? tachometer::major_mark_inner_radius
                                                                 : tachometer::minor_mark_inner_radius;
        EXPECT_NEAR(m->mark.inner_radius, inner, 1.0);
        EXPECT_TRUE(same_colour(m->mark.colour, tachometer::mark_colour));
    }
    // The red line stands beside the 2300 mark: found, but no step of the scale.
    std::vector<const MarkOnScale*> beside;
    for (const MarkOnScale& m : n.marks)
        if (!m.step) beside.push_back(&m);
    ASSERT_EQ(beside.size(), 1u);
    EXPECT_TRUE(same_colour(beside[0]->mark.colour, tachometer::red_line_colour));
    EXPECT_GT(beside[0]->mark.degrees, tachometer::red_line_from_angle);
    EXPECT_LT(beside[0]->mark.degrees, tachometer::red_line_to_angle);
    EXPECT_NEAR(beside[0]->mark.inner_radius, tachometer::red_line_inner_radius, 1.0);

    // The 500 row lies on the 400 mark, as the records mean it to; every point at its mark's outer end.
    for (const host::RowReading& r : n.rows) {
        SCOPED_TRACE(r.value);
        ASSERT_TRUE(r.nearest);
        EXPECT_EQ(*n.marks[*r.nearest].value, r.value == 500 ? 400 : r.value);
        EXPECT_TRUE(r.at_outer_end);
    }
    // Between the 0 and 500 rows the needle runs ahead of the marks by a fifth of a step
    // per mark: at the 500 mark (after the 500 row) it still stands on the 400 mark.
    for (const host::ReadingBetweenRows& b : n.between)
        if (b.value == 500) {
            ASSERT_TRUE(b.error_value);
            EXPECT_NEAR(*b.error_value, -100, 10);
        }
}

TEST(Marks, FindsTheEngineGaugesThreeScalesAndTheFuelScalesRedBars) {
    using engine_gauge::ScaleId;
    struct Case {
        ScaleId id;
        const engine_gauge::Scale& scale;
        double step;
    };
    const Case cases[] = {{ScaleId::oil_temperature, engine_gauge::oil_temperature_scale, 5},
                          {ScaleId::oil_pressure, engine_gauge::oil_pressure_scale, 5},
                          {ScaleId::fuel_pressure, engine_gauge::fuel_pressure_scale, -1}};
    const host::MarksAudit audit = host::audit_marks(module_path("Qel_Oil"));
    ASSERT_EQ(audit.needles.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        const Case& c = cases[k];
        const NeedleMarks& n = audit.needles[k];
        SCOPED_TRACE(n.token);
        EXPECT_EQ(stepped_marks(n), size_t(c.scale.mark_count()));
        EXPECT_EQ(n.marks.size(), size_t(c.scale.mark_count()));
        EXPECT_TRUE(n.missing.empty());
        ASSERT_TRUE(n.value_step);
        EXPECT_EQ(*n.value_step, c.step);
        for (int i = 0; i < c.scale.mark_count(); ++i) {
            const double value = c.scale.mark_value(i);
            SCOPED_TRACE(value);
            const MarkOnScale* m = mark_of_value(n, value);
            ASSERT_NE(m, nullptr);
            // The scales are drawn about their own centres, which need not be the pivot's.
            const double a = c.scale.angle_of(value) * kDegrees, r = c.scale.short_mark_radius;
            const double expected = direction_from(n, c.scale.centre_x + r * std::sin(a), c.scale.centre_y - r * std::cos(a));
            EXPECT_LE(angle_between(m->mark.degrees, expected), 0.4);
            const bool red_bar = c.id == ScaleId::fuel_pressure &&
                                 (value == engine_gauge::fuel_red_bar_values[0] || value == engine_gauge::fuel_red_bar_values[1]);
            EXPECT_TRUE(same_colour(m->mark.colour, red_bar ? engine_gauge::red : c.scale.colour_at(value)));
            if (red_bar) {
                // The red bars reach in across the arc line, and are wider than the marks.
                EXPECT_LE(m->mark.inner_radius, c.scale.arc_inner_radius + 1.5);
                EXPECT_GE(m->mark.width, 3.5);
            }
        }
    }
    // The oil pressure 50 row lies on the 60 mark, as the records mean it to.
    const NeedleMarks& pressure = audit.needles[1];
    ASSERT_TRUE(pressure.rows.at(2).nearest);
    EXPECT_EQ(pressure.rows[2].value, 50);
    EXPECT_EQ(*pressure.marks[*pressure.rows[2].nearest].value, 60);
}

TEST(Marks, LightsHaveNoNeedlesToRead) {
    for (const char* light : {"Qel_Volts_Warn", "Qel_Oil_Warn"}) {
        EXPECT_TRUE(host::audit_marks(module_path(light)).needles.empty()) << light;
        const RunResult r = run_gauge_host({"marks", module_path(light), "--json"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(nlohmann::json::parse(r.out)["needles"].size(), 0u);
    }
}

// ---- copies changed on purpose ---------------------------------------------------------

TEST(Marks, ARowMovedByThreeDegreesIsFlagged) {
    // At 1.5 degrees no row of ours is flagged; turning the 1500 row by 3 degrees flags it alone.
    const std::string dir = scratch_dir(), ours = module_path("Qel_RPM");
    EXPECT_EQ(run_gauge_host({"marks", ours, "--tolerance", "1.5"}).exit_code, 0);
    ModuleCopy copy(ours);
    copy.turn_row(0, 3, 3.0);
    const std::string moved = copy.write(dir + "/moved_row.gau");
    const host::MarksAudit audit = host::audit_marks(moved, 1.5);
    const NeedleMarks& n = audit.needles.at(0);
    const host::MarksAudit before = host::audit_marks(ours, 1.5);
    for (const host::RowReading& r : n.rows) {
        SCOPED_TRACE(r.row);
        EXPECT_EQ(r.flagged, r.row == 3);
    }
    EXPECT_NEAR(n.rows[3].error_degrees - before.needles[0].rows[3].error_degrees, 3.0, 0.5);
    EXPECT_EQ(*n.marks[*n.rows[3].nearest].value, 1500);
    const RunResult r = run_gauge_host({"marks", moved, "--tolerance", "1.5"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    // The check rule names the row as a warning; check itself still passes.
    const RunResult check = run_gauge_host({"check", moved});
    EXPECT_EQ(check.exit_code, 0) << check.out;
    EXPECT_NE(check.out.find("WARN marks"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("token 390 row 4 (value 1500"), std::string::npos) << check.out;
}

TEST(Marks, ARowWithNoMarkAnywhereNearItIsFlagged) {
    // A row turned into the tachometer's unmarked sector at the bottom, half a quadrant
    // from the nearest mark; and every row drawn in to the hub, where no mark is painted,
    // so that no row has a nearest mark at all. Each such row is flagged, and only those.
    const std::string ours = module_path("Qel_RPM");
    const host::MarksAudit before = host::audit_marks(ours, 1.5);  // no row of ours flagged at 1.5 degrees
    const NeedleMarks& b = before.needles.at(0);
    ASSERT_FALSE(b.any_flagged());
    struct Case {
        const char* name;
        std::vector<size_t> rows_moved;
        bool to_hub;  // else turned to point straight down
        bool marks_found;
    };
    std::vector<size_t> all_rows;
    for (size_t i = 0; i < b.rows.size(); ++i) all_rows.push_back(i);
    const Case cases[] = {
        {"into_the_unmarked_sector", {3}, false, true},
        {"every_row_at_the_hub", all_rows, true, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleCopy copy(ours);
        for (size_t row : c.rows_moved) {
            if (c.to_hub) {
                // 12 pixels out from the pivot, in the row's own direction.
                const double a = b.rows[row].degrees * kDegrees;
                copy.move_row(0, row, {int32_t(std::lround(b.position.x + 12 * std::sin(a))),
                                       int32_t(std::lround(b.position.y - 12 * std::cos(a)))});
            } else {
                copy.turn_row(0, row, 180 - b.rows[row].degrees);
            }
        }
        const host::MarksAudit audit =
            host::audit_marks(copy.write(scratch_dir() + "/far_" + std::to_string(n++) + ".gau"), 1.5);
        const NeedleMarks& m = audit.needles.at(0);
        EXPECT_EQ(!m.marks.empty(), c.marks_found);
        for (const host::RowReading& r : m.rows) {
            SCOPED_TRACE(r.row);
            const bool moved = std::find(c.rows_moved.begin(), c.rows_moved.end(), r.row) != c.rows_moved.end();
            EXPECT_EQ(r.flagged, moved);
            if (moved && c.marks_found) {
                ASSERT_TRUE(r.nearest);
                EXPECT_GT(std::fabs(r.error_degrees), 40);
            }
            if (!c.marks_found) EXPECT_FALSE(r.nearest);
        }
        EXPECT_TRUE(m.any_flagged());
    }
}

TEST(Marks, ARowFarOutsideThePictureIsFlaggedAndTheSearchStaysOnThePicture) {
    // The 3000 row sent two thousand million pixels out to the right: the annulus it asks
    // for is cut to the picture (where the screws' slots stand too), the marks are still
    // found, and the row, now at 90 degrees, is flagged 3.6 degrees short of the 3000 mark.
    ModuleCopy copy(module_path("Qel_RPM"));
    copy.move_row(0, 7, {2000000000, 150});
    const host::MarksAudit audit = host::audit_marks(copy.write(scratch_dir() + "/far_row.gau"));
    const NeedleMarks& n = audit.needles.at(0);
    EXPECT_GE(stepped_marks(n), size_t(tachometer::mark_count));
    EXPECT_FALSE(n.rows.at(3).flagged);
    ASSERT_TRUE(n.rows.at(7).nearest);
    EXPECT_TRUE(n.rows[7].flagged);
    EXPECT_NEAR(n.rows[7].error_degrees, 90 - tachometer::mark_angle(30), 0.3);
}

TEST(Marks, AMarkPaintedOverIsReportedMissing) {
    const std::string dir = scratch_dir();
    {
        // The tachometer's 1500 mark, on which a row lies, and the 1200 mark, on which none does.
        ModuleCopy copy(module_path("Qel_RPM"));
        for (int hundreds : {12, 15})
            copy.paint_over(tachometer::pivot_x, tachometer::pivot_y, tachometer::mark_angle(hundreds), 80, 121, 3.0,
                            {150, 150});
        const host::MarksAudit audit = host::audit_marks(copy.write(dir + "/no_1500.gau"));
        const NeedleMarks& n = audit.needles.at(0);
        EXPECT_EQ(stepped_marks(n), size_t(tachometer::mark_count - 2));
        ASSERT_EQ(n.missing.size(), 2u);
        for (size_t k = 0; k < 2; ++k) {
            const int hundreds = k == 0 ? 12 : 15;
            ASSERT_TRUE(n.missing[k].value);
            EXPECT_EQ(*n.missing[k].value, hundreds * 100);
            EXPECT_LE(angle_between(n.missing[k].degrees, tachometer::mark_angle(hundreds)), 0.5);
        }
        EXPECT_TRUE(n.rows.at(3).flagged);  // the 1500 row has lost its mark
        EXPECT_FALSE(n.rows.at(1).flagged);
    }
    {
        // The fuel scale's lower red bar, beyond the arc line.
        const auto& fuel = engine_gauge::fuel_pressure_scale;
        ModuleCopy copy(module_path("Qel_Oil"));
        copy.paint_over(fuel.centre_x, fuel.centre_y, fuel.angle_of(engine_gauge::fuel_red_bar_values[0]),
                        fuel.arc_outer_radius + 0.5, fuel.long_mark_radius + 2, 3.5, {173, 205});
        const host::MarksAudit audit = host::audit_marks(copy.write(dir + "/no_red_bar.gau"));
        const NeedleMarks& n = audit.needles.at(2);
        ASSERT_EQ(n.missing.size(), 1u);
        EXPECT_EQ(n.missing[0].value, engine_gauge::fuel_red_bar_values[0]);
        EXPECT_TRUE(audit.needles[0].missing.empty());
        EXPECT_TRUE(audit.needles[1].missing.empty());
    }
}

// ---- what a pilot reads ----------------------------------------------------------------

// What the dial reads where a row points, against what the row's mark is printed with.
TEST(DialReading, ARowReadsItsOwnMarksValueAndARowOnAnotherMarkReadsThatMark) {
    struct Case {
        const char* module;
        size_t needle;
        double value;       // the row's value
        double reads;       // the value printed on the mark the row aims at
        double within;      // the row's error from its mark, in the scale's unit
    };
    const Case cases[] = {
        {"Qel_RPM", 0, 0, 0, 5},        {"Qel_RPM", 0, 1500, 1500, 8},   {"Qel_RPM", 0, 2300, 2300, 2},
        {"Qel_RPM", 0, 500, 400, 8},    // the 500 row lies on the 400 mark
        {"Qel_Oil", 0, 100, 100, 0.4},  {"Qel_Oil", 1, 25, 25, 0.4},     {"Qel_Oil", 1, 100, 100, 0.1},
        {"Qel_Oil", 1, 50, 60, 1.1},    // the 50 psi row lies past the 60 mark
        {"Qel_Oil", 2, 5, 5, 0.15},     {"Qel_Oil", 2, 10, 10, 0.06},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.module) + " " + std::to_string(c.value));
        const host::MarksAudit audit = host::audit_marks(module_path(c.module));
        const NeedleMarks& n = audit.needles.at(c.needle);
        ASSERT_TRUE(n.scale.readable()) << n.scale.why_unreadable();
        const host::RowReading* row = nullptr;
        for (const host::RowReading& r : n.rows)
            if (r.value == c.value) row = &r;
        ASSERT_NE(row, nullptr);
        const std::optional<host::DialReading> read = n.scale.read(row->degrees);
        ASSERT_TRUE(read);
        EXPECT_NEAR(read->value, c.reads, c.within);
        EXPECT_FALSE(read->off_scale);
        // The table of readings holds the same reading where a step falls on the row's value.
        for (const host::ReadingAt& at : n.reading_at)
            if (std::fabs(at.value - c.value) < 1e-9) {
                ASSERT_TRUE(at.reading);
                EXPECT_NEAR(at.reading->value, read->value, 1e-9);
            }
        EXPECT_EQ(n.reading_at.size(), 101u);
    }
}

TEST(DialReading, PastTheScalesEndReadsTheEndAndIsOffTheScale) {
    const host::MarksAudit rpm = host::audit_marks(module_path("Qel_RPM"));
    const host::PrintedScale& tachometer = rpm.needles.at(0).scale;
    EXPECT_EQ(tachometer.low(), 0);
    EXPECT_EQ(tachometer.high(), 3500);
    const double last = tachometer::mark_angle(tachometer::mark_count - 1), first = tachometer::mark_angle(0);
    struct Case {
        double degrees;
        double reads;
        bool off;
    };
    for (const Case& c : {Case{last + 20, 3500, true}, Case{first - 20, 0, true}, Case{first - 0.5, 0, false},
                          Case{last + 0.5, 3500, false}, Case{180, 3500, true}}) {
        SCOPED_TRACE(c.degrees);
        const std::optional<host::DialReading> read = tachometer.read(c.degrees);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->value, c.reads);
        EXPECT_EQ(read->off_scale, c.off);
    }
    // The fuel scale runs down clockwise, from 10 at the top to 0 at the bottom.
    const host::MarksAudit oil = host::audit_marks(module_path("Qel_Oil"));
    const host::PrintedScale& fuel = oil.needles.at(2).scale;
    EXPECT_EQ(fuel.read(-30)->value, 10);
    EXPECT_TRUE(fuel.read(-30)->off_scale);
    EXPECT_EQ(fuel.read(-150)->value, 0);
    EXPECT_TRUE(fuel.read(-150)->off_scale);
    // Beyond the table's own end the host holds the needle on the end row: on the scale still.
    const host::ReadingAt& top = rpm.needles[0].reading_at.back();
    EXPECT_EQ(top.value, 3000);
    EXPECT_FALSE(top.reading->off_scale);
}

// The division each dial prints, and the values its marks carry, are the dial's: a tolerance
// flags rows, in degrees or in divisions of the marks' spacing, and changes no value and no
// reading (at half a degree every oil-temperature row but one is flagged, and the marks keep
// their values all the same).
TEST(DialReading, TheDivisionAndTheReadingsDoNotHangOnTheTolerance) {
    struct Dial {
        const char* module;
        uint32_t token;
        double division;
    };
    const Dial dials[] = {{"Qel_RPM", 390, 100}, {"Qel_Oil", 416, 5}, {"Qel_Oil", 418, 5}, {"Qel_Oil", 425, 1}};
    const host::Tolerance tolerances[] = {host::Tolerance::degrees(0.1), host::Tolerance::degrees(0.5),
                                          host::Tolerance::degrees(3), host::Tolerance::divisions(0.05),
                                          host::Tolerance::divisions(0.25)};
    for (const Dial& dial : dials) {
        SCOPED_TRACE(dial.token);
        const host::MarksAudit reference = host::audit_marks(module_path(dial.module));
        const NeedleMarks* r = nullptr;
        for (const NeedleMarks& n : reference.needles)
            if (n.token == dial.token) r = &n;
        ASSERT_NE(r, nullptr);
        ASSERT_TRUE(r->scale.readable());
        EXPECT_EQ(r->scale.division(), dial.division);
        for (const host::Tolerance& tolerance : tolerances) {
            SCOPED_TRACE(tolerance.text());
            const host::MarksAudit audit = host::audit_marks(module_path(dial.module), tolerance);
            const NeedleMarks* n = nullptr;
            for (const NeedleMarks& m : audit.needles)
                if (m.token == dial.token) n = &m;
            ASSERT_NE(n, nullptr);
            ASSERT_EQ(n->marks.size(), r->marks.size());
            for (size_t k = 0; k < n->marks.size(); ++k) EXPECT_EQ(n->marks[k].value, r->marks[k].value) << k;
            ASSERT_EQ(n->reading_at.size(), r->reading_at.size());
            for (size_t k = 0; k < n->reading_at.size(); ++k) {
                ASSERT_EQ(bool(n->reading_at[k].reading), bool(r->reading_at[k].reading)) << k;
                EXPECT_EQ(n->reading_at[k].reading->value, r->reading_at[k].reading->value) << k;
                EXPECT_EQ(n->reading_at[k].reading->off_scale, r->reading_at[k].reading->off_scale) << k;
            }
            // Rows flagged by the tolerance in degrees: a division is the marks' spacing.
            ASSERT_TRUE(n->spacing);
            const double degrees = tolerance.per == host::Tolerance::Per::division
                                       ? tolerance.amount * std::fabs(*n->spacing) : tolerance.amount;
            EXPECT_NEAR(n->tolerance_degrees, degrees, 1e-9);
            for (const host::RowReading& row : n->rows)
                EXPECT_EQ(row.flagged, std::fabs(row.error_degrees) > degrees) << "row " << row.row + 1;
        }
    }
    // The tachometer's marks stand 7.25 degrees apart: a quarter division flags no row of ours.
    const host::MarksAudit quarter = host::audit_marks(module_path("Qel_RPM"), host::Tolerance::divisions(0.25));
    EXPECT_NEAR(*quarter.needles.at(0).spacing, 7.25, 0.05);
    EXPECT_FALSE(quarter.any_flagged());
}

TEST(DialReading, ADialWithItsMarksPaintedOutHasNoReading) {
    ModuleCopy copy(module_path("Qel_RPM"));
    for (int hundreds = 0; hundreds < tachometer::mark_count; ++hundreds)
        copy.paint_over(tachometer::pivot_x, tachometer::pivot_y, tachometer::mark_angle(hundreds), 80, 121, 3.0,
                        {150, 150});
    const std::string path = copy.write(scratch_dir() + "/no_marks.gau");
    const host::MarksAudit audit = host::audit_marks(path);
    const NeedleMarks& n = audit.needles.at(0);
    EXPECT_FALSE(n.scale.readable());
    EXPECT_FALSE(n.scale.why_unreadable().empty());
    EXPECT_FALSE(n.scale.read(0));
    ASSERT_EQ(n.reading_at.size(), 101u);
    for (const host::ReadingAt& at : n.reading_at) EXPECT_FALSE(at.reading);

    const RunResult r = run_gauge_host({"marks", path, "--json"});
    const nlohmann::json needle = nlohmann::json::parse(r.out)["needles"][0];
    EXPECT_EQ(needle["readable"], false);
    EXPECT_TRUE(needle["unreadable_because"].is_string());
    EXPECT_TRUE(needle["reading_at"][50]["reading"].is_null());
}

// ---- the command line ------------------------------------------------------------------

TEST(MarksCommand, PrintsJsonInTheAgreedShape) {
    const RunResult r = run_gauge_host({"marks", module_path("Qel_Oil"), "--json"});
    EXPECT_EQ(r.exit_code, 1) << r.err;  // our oil temperature rows at 20, 60 and 80 are more than a degree off
    const nlohmann::json report = nlohmann::json::parse(r.out);
    EXPECT_EQ(report["module"], "Qel_Oil.gau");
    ASSERT_EQ(report["needles"].size(), 3u);
    const nlohmann::json& temperature = report["needles"][0];
    EXPECT_EQ(temperature["token"], 416);
    EXPECT_EQ(temperature["position"], nlohmann::json::array({151, 151}));
    ASSERT_EQ(temperature["marks"].size(), 21u);
    for (const nlohmann::json& mark : temperature["marks"]) {
        EXPECT_TRUE(mark["degrees"].is_number());
        EXPECT_LT(mark["inner_radius"].get<double>(), mark["outer_radius"].get<double>());
    }
    ASSERT_EQ(temperature["rows"].size(), 7u);
    bool any_flagged = false;
    for (const nlohmann::json& row : temperature["rows"]) {
        for (const char* key : {"value", "degrees", "nearest_mark_degrees", "error_degrees"})
            EXPECT_TRUE(row[key].is_number()) << key;
        const double error = row["degrees"].get<double>() - row["nearest_mark_degrees"].get<double>();
        EXPECT_NEAR(row["error_degrees"].get<double>(), error, 0.002);
        EXPECT_EQ(row["flagged"].get<bool>(), std::fabs(error) > 1.0);
        any_flagged = any_flagged || row["flagged"].get<bool>();
    }
    EXPECT_TRUE(any_flagged);
    const nlohmann::json& pressure = report["needles"][1];
    ASSERT_EQ(pressure["reading_at"].size(), 101u);
    const nlohmann::json& half = pressure["reading_at"][50];  // 50 psi, drawn past the 60 mark
    EXPECT_EQ(half["value"], 50);
    EXPECT_NEAR(half["reading"].get<double>(), 61, 1);
    EXPECT_EQ(half["off_scale"], false);
    EXPECT_NEAR(half["degrees"].get<double>(), -69.25, 0.01);
}

// Each dial's division, said in the text and the JSON, with the tolerance each used; in
// divisions the tolerance is the marks' spacing times the amount, per dial.
TEST(MarksCommand, SaysEachDialsDivisionAndTheToleranceItUsed) {
    const RunResult text = run_gauge_host({"marks", module_path("Qel_Oil"), "--tolerance", "0.25div"});
    EXPECT_EQ(text.exit_code, 0) << text.err;  // no row of ours lies a quarter division from its mark
    EXPECT_NE(text.out.find("one mark every 5, 0 to 100; division 5\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("one mark every 1, 10 to 0; division 1\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("(more than 0.25 divisions, 2.23 degrees from every mark)"), std::string::npos) << text.out;
    const RunResult json = run_gauge_host({"marks", module_path("Qel_Oil"), "--json", "--tolerance", "0.25div"});
    const nlohmann::json report = nlohmann::json::parse(json.out);
    EXPECT_EQ(report["tolerance"], 0.25);
    EXPECT_EQ(report["tolerance_unit"], "div");
    const double divisions[] = {5, 5, 1};
    for (size_t k = 0; k < 3; ++k) {
        const nlohmann::json& needle = report["needles"][k];
        EXPECT_EQ(needle["division"], divisions[k]) << k;
        EXPECT_NEAR(needle["tolerance_degrees"].get<double>(), 0.25 * needle["division_degrees"].get<double>(), 0.002) << k;
    }
    const nlohmann::json degrees = nlohmann::json::parse(run_gauge_host({"marks", module_path("Qel_RPM"), "--json"}).out);
    EXPECT_EQ(degrees["tolerance"], 1.0);
    EXPECT_EQ(degrees["tolerance_unit"], "deg");
    EXPECT_EQ(degrees["needles"][0]["division"], 100);
    EXPECT_EQ(degrees["needles"][0]["tolerance_degrees"], 1.0);
}

TEST(MarksCommand, ListsFlaggedRowsFirstAndExitsByTheFlags) {
    const std::string rpm = module_path("Qel_RPM");
    const RunResult flagged = run_gauge_host({"marks", rpm});
    EXPECT_EQ(flagged.exit_code, 1) << flagged.err;
    // The 1000 row is 1.2 degrees off its mark: flagged, and listed before the 0 row.
    const size_t row_1000 = flagged.out.find("    3    1000 "), row_0 = flagged.out.find("    1    0 ");
    ASSERT_NE(row_1000, std::string::npos) << flagged.out;
    ASSERT_NE(row_0, std::string::npos) << flagged.out;
    EXPECT_LT(row_1000, row_0);
    EXPECT_NE(flagged.out.substr(row_1000, flagged.out.find('\n', row_1000) - row_1000).find("FLAGGED"), std::string::npos);
    EXPECT_NE(flagged.out.find("37 marks found"), std::string::npos) << flagged.out;

    struct Case {
        std::vector<std::string> args;
        int exit_code;
    };
    const Case cases[] = {
        {{"marks", rpm, "--tolerance", "1.5"}, 0},
        {{"marks", rpm, "--tolerance", "0.1"}, 1},
        {{"marks", rpm, "--tolerance", "-1"}, 2},
        {{"marks", rpm, "--tolerance", "wide"}, 2},
        {{"marks"}, 2},
        {{"marks", rpm, "--depth", "3"}, 2},
        {{"marks", scratch_dir() + "/none.gau"}, 1},
    };
    for (const Case& c : cases) {
        const RunResult r = run_gauge_host(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args.back() << "\n" << r.err;
    }
}

TEST(RenderOptions, OverlayDrawsTheFoundMarksBesideTheRows) {
    // The 3500 mark has no row: with the overlay an orange line runs along it.
    const std::string dir = scratch_dir(), rpm = module_path("Qel_RPM");
    ASSERT_EQ(run_gauge_host({"render", rpm, "-o", dir + "/plain.png"}).exit_code, 0);
    ASSERT_EQ(run_gauge_host({"render", rpm, "--overlay", "-o", dir + "/marked.png"}).exit_code, 0);
    const Picture plain = read_png(dir + "/plain.png"), marked = read_png(dir + "/marked.png");
    auto orange = [](const uint8_t* p) { return p[0] > 200 && p[1] > 90 && p[1] < 200 && p[2] < 110; };
    int along = 0, before = 0;
    const double a = tachometer::mark_angle(35) * kDegrees;
    for (double r = tachometer::major_mark_inner_radius + 2; r < tachometer::mark_outer_radius - 2; r += 1) {
        const int x = int(tachometer::pivot_x + r * std::sin(a)), y = int(tachometer::pivot_y - r * std::cos(a));
        along += orange(marked.at(x, y));
        before += orange(plain.at(x, y));
    }
    EXPECT_EQ(before, 0);
    EXPECT_GE(along, 20);
}

}  // namespace
}  // namespace qel::test
