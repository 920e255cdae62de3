// gauge-host marks: does each needle read true? The printed marks found about each
// needle's position, every calibration row against its nearest mark (flagged rows
// first), and the host's direction at the marks between rows. --json for scripts.
// Exit status 0 when no row is flagged, 1 when one is. --fit: marks_fit.cpp.
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>

#include "host/check/marks_audit.h"
#include "host/base/printable_text.h"
#include "host/cli/commands.h"
#include "host/cli/marks_command.h"
#include "host/report/report_tree.h"

namespace qel::host::cli {
namespace {

// To a number of decimal places, dividing by the power of ten so that the double is the
// nearest to that decimal (2310, not 2309.9999999999995).
double to_places(double value, int places) {
    const double scale = std::pow(10.0, places);
    return std::round(value * scale) / scale;
}

// Whole numbers such as row numbers are passed in too, and become doubles on the way.
ReportNode pair_node(double a, double b) {
    ReportNode pair = ReportNode::array();
    pair.push(a);
    pair.push(b);
    return pair;
}

}  // namespace

ReportNode marks_json(const MarksAudit& audit) {
    ReportNode root = ReportNode::object();
    root.set("module", audit.module);
    root.set("tolerance", audit.tolerance.amount);
    root.set("tolerance_unit", audit.tolerance.per == Tolerance::Per::division ? "div" : "deg");
    ReportNode& needles = root.set("needles", ReportNode::array());
    for (const NeedleMarks& n : audit.needles) {
        ReportNode& needle = needles.push(ReportNode::object());
        needle.set("token", n.token);
        ReportNode& position = needle.set("position", ReportNode::array());
        position.push(int(n.position.x));
        position.push(int(n.position.y));
        needle.set("search_radii", pair_node(rounded(n.search.inner_radius), rounded(n.search.outer_radius)));
        needle.set("value_step", n.value_step ? ReportNode(*n.value_step) : ReportNode());
        // The smallest printed division in value, and the turn of one step in degrees.
        needle.set("division", n.scale.readable() ? ReportNode(n.scale.division()) : ReportNode());
        needle.set("division_degrees", n.spacing ? ReportNode(rounded(std::fabs(*n.spacing))) : ReportNode());
        needle.set("tolerance_degrees", rounded(n.tolerance_degrees));
        ReportNode& marks = needle.set("marks", ReportNode::array());
        for (const MarkOnScale& m : n.marks) {
            ReportNode& mark = marks.push(ReportNode::object());
            mark.set("degrees", rounded(m.mark.degrees));
            mark.set("inner_radius", rounded(m.mark.inner_radius));
            mark.set("outer_radius", rounded(m.mark.outer_radius));
            mark.set("width", rounded(m.mark.width));
            ReportNode& colour = mark.set("colour", ReportNode::array());
            for (uint8_t c : m.mark.colour) colour.push(int(c));
            mark.set("step", m.step ? ReportNode(*m.step) : ReportNode());
            mark.set("value", m.value ? ReportNode(*m.value) : ReportNode());
        }
        ReportNode& missing = needle.set("missing_marks", ReportNode::array());
        for (const MissingOnScale& m : n.missing) {
            ReportNode& mark = missing.push(ReportNode::object());
            mark.set("degrees", rounded(m.degrees));
            mark.set("step", m.step);
            mark.set("value", m.value ? ReportNode(*m.value) : ReportNode());
        }
        ReportNode& rows = needle.set("rows", ReportNode::array());
        for (const RowReading& r : n.rows) {
            ReportNode& row = rows.push(ReportNode::object());
            row.set("row", int(r.row) + 1);
            row.set("value", r.value);
            row.set("point", pair_node(r.point.x, r.point.y));
            row.set("degrees", rounded(r.degrees));
            row.set("radius", rounded(r.radius));
            const MarkOnScale* mark = r.nearest ? &n.marks[*r.nearest] : nullptr;
            row.set("nearest_mark_degrees", mark ? ReportNode(rounded(mark->mark.degrees)) : ReportNode());
            row.set("nearest_mark_value", mark && mark->value ? ReportNode(*mark->value) : ReportNode());
            row.set("error_degrees", mark ? ReportNode(rounded(r.error_degrees)) : ReportNode());
            row.set("outer_end_distance", mark ? ReportNode(rounded(r.outer_end_distance)) : ReportNode());
            row.set("at_outer_end", r.at_outer_end);
            row.set("flagged", r.flagged);
        }
        ReportNode& between = needle.set("between_rows", ReportNode::array());
        for (const ReadingBetweenRows& b : n.between) {
            ReportNode& reading = between.push(ReportNode::object());
            reading.set("mark_degrees", rounded(n.marks[b.mark].mark.degrees));
            reading.set("value", b.value);
            reading.set("rows", pair_node(int(b.from_row) + 1, int(b.to_row) + 1));
            reading.set("needle_degrees", rounded(b.needle_degrees));
            reading.set("error_degrees", rounded(b.error_degrees));
            reading.set("error_value", b.error_value ? ReportNode(rounded(*b.error_value)) : ReportNode());
        }
        // What a pilot reads, so that other tools need not redo the geometry.
        needle.set("readable", n.scale.readable());
        needle.set("unreadable_because", n.scale.readable() ? ReportNode() : ReportNode(n.scale.why_unreadable()));
        ReportNode& table = needle.set("reading_at", ReportNode::array());
        for (const ReadingAt& at : n.reading_at) {
            ReportNode& step = table.push(ReportNode::object());
            step.set("value", to_places(at.value, 9));
            step.set("degrees", to_places(at.degrees, 3));
            step.set("reading", at.reading ? ReportNode(to_places(at.reading->value, 6)) : ReportNode());
            step.set("off_scale", at.reading ? ReportNode(at.reading->off_scale) : ReportNode());
        }
    }
    return root;
}

double rounded(double value, double unit) { return std::round(value / unit) * unit; }

std::string fixed(double value, int decimals, bool sign) {
    char text[48];
    std::snprintf(text, sizeof text, sign ? "%+.*f" : "%.*f", decimals, value);
    return text;
}

// A value as short as it reads: 2300, 7.5, 0.125.
std::string value_text(double value) {
    // The stream's default format drops trailing zeros and keeps six significant digits; the
    // rounding first removes leftovers below a millionth.
    std::ostringstream out;
    out << rounded(value, 1e-6);
    return out.str();
}

namespace {

// to_string takes each channel as an int, so it prints digits and not a character.
std::string colour_text(const std::array<uint8_t, 3>& c) {
    return "(" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) + ")";
}

void print_needle(const NeedleMarks& n, const Tolerance& tolerance) {
    std::printf("\nneedle %s, token %u, position (%d, %d)\n", hex_text(n.address).c_str(), n.token, n.position.x,
                n.position.y);
    if (n.rows.empty()) {
        std::printf("  no calibration rows\n");
        return;
    }
    size_t beside = 0;
    for (const MarkOnScale& m : n.marks) beside += !m.step;
    std::printf("  %zu marks found between radius %.1f and %.1f", n.marks.size(), n.search.inner_radius,
                n.search.outer_radius);
    if (beside) std::printf(" (%zu beside a mark, not a step of the scale)", beside);
    if (n.value_step && !n.marks.empty()) {
        const MarkOnScale *first = nullptr, *last = nullptr;
        for (const MarkOnScale& m : n.marks)
            if (m.value) {
                if (!first) first = &m;
                last = &m;
            }
        std::printf("; one mark every %s, %s to %s", value_text(std::fabs(*n.value_step)).c_str(),
                    value_text(*first->value).c_str(), value_text(*last->value).c_str());
        if (n.scale.readable()) std::printf("; division %s", value_text(n.scale.division()).c_str());
    } else {
        std::printf("; the rows' marks do not step evenly in value");
    }
    std::printf("\n  missing marks: ");
    if (n.missing.empty()) std::printf("none");
    for (const MissingOnScale& m : n.missing) {
        std::printf("%s%s degrees", &m == &n.missing.front() ? "" : ", ", fixed(m.degrees, 1).c_str());
        if (m.value) std::printf(" (value %s)", value_text(*m.value).c_str());
    }
    std::string within = tolerance.words();
    if (tolerance.per == Tolerance::Per::division) within += ", " + fixed(n.tolerance_degrees, 2) + " degrees";
    std::printf("\n  rows, flagged first (more than %s from every mark):\n", within.c_str());
    std::printf("    %-4s %-8s %-10s %8s %7s  %9s %-9s %8s  %-12s\n", "row", "value", "point", "degrees", "radius",
                "mark at", "its value", "error", "outer end");
    for (bool flagged : {true, false})
        for (const RowReading& r : n.rows) {
            if (r.flagged != flagged) continue;
            const MarkOnScale* mark = r.nearest ? &n.marks[*r.nearest] : nullptr;
            const std::string point = "(" + std::to_string(r.point.x) + ", " + std::to_string(r.point.y) + ")";
            std::printf("    %-4zu %-8s %-10s %8s %7s  %9s %-9s %8s  %-12s%s\n", r.row + 1, value_text(r.value).c_str(),
                        point.c_str(), fixed(r.degrees, 2).c_str(), fixed(r.radius, 1).c_str(),
                        mark ? fixed(mark->mark.degrees, 2).c_str() : "-",
                        mark && mark->value ? value_text(*mark->value).c_str() : "-",
                        mark ? fixed(r.error_degrees, 2, true).c_str() : "-",
                        mark ? ((r.at_outer_end ? "yes " : "no ") + fixed(r.outer_end_distance, 1) + " px").c_str() : "-",
                        r.flagged ? "  FLAGGED" : "");
        }

    std::printf("  between rows, at each mark (needle less mark):\n");
    if (n.between.empty()) std::printf("    no marks between rows\n");
    else
        std::printf("    %-8s %9s %-7s %9s %8s %10s\n", "value", "mark at", "rows", "needle", "error", "in value");
    for (const ReadingBetweenRows& b : n.between) {
        const std::string rows = std::to_string(b.from_row + 1) + "-" + std::to_string(b.to_row + 1);
        std::printf("    %-8s %9s %-7s %9s %8s %10s\n", value_text(b.value).c_str(),
                    fixed(n.marks[b.mark].mark.degrees, 2).c_str(), rows.c_str(), fixed(b.needle_degrees, 2).c_str(),
                    fixed(b.error_degrees, 2, true).c_str(),
                    b.error_value ? fixed(*b.error_value, 2, true).c_str() : "-");
    }

    if (!n.scale.readable()) std::printf("  no reading: %s\n", n.scale.why_unreadable().c_str());

    std::printf("  marks (degrees, radii, width, colour):\n");
    for (const MarkOnScale& m : n.marks)
        std::printf("    %-8s %8s  %5s-%-5s %4s px  %s%s\n", m.value ? value_text(*m.value).c_str() : "-",
                    fixed(m.mark.degrees, 2).c_str(), fixed(m.mark.inner_radius, 1).c_str(),
                    fixed(m.mark.outer_radius, 1).c_str(), fixed(m.mark.width, 1).c_str(), colour_text(m.mark.colour).c_str(),
                    m.step ? "" : "  beside a mark");
}

void run_marks(const MarksArgs& args) {
    if (args.fit) return run_marks_fit(args);
    const MarksAudit audit = in_file(args.module, [&] { return audit_marks(args.module, args.tolerance()); });
    if (args.json) {
        marks_json(audit).write_json(std::cout);
        std::cout << '\n';
    } else {
        size_t flagged = 0;
        for (const NeedleMarks& n : audit.needles)
            for (const RowReading& r : n.rows) flagged += r.flagged;
        std::printf("%s: %zu %s, %zu %s flagged\n", printable_text(audit.module).c_str(), audit.needles.size(),
                    audit.needles.size() == 1 ? "needle" : "needles", flagged, flagged == 1 ? "row" : "rows");
        for (const NeedleMarks& n : audit.needles) print_needle(n, audit.tolerance);
    }
    std::cout.flush();
    std::fflush(stdout);
    if (audit.any_flagged()) throw CLI::RuntimeError(1);
}

}  // namespace

void add_marks_command(CLI::App& app) {
    auto args = std::make_shared<MarksArgs>();
    CLI::App* cmd = app.add_subcommand(
        "marks", "measure each needle's calibration rows against the printed marks (exit status 1 if a row is flagged)");
    add_module_argument(cmd, args->module);
    cmd->add_flag("--json", args->json, "print the measurements as JSON");
    add_tolerance_option(cmd, args->tolerances, false, 180,
                         "flag rows more than this from every mark: degrees (1.5 or 1.5deg; default 1.0) or "
                         "divisions of the scale (0.25div)");
    cmd->add_flag("--fit", args->fit,
                  "the rows that put each needle on its printed marks, and the spans that would still miss a mark "
                  "by more than half a division");
    add_whole_number_option(cmd, "--needle", args->needle, 1, 256, "with --fit: fit needle N alone, from 1 in tree order");
    cmd->add_option("--keep", args->keep, "with --fit: leave these rows of the needle as they are (from 1, as listed)")
        ->type_name("ROW,...")
        ->allow_extra_args(false);
    cmd->add_option("-o,--output", args->output,
                    "with --fit: write a copy of the module with the fitted rows' points (.gau, never over an input), "
                    "then check it and measure it")
        ->type_name("FIXED.gau");
    cmd->add_flag("--rows", args->rows, "with --fit: print the fitted tables as the rows a module's source holds");
    cmd->add_option("--plot", args->plot,
                    "with --fit: draw each needle's reading error across its scale before and after, with the band of "
                    "half a division (.png)")
        ->type_name("OUT.png");
    on_run(cmd, [args] {
        check_fit_options(*args);
        run_marks(*args);
    });
}

}  // namespace qel::host::cli
