#include "host/check/contract_check.h"
#include "host/check/contract_findings.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <sstream>

#include "host/check/code_audit.h"
#include "host/check/marks_audit.h"
#include "host/format/dib.h"
#include "host/records/needle_calibration.h"
#include "host/format/pe_directories.h"
#include "host/format/resources.h"
#include "host/panel/services.h"

namespace qel::host {
namespace {

// Problems the body had collected before it threw are lost with its local Findings, and the
// exception's message becomes the whole detail. Only HostError is caught; another exception type
// passes through to the caller of check_contract.
RuleResult run_rule(const std::string& rule, const std::function<RuleResult()>& body) {
    try {
        return body();
    } catch (const HostError& e) {
        return {rule, Verdict::fail, e.what()};
    }
}

std::string point_text(PIXPOINT p) {
    // %d prints an int in at most 11 characters, sign included, so the longest text takes 2 * 11 +
    // 4 + 1 = 27 bytes and is not cut.
    char text[32];
    std::snprintf(text, sizeof text, "(%d, %d)", p.x, p.y);
    return text;
}

// The names are judged by gauge_export_problems; the loop adds where each export points, using the
// flags of the section that holds its RVA.
RuleResult check_exports(const PeImage& image) {
    ExportDirectory exports = read_exports(image);
    Findings f;
    for (std::string& problem : gauge_export_problems(exports)) f.add(std::move(problem));
    for (const auto& [name, rva] : exports.named) {
        const Section* s = image.section_at_rva(rva);
        if (s && (s->characteristics & IMAGE_SCN_MEM_EXECUTE))
            f.add("export '" + name + "' lies in executable section '" + s->name + "': a gauge exports data only");
    }
    return f.verdict("exports", "ImportTable and Linkage, both data (module name " + exports.dll_name + ")");
}

// An empty list fails because absolute addresses inside the image could not be adjusted for
// another base. This is the static half of the rule; check_contract merges in the result of a
// relocated run.
RuleResult check_relocations_static(const PeImage& image) {
    std::vector<uint32_t> fixups = read_relocations(image);
    Findings f;
    if (fixups.empty()) f.add("no base relocations: the module can only be loaded at " + hex32(image.image_base));
    // A fix-up patches four bytes, and the last must still be inside: with SizeOfImage 0x5000, RVA
    // 0x4ffc passes and 0x4ffd does not. The sum is 64 bits wide because an RVA near 0xffffffff
    // would wrap to a small number.
    for (uint32_t rva : fixups)
        if (uint64_t(rva) + 4 > image.size_of_image) f.add("fix-up at RVA " + hex32(rva) + " lies past SizeOfImage");
    return f.verdict("relocations", std::to_string(fixups.size()) + " fix-ups");
}

// records may be null when they could not be read. The comparison of elements with bitmaps is then
// left out and the rest is judged as usual.
RuleResult check_resources(const PeImage& image, const ModuleRecords* records) {
    ResourceTable table = read_resources(image);
    Findings f;
    int bitmaps = 0, versions = 0;
    std::set<uint32_t> bitmap_ids;
    for (const ResourceEntry& e : table.entries) {
        const std::string where = "resource " + e.type.to_string() + "/" + e.name.to_string() + "/" + e.language.to_string();
        if (e.type.is_name || (e.type.id != RT_BITMAP && e.type.id != RT_VERSION)) {
            f.add(where + " has type " + e.type.to_string() + "; a gauge holds only RT_BITMAP (2) and RT_VERSION (16)");
            // An entry of a foreign type gets this one finding; its name, language and contents
            // are not examined and it enters neither count.
            continue;
        }
        if (e.name.is_name) f.add(where + " is named, not numbered");
        if (e.language.is_name || e.language.id != LANG_EN_US) f.add(where + " is in language " + e.language.to_string() + ", not 1033");
        if (e.type.id == RT_VERSION) {
            ++versions;
            if (e.name.is_name || e.name.id != 1) f.add(where + ": the version block has id " + e.name.to_string() + ", not 1");
            continue;
        }
        ++bitmaps;
        // Elements refer to bitmaps by number, so a named one cannot satisfy them. The id is
        // stored before decoding, so a damaged bitmap is reported for its contents and not a
        // second time as missing.
        if (!e.name.is_name) bitmap_ids.insert(e.name.id);
        // The decoded picture is discarded; the call is made for the exception it throws on bad
        // data. Catching that here, not in run_rule, lets the remaining entries be examined and
        // puts the resource's name in the message.
        try {
            decode_dib(ResourceTable::data(image, e));
        } catch (const HostError& error) {
            f.add(where + ": " + error.what());
        }
    }
    if (versions != 1) f.add(std::to_string(versions) + " version blocks, expected 1");
    if (records)
        for (const ElementNode& e : records->tree)
            if (!bitmap_ids.count(e.header.bitmap_id))
                f.add("element " + hex32(e.address) + " draws bitmap " + std::to_string(e.header.bitmap_id) +
                      ", which the module does not hold");
    return f.verdict("resources", std::to_string(bitmaps) + " bitmaps and 1 version block, numbered, language 1033");
}

// The reader's problems are added first because Findings shows just the first six, and these are
// the ones that decide whether the host would load the module.
RuleResult check_records(const ModuleRecords& m) {
    Findings f;
    for (const RecordProblem& problem : m.all_problems()) f.add(problem.message());
    // Without a header that was read, the Linkage and GAUGEHDR fields do not hold the file's
    // values, and comparing them would only bury the reader's own finding.
    if (m.header_read) {
        if (m.linkage.module_id != MODULE_ID)
            f.add("Linkage module_id is " + hex32(m.linkage.module_id) + ", expected " + hex32(MODULE_ID));
        if (!m.linkage.gauge_headers[1].is_null())
            f.add("Linkage lists a second gauge header " + hex32(m.linkage.gauge_headers[1].address) + "; a module holds one");
        if (m.header.header_version != GAUGE_HEADER_VERSION)
            f.add("GAUGEHDR header_version is " + std::to_string(m.header.header_version) + ", expected " +
                  std::to_string(GAUGE_HEADER_VERSION));
        const std::pair<const char*, uint32_t> routines[] = {
            {"query_routine", m.header.query_routine.address},       {"install_routine", m.header.install_routine.address},
            {"initialize_routine", m.header.initialize_routine.address}, {"update_routine", m.header.update_routine.address},
            {"generate_routine", m.header.generate_routine.address}, {"draw_routine", m.header.draw_routine.address},
            {"kill_routine", m.header.kill_routine.address}};
        for (const auto& [name, address] : routines)
            if (address == 0) f.add(std::string("GAUGEHDR ") + name + " is null");
    }
    // front() needs at least one element, and the tree can be empty when the records are broken.
    // The root is the first node.
    if (!m.tree.empty()) {
        const ElementNode& root = m.tree.front();
        if (root.header.kind != ELEMENT_KIND_STATIC_IMAGE)
            f.add("the root element " + hex32(root.address) + " is a " + element_kind_name(root.header.kind) + ", not a static image");
        if (root.header.position.x != 0 || root.header.position.y != 0)
            f.add("the root element stands at " + point_text(root.header.position) + ", not (0, 0)");
    }
    for (const ElementNode& e : m.tree) {
        const std::string name = element_kind_name(e.header.kind) + " " + hex32(e.address);
        if (e.header.gauge.address != m.gauge_header_address)
            f.add(name + " gauge is " + hex32(e.header.gauge.address) + ", not the module's GAUGEHDR " + hex32(m.gauge_header_address));
        // Masking out the known bits leaves the unexpected ones: 0x4003 leaves 0 and passes, while
        // 0x4004 leaves 0x4 and is reported.
        const uint32_t known = DRAW_FLAG_BIT0 | DRAW_FLAG_BIT1 | DRAW_FLAG_BIT14;
        if (e.header.draw_flags & ~known)
            f.add(name + " draw_flags " + hex32(e.header.draw_flags) + " set bits beyond 0, 1 and 14");
        for (const FAILURE_RECORD& failure : e.failures)
            if (failure.failure_action != kFailureActionDark)
                f.add(name + " reacts to failure " + std::to_string(failure.failure_key) + " with action " +
                      std::to_string(failure.failure_action) + ", which this host does not know");
        if (e.is_needle()) {
            if (e.needle.rate_limit == 0) f.add(name + " has rate_limit 0, so it never moves");
            if (e.needle.source.token == 0 && e.needle.value_callback.is_null()) f.add(name + " has neither a token nor a callback");
        }
    }
    return f.verdict("records", std::to_string(m.tree.size()) + " elements, lists ended, pointers inside the image");
}

RuleResult check_calibration(const ModuleRecords& m) {
    Findings f;
    int tables = 0;
    for (const ElementNode& e : m.tree) {
        if (!e.is_needle()) continue;
        ++tables;
        // The needle's address keeps equal problems of two needles apart; Findings would otherwise
        // drop the second as a duplicate.
        for (const std::string& problem : calibration_problems(e)) f.add("needle " + hex32(e.address) + ": " + problem);
    }
    if (tables == 0) return {"calibration", Verdict::pass, "no needles, no tables"};
    return f.verdict("calibration", std::to_string(tables) + (tables == 1 ? " table" : " tables") +
                                        " in order, no repeated values, no point on the pivot, no jump of 180 degrees");
}

// Collects the addresses at which the host can enter the module's code and hands them to
// audit_code, which follows the calls and jumps from there.
RuleResult check_pentium(const PeImage& image, const ModuleRecords& m) {
    // The entry point is stored as an RVA, so the preferred base is added to it; the record
    // pointers are virtual addresses at that base already.
    std::vector<uint32_t> entries = {image.image_base + image.entry_point_rva, m.linkage.module_init.address,
                                     m.linkage.module_deinit.address};
    for (uint32_t a : {m.header.query_routine.address, m.header.install_routine.address,
                       m.header.initialize_routine.address, m.header.update_routine.address,
                       m.header.generate_routine.address, m.header.draw_routine.address, m.header.kill_routine.address})
        entries.push_back(a);
    for (const ElementNode& e : m.tree) entries.push_back(e.value_callback());
    // Null routines and elements without a callback leave zeros, which are no place to start
    // disassembling. They go before the audit, so the routine count in the summary leaves them out
    // too.
    std::erase(entries, 0u);
    CodeAudit audit = audit_code(image, entries);
    Findings f;
    for (const AuditedInstruction& i : audit.beyond_pentium) f.add(hex32(i.address) + " " + i.text + " needs a later CPU than the Pentium");
    for (const std::string& p : audit.problems) f.add(p);
    return f.verdict("pentium", std::to_string(audit.instructions.size()) + " instructions from " +
                                    std::to_string(entries.size()) + " routines, all Pentium");
}

RuleResult check_marks(const PeImage& image, const ModuleRecords&) {
    const std::shared_ptr<const MarksAudit> kept = kept_marks_audit(image);
    const MarksAudit& audit = *kept;
    if (audit.needles.empty()) return {"marks", Verdict::pass, "no needles, no marks to read"};
    Findings f;
    size_t rows = 0, marks = 0;
    for (const NeedleMarks& n : audit.needles) {
        rows += n.rows.size();
        marks += n.marks.size();
        for (const RowReading& r : n.rows) {
            if (!r.flagged) continue;
            char text[160];
            if (r.nearest)
                std::snprintf(text, sizeof text, "token %u row %zu (value %g, %.2f degrees): %.2f degrees from the nearest mark at %.2f",
                              n.token, r.row + 1, r.value, r.degrees, std::fabs(r.error_degrees),
                              n.marks[*r.nearest].mark.degrees);
            else
                std::snprintf(text, sizeof text, "token %u row %zu (value %g, %.2f degrees): no mark found", n.token,
                              r.row + 1, r.value, r.degrees);
            f.add(text);
        }
    }
    std::ostringstream summary;
    summary << rows << " rows each within " << audit.tolerance.words() << " of one of the " << marks << " marks found";
    return f.verdict("marks", summary.str(), Verdict::warn);
}

}  // namespace

// Collects the problems of the whole table instead of stopping at the first. The value checks come
// before the direction checks, and both compare neighbouring rows in stored order.
std::vector<std::string> calibration_problems(const ElementNode& needle) {
    std::vector<std::string> problems;
    const std::vector<NONLINEARITY>& rows = needle.curve;
    const PIXPOINT pivot = needle.header.position;
    if (rows.empty()) problems.push_back("the table has no rows");
    auto row_name = [](size_t i) { return "row " + std::to_string(i); };
    for (size_t i = 0; i < rows.size(); ++i) {
        // NaN compares unequal even to itself, so the search for repeated values below could not
        // find it.
        if (std::isnan(rows[i].value)) problems.push_back(row_name(i) + " value is NaN");
        if (rows[i].point.x == pivot.x && rows[i].point.y == pivot.y)
            problems.push_back(row_name(i) + " point " + point_text(rows[i].point) + " is on the pivot, so it gives no direction");
        // Compares with all earlier rows, not just the neighbour: values 0, 10, 0 name row 0 and
        // row 2.
        for (size_t j = 0; j < i; ++j)
            if (rows[j].value == rows[i].value)
                problems.push_back(row_name(j) + " and " + row_name(i) + " have the same value " + std::to_string(rows[i].value));
    }
    if (rows.size() >= 2) {
        // The first two rows set the direction the others must keep: for 0, 10, 5 the table rises,
        // and row 2 is reported because it falls. Equal neighbours are left to the search for
        // repeated values above.
        const bool rising = rows[1].value > rows[0].value;
        for (size_t i = 1; i < rows.size(); ++i) {
            const bool step_rises = rows[i].value > rows[i - 1].value;
            if (rows[i].value != rows[i - 1].value && step_rises != rising)
                problems.push_back("values " + std::string(rising ? "rise" : "fall") + " but " + row_name(i) + " (" +
                                   std::to_string(rows[i].value) + ") " + (rising ? "falls" : "rises") + " after " +
                                   row_name(i - 1) + " (" + std::to_string(rows[i - 1].value) + ")");
        }
        // The host takes the short way round between neighbouring rows, so a table that
        // turns one way must never have a step the short way back, nor a half turn.
        int turning = 0;  // +1 clockwise, -1 anticlockwise, from the first real step
        for (size_t i = 1; i < rows.size(); ++i) {
            // A point on the pivot has no direction, so both steps that touch it are passed over;
            // the point itself was reported above.
            if (rows[i].point.x == pivot.x && rows[i].point.y == pivot.y) continue;
            if (rows[i - 1].point.x == pivot.x && rows[i - 1].point.y == pivot.y) continue;
            const double a = direction_through(pivot, rows[i - 1].point), b = direction_through(pivot, rows[i].point);
            // remainder brings the difference into -180 to 180, the short way round: from 350 to
            // 10 the plain difference is -340 and the step comes out as 20.
            double step = std::remainder(b - a, 360.0);
            const int sign = step > 0 ? 1 : step < 0 ? -1 : 0;
            if (turning == 0) turning = sign;
            // A step cannot exceed 180 after the remainder, so a longer one shows as a change of
            // sign: in a clockwise table, 10 to 200 is a turn of 190 but comes out as -170.
            // Exactly 180 is refused because neither way is shorter. A zero step has no sign and
            // is accepted.
            if (std::fabs(step) >= 180.0 || (sign != 0 && sign != turning)) {
                std::ostringstream text;
                text << "a jump of more than 180 degrees between " << row_name(i - 1) << " (" << a << ") and "
                     << row_name(i) << " (" << b << ")";
                problems.push_back(text.str());
            }
        }
    }
    return problems;
}

std::vector<RuleResult> check_contract(const std::string& path) {
    std::optional<PeImage> image;
    try {
        image.emplace(PeImage::read_file(path));
    } catch (const HostError& e) {
        std::vector<RuleResult> results{{"file", Verdict::fail, e.what()}};
        const char* later[] = {"no-imports", "exports", "relocations", "resources", "records", "calibration",
                               "lifecycle", "writes", "value-callbacks", "pentium", "marks"};
        for (const char* rule : later) results.push_back({rule, Verdict::skip, "the file is not a readable module"});
        return results;
    }
    return check_contract(*image);
}

std::vector<RuleResult> check_contract(const PeImage& file_image, GaugeModule* loaded) {
    std::vector<RuleResult> results{{"file", Verdict::pass, "a PE32 i386 DLL"}};
    const PeImage* image = &file_image;
    results.push_back(run_rule("no-imports", [&] {
        require_no_imports(*image);
        return RuleResult{"no-imports", Verdict::pass, "no import or delay-import descriptors"};
    }));
    results.push_back(run_rule("exports", [&] { return check_exports(*image); }));
    RuleResult relocations = run_rule("relocations", [&] { return check_relocations_static(*image); });

    std::optional<ModuleRecords> records;
    RuleResult records_rule = run_rule("records", [&] {
        records = read_module_records(*image);
        return check_records(*records);
    });
    const ModuleRecords* stored = records ? &*records : nullptr;
    RuleResult resources = run_rule("resources", [&] { return check_resources(*image, stored); });

    // The host stops at the first problem of the records, so a run would only show that again.
    const bool loadable =
        results[1].verdict == Verdict::pass && results[2].verdict == Verdict::pass && stored && stored->sound();
    RunningVerdicts running;
    if (loadable) {
        running = check_running_rules(*image, *records, loaded);
        if (relocations.verdict == Verdict::pass) {
            if (running.relocated_run.verdict == Verdict::fail) relocations = running.relocated_run;
            else relocations.detail += "; " + running.relocated_run.detail;
        }
    } else {
        const std::string why = stored && !stored->sound() && results[1].verdict == Verdict::pass &&
                                        results[2].verdict == Verdict::pass
                                    ? "the host refuses these records (see records)"
                                    : "the host does not load this module (see above)";
        running.lifecycle = {"lifecycle", Verdict::skip, why};
        running.writes = {"writes", Verdict::skip, why};
        running.value_callbacks = {"value-callbacks", Verdict::skip, why};
    }
    results.push_back(relocations);
    results.push_back(resources);
    results.push_back(records_rule);
    results.push_back(stored ? run_rule("calibration", [&] { return check_calibration(*stored); })
                             : RuleResult{"calibration", Verdict::skip, "the records cannot be read"});
    results.push_back(running.lifecycle);
    results.push_back(running.writes);
    results.push_back(running.value_callbacks);
    results.push_back(stored ? run_rule("pentium", [&] { return check_pentium(*image, *stored); })
                             : RuleResult{"pentium", Verdict::skip, "the records that lead to the code cannot be read"});
    results.push_back(stored ? run_rule("marks", [&] { return check_marks(*image, *stored); })
                             : RuleResult{"marks", Verdict::skip, "the records cannot be read"});
    return results;
}

}  // namespace qel::host
