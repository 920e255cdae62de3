// gauge-host marks --fit: from "this needle reads 11 psi high" to the rows that make it read
// true. The measurement (marks_audit.h) turned into a fit (marks_fit.h): each row's point now
// and fitted with its error before and after, and the spans the table's rows cannot make
// read true, with the rows they would need. --json carries it all.
// -o FIXED.gau writes a copy with only the fitted rows' points changed, whole or not at all
// and never over an input, then checks it as `check` does and measures it as `marks` does.
// --rows prints the fitted tables as source rows; --plot draws the errors before and after.
// The outputs appear together or not at all.
// Exit status 0, or 1 when the fitted copy fails `check`.
#include <cmath>
#include <filesystem>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>

#include "host/base/ids.h"
#include "host/base/number_text.h"
#include "host/base/printable_text.h"
#include "host/check/contract_check.h"
#include "host/check/marks_fit.h"
#include "host/cli/check_report.h"
#include "host/cli/commands.h"
#include "host/cli/marks_command.h"
#include "host/draw/error_chart.h"
#include "host/draw/renderer.h"
#include "host/output/output_file.h"
#include "host/panel/gauge_module.h"
#include "host/play/panel_probe.h"

namespace qel::host::cli {
namespace {

std::string point_text(PIXPOINT p) { return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")"; }

ReportNode point_node(PIXPOINT p) {
    ReportNode pair = ReportNode::array();
    pair.push(int(p.x));
    pair.push(int(p.y));
    return pair;
}

ReportNode optional_node(const std::optional<double>& v) { return v ? ReportNode(rounded(*v)) : ReportNode(); }

// A row as a module's source holds it: { {x, y}, value, 0.0 }, the value a double literal.
std::string source_row(PIXPOINT p, double value) {
    std::string v = number_text(value);
    if (v.find_first_of(".eEn") == std::string::npos) v += ".0";
    return "{ {" + std::to_string(p.x) + ", " + std::to_string(p.y) + "}, " + v + ", 0.0 },";
}

// "rows 1-2", "below row 1", "above row 8": the span between two rows or past the table's end.
std::string rows_of_span(const MissedSpan& s) {
    if (s.low_row && s.high_row) return "rows " + std::to_string(*s.low_row + 1) + "-" + std::to_string(*s.high_row + 1);
    if (s.high_row) return "below row " + std::to_string(*s.high_row + 1);
    return "above row " + std::to_string(*s.low_row + 1);
}

// ---- the parts of the plan ---------------------------------------------------------------

struct Plan {
    PeImage image;
    ModuleRecords records;
    MarksAudit audit;
    MarksFit fit;
    std::map<uint32_t, std::string> units;  // each needle's dial unit by element, where it can be told
};

// The unit of each needle's table ("psi"), as play names it: found by running a copy of the
// module (panel_probe.h). None where the module's code does not run: the fit needs no code.
std::map<uint32_t, std::string> dial_units(const Plan& plan) {
    std::map<uint32_t, std::string> units;
    try {
        const std::unique_ptr<GaugeModule> module = GaugeModule::load_image(plan.image);
        for (const NeedleProbe& n : probe_gauge(*module, plan.records.gauge_name).needles)
            if (!n.dial_unit.empty()) units[n.element] = n.dial_unit;
    } catch (const std::exception&) {
    }
    return units;
}

// " psi", or nothing where the unit is not known.
std::string unit_suffix(const Plan& plan, const NeedleFit& n) {
    const std::vector<const ElementNode*> needles = needles_of(plan.records);
    const auto it = plan.units.find(needles.at(n.needle)->address);
    return it == plan.units.end() ? "" : " " + it->second;
}

std::vector<size_t> rows_to_keep(const MarksArgs& args) {
    std::vector<size_t> rows;
    for (const std::string& list : args.keep) {
        size_t from = 0;
        while (from <= list.size()) {
            const size_t comma = std::min(list.find(',', from), list.size());
            const std::string item = list.substr(from, comma - from);
            const std::optional<int64_t> n = parse_decimal(item);
            if (!n || *n < 1)
                throw UsageError("--keep " + list + ": '" + item + "' is no row: expected row numbers from 1, as `marks` lists them, separated by commas");
            rows.push_back(size_t(*n - 1));
            from = comma + 1;
        }
    }
    return rows;
}

FitRequest fit_request(const MarksArgs& args, const ModuleRecords& records) {
    FitRequest request;
    const std::vector<const ElementNode*> needles = needles_of(records);
    if (args.needle) {
        if (size_t(args.needle) > needles.size())
            throw UsageError("--needle " + std::to_string(args.needle) + ": " + args.module + " has " +
                             std::to_string(needles.size()) + (needles.size() == 1 ? " needle" : " needles"));
        request.needle = size_t(args.needle - 1);
    }
    request.keep = rows_to_keep(args);
    if (request.keep.empty()) return request;
    if (!request.needle && needles.size() != 1)
        throw UsageError("--keep: " + args.module + " has " + std::to_string(needles.size()) +
                         " needles; say whose rows with --needle N");
    const ElementNode& needle = *needles.at(request.needle.value_or(0));
    for (size_t row : request.keep)
        if (row >= needle.curve.size())
            throw UsageError("--keep " + std::to_string(row + 1) + ": needle " + std::to_string(request.needle.value_or(0) + 1) +
                             " has " + std::to_string(needle.curve.size()) + " rows");
    return request;
}

// ---- the copy ------------------------------------------------------------------------------

struct WrittenCopy {
    size_t rows_changed = 0;
    std::vector<RuleResult> check;
    MarksAudit marks;
};

// Each needle's error across its scale, before and after.
Raster error_chart(const Plan& plan) {
    std::vector<ErrorPanel> panels;
    for (const NeedleFit& n : plan.fit.needles) {
        const NeedleMarks& marks = plan.audit.needles.at(n.needle);
        ErrorPanel panel{.title = "needle " + std::to_string(n.needle + 1) + ", token " + std::to_string(n.token) +
                                  (n.division ? ": one mark every " + value_text(*n.division) + unit_suffix(plan, n)
                                              : std::string()),
                         .note = marks.scale.readable() ? "" : "no reading: " + marks.scale.why_unreadable(),
                         .band = n.division.value_or(0) / 2,
                         .samples = {},
                         .rows = {}};
        for (const ScaleError& e : error_across_scale(n, marks)) panel.samples.push_back({e.value, e.before, e.after});
        for (const FittedRow& r : n.rows) panel.rows.push_back(r.value);
        panels.push_back(std::move(panel));
    }
    return draw_error_chart(panels);
}

// The copy and the chart, each written whole, both or neither; then the copy checked and
// measured as the file it now is.
std::optional<WrittenCopy> write_outputs(const MarksArgs& args, const Plan& plan) {
    std::optional<OutputFile> copy_file, plot_file;
    if (!args.output.empty()) {
        const std::vector<uint8_t> bytes =
            in_file(args.module, [&] { return fitted_module_bytes(plan.image, plan.records, plan.fit); });
        copy_file.emplace(args.output);
        copy_file->write(bytes);
    }
    if (!args.plot.empty()) {
        const std::vector<uint8_t> png = encode_png(error_chart(plan));
        plot_file.emplace(args.plot);
        plot_file->write(png);
    }
    for (std::optional<OutputFile>* f : {&copy_file, &plot_file})
        if (*f) (*f)->prepare();
    for (std::optional<OutputFile>* f : {&copy_file, &plot_file})
        if (*f) (*f)->commit();
    if (!copy_file) return std::nullopt;
    WrittenCopy copy;
    copy.rows_changed = plan.fit.moved();
    copy.check = check_contract(args.output);
    copy.marks = in_file(args.output, [&] { return audit_marks(args.output, args.tolerance()); });
    return copy;
}

// ---- JSON ---------------------------------------------------------------------------------

ReportNode fit_json(const MarksArgs& args, const Plan& plan, const std::optional<WrittenCopy>& copy) {
    ReportNode root = ReportNode::object();
    root.set("module", plan.audit.module);
    root.set("tolerance", plan.audit.tolerance.amount);
    root.set("rows_moved", uint64_t(plan.fit.moved()));
    ReportNode& needles = root.set("needles", ReportNode::array());
    for (const NeedleFit& n : plan.fit.needles) {
        const NeedleMarks& marks = plan.audit.needles.at(n.needle);
        ReportNode& needle = needles.push(ReportNode::object());
        needle.set("needle", int(n.needle) + 1);
        needle.set("token", n.token);
        needle.set("position", point_node(n.position));
        needle.set("division", n.division ? ReportNode(*n.division) : ReportNode());
        const std::string unit = unit_suffix(plan, n);
        needle.set("unit", unit.empty() ? ReportNode() : ReportNode(unit.substr(1)));
        ReportNode& rows = needle.set("rows", ReportNode::array());
        for (const FittedRow& r : n.rows) {
            ReportNode& row = rows.push(ReportNode::object());
            row.set("row", int(r.row) + 1);
            row.set("value", r.value);
            row.set("point", point_node(r.point));
            row.set("fitted", point_node(r.fitted));
            row.set("moved", r.moved());
            row.set("mark_degrees", r.mark ? ReportNode(rounded(marks.marks[*r.mark].mark.degrees)) : ReportNode());
            row.set("kept_because", r.kept_because.empty() ? ReportNode() : ReportNode(r.kept_because));
            ReportNode& before = row.set("before", ReportNode::object());
            before.set("degrees", rounded(direction_through(n.position, r.point)));
            before.set("error_degrees", optional_node(r.before_degrees));
            before.set("error_value", optional_node(r.before_value));
            ReportNode& after = row.set("after", ReportNode::object());
            after.set("degrees", rounded(direction_through(n.position, r.fitted)));
            after.set("error_degrees", optional_node(r.after_degrees));
            after.set("error_value", optional_node(r.after_value));
        }
        ReportNode& spans = needle.set("missed_spans", ReportNode::array());
        for (const MissedSpan& s : n.spans) {
            ReportNode& span = spans.push(ReportNode::object());
            ReportNode& ends = span.set("rows", ReportNode::array());
            ends.push(s.low_row ? ReportNode(int(*s.low_row) + 1) : ReportNode());
            ends.push(s.high_row ? ReportNode(int(*s.high_row) + 1) : ReportNode());
            ReportNode& values = span.set("values", ReportNode::array());
            values.push(s.low_value);
            values.push(s.high_value);
            ReportNode& missed = span.set("missed", ReportNode::array());
            for (const MissedMark& m : s.missed) {
                ReportNode& mark = missed.push(ReportNode::object());
                mark.set("value", m.value);
                mark.set("mark_degrees", rounded(marks.marks[m.mark].mark.degrees));
                mark.set("needle_degrees", rounded(m.needle_degrees));
                mark.set("error_degrees", rounded(m.error_degrees));
                mark.set("error_value", rounded(m.error_value));
            }
            ReportNode& needed = span.set("rows_needed", ReportNode::array());
            for (double v : s.rows_needed) needed.push(v);
        }
        ReportNode& source = needle.set("source_rows", ReportNode::array());
        for (const FittedRow& r : n.rows) source.push(source_row(r.fitted, r.value));
    }
    if (copy) {
        ReportNode& output = root.set("output", ReportNode::object());
        output.set("file", args.output);
        output.set("rows_changed", uint64_t(copy->rows_changed));
        output.set("check", check_json(args.output, copy->check));
        output.set("marks", marks_json(copy->marks));
    }
    return root;
}

// ---- text ---------------------------------------------------------------------------------

std::string error_pair(const std::optional<double>& degrees, const std::optional<double>& value) {
    return (degrees ? fixed(*degrees, 2, true) : std::string("-")) + " deg " +
           (value ? fixed(*value, 2, true) : std::string("-"));
}

void print_needle_fit(const NeedleFit& n, const NeedleMarks& marks, const std::string& unit) {
    std::printf("\nneedle %zu, token %u, position (%d, %d): ", n.needle + 1, n.token, n.position.x, n.position.y);
    if (n.division)
        std::printf("one mark every %s%s, half a division %s%s\n", value_text(*n.division).c_str(), unit.c_str(),
                    value_text(*n.division / 2).c_str(), unit.c_str());
    else
        std::printf("no reading: %s\n", marks.scale.why_unreadable().c_str());
    std::printf("    %-4s %-8s %-11s %-11s %9s  %-21s %s\n", "row", "value", "point", "fitted", "mark at",
                "error before", "error after (degrees, value)");
    for (const FittedRow& r : n.rows) {
        const std::string mark = r.mark ? fixed(marks.marks[*r.mark].mark.degrees, 2) : "-";
        const std::string fitted = r.kept_because.empty() ? point_text(r.fitted) : "kept";
        std::printf("    %-4zu %-8s %-11s %-11s %9s  %-21s %s\n", r.row + 1, value_text(r.value).c_str(),
                    point_text(r.point).c_str(), fitted.c_str(), mark.c_str(),
                    error_pair(r.before_degrees, r.before_value).c_str(),
                    error_pair(r.after_degrees, r.after_value).c_str());
        if (!r.kept_because.empty()) std::printf("         keeps its point: %s\n", r.kept_because.c_str());
    }
    if (!n.division) return;
    const std::string rows = std::to_string(n.rows.size()) + (n.rows.size() == 1 ? " row" : " rows");
    if (n.spans.empty()) {
        std::printf("  after the fit, with its %s: every mark within half a division\n", rows.c_str());
        return;
    }
    std::printf("  after the fit, with its %s (a module's table cannot grow), the needle misses marks by more than "
                "half a division:\n", rows.c_str());
    for (const MissedSpan& s : n.spans) {
        const MissedMark* worst = &s.missed.front();
        for (const MissedMark& m : s.missed)
            if (std::fabs(m.error_value) > std::fabs(worst->error_value)) worst = &m;
        std::string needed;
        for (double v : s.rows_needed) needed += (needed.empty() ? "" : ", ") + value_text(v);
        std::printf("    %s (%s to %s): %zu %s, by up to %s%s at %s (%s deg); would need %s at %s\n",
                    rows_of_span(s).c_str(), value_text(s.low_value).c_str(), value_text(s.high_value).c_str(),
                    s.missed.size(), s.missed.size() == 1 ? "mark" : "marks", fixed(worst->error_value, 2, true).c_str(),
                    unit.c_str(),
                    value_text(worst->value).c_str(), fixed(worst->error_degrees, 2, true).c_str(),
                    s.rows_needed.size() == 1 ? "a row" : "rows", needed.c_str());
    }
}

// The copy's measurement in a line a needle: flagged rows, and the largest reading errors
// at the rows and between them against half a division.
void print_copy_marks(const MarksArgs& args, const MarksAudit& audit) {
    std::printf("\nmarks %s:\n", printable_text(args.output).c_str());
    for (size_t i = 0; i < audit.needles.size(); ++i) {
        const NeedleMarks& n = audit.needles[i];
        size_t flagged = 0;
        double row_degrees = 0;
        std::optional<double> row_value, between_value;
        for (const RowReading& r : n.rows) {
            flagged += r.flagged;
            if (r.nearest) row_degrees = std::max(row_degrees, std::fabs(r.error_degrees));
            if (const std::optional<DialReading> read = n.scale.read(r.degrees))
                row_value = std::max(row_value.value_or(0), std::fabs(read->value - r.value));
        }
        for (const ReadingBetweenRows& b : n.between)
            if (b.error_value) between_value = std::max(between_value.value_or(0), std::fabs(*b.error_value));
        std::printf("  needle %zu: %zu %s flagged, rows within %s deg of a mark", i + 1, flagged,
                    flagged == 1 ? "row" : "rows", fixed(row_degrees, 2).c_str());
        if (row_value) std::printf(", reading within %s at the rows", fixed(*row_value, 2).c_str());
        if (between_value) std::printf(" and %s between them", fixed(*between_value, 2).c_str());
        if (const std::optional<double> division = printed_division(n))
            std::printf(" (half a division %s)", value_text(*division / 2).c_str());
        std::printf("\n");
    }
}

void print_fit(const MarksArgs& args, const Plan& plan, const std::optional<WrittenCopy>& copy) {
    const size_t count = plan.fit.needles.size();
    std::printf("%s: %zu %s fitted, %zu %s moved\n", printable_text(plan.audit.module).c_str(), count,
                count == 1 ? "needle" : "needles", plan.fit.moved(), plan.fit.moved() == 1 ? "row" : "rows");
    for (const NeedleFit& n : plan.fit.needles) print_needle_fit(n, plan.audit.needles.at(n.needle), unit_suffix(plan, n));
    if (!copy) return;
    std::printf("\nwrote %s: %zu %s' points changed, nothing else\n", printable_text(args.output).c_str(),
                copy->rows_changed, copy->rows_changed == 1 ? "row" : "rows");
    std::printf("\ncheck %s:\n%s", printable_text(args.output).c_str(), check_lines(copy->check, "  ").c_str());
    print_copy_marks(args, copy->marks);
}

void print_source_rows(const Plan& plan) {
    for (const NeedleFit& n : plan.fit.needles) {
        std::printf("// needle %zu, token %u: %zu rows\n", n.needle + 1, n.token, n.rows.size());
        for (const FittedRow& r : n.rows) std::printf("%s\n", source_row(r.fitted, r.value).c_str());
    }
}

}  // namespace

void check_fit_options(const MarksArgs& args) {
    if (!args.fit) {
        for (const auto& [given, name] : {std::pair{args.needle != 0, "--needle"}, {!args.keep.empty(), "--keep"},
                                          {!args.output.empty(), "-o"}, {args.rows, "--rows"}, {!args.plot.empty(), "--plot"}})
            if (given) throw UsageError(std::string(name) + " goes with --fit");
        return;
    }
    if (args.rows && args.json) throw UsageError("--rows and --json: choose one (--json holds the rows as source_rows)");
    if (!args.output.empty()) {
        if (args.output == "-" || is_device_or_pipe(args.output))
            throw UsageError("-o " + args.output + ": name a file; the copy is checked and measured once written");
        if (lower_case_extension(args.output) != ".gau")
            throw UsageError("-o " + args.output + ": the fitted copy is a module: name a .gau file");
    }
    if (!args.plot.empty()) {
        if (args.plot == "-") throw UsageError("--plot -: standard output carries the report; name a .png file");
        require_png_output(args.plot, "--plot draws a PNG picture");
    }
    std::vector<NamedPath> outputs;
    if (!args.output.empty()) outputs.push_back({args.output, "-o"});
    if (!args.plot.empty()) outputs.push_back({args.plot, "--plot"});
    refuse_clashing_outputs({{args.module, "the module"}}, outputs);
    rows_to_keep(args);
}

void run_marks_fit(const MarksArgs& args) {
    Plan plan{.image = in_file(args.module, [&] { return PeImage::read_file(args.module); }), .records = {}, .audit = {}, .fit = {}, .units = {}};
    plan.records = in_file(args.module, [&] { return read_module_records(plan.image); });
    plan.audit = in_file(args.module, [&] {
        MarksAudit audit = audit_marks(plan.image, plan.records, args.tolerance());
        audit.module = std::filesystem::path(args.module).filename().string();
        return audit;
    });
    const FitRequest request = fit_request(args, plan.records);
    plan.units = dial_units(plan);
    plan.fit = in_file(args.module, [&] { return fit_marks(plan.audit, plan.records, request); });
    if (!args.output.empty() && plan.fit.needles.empty()) throw HostError(args.module + ": no needle to fit");

    const std::optional<WrittenCopy> copy = write_outputs(args, plan);

    if (args.json) {
        fit_json(args, plan, copy).write_json(std::cout);
        std::cout << '\n';
    } else if (args.rows) {
        print_source_rows(plan);
    } else {
        print_fit(args, plan, copy);
    }
    std::cout.flush();
    std::fflush(stdout);
    if (copy && check_fails(copy->check)) throw CLI::RuntimeError(1);
}

}  // namespace qel::host::cli
