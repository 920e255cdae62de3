#include "host/report/inspect_report.h"

#include <functional>
#include <optional>

#include "host/format/dib.h"
#include "host/panel/gauge_module.h"
#include "host/records/needle_calibration.h"
#include "host/format/pe_directories.h"
#include "host/format/resources.h"
#include "host/records/gauge_records.h"
#include "host/format/version_block.h"
#include "host/base/join.h"

namespace qel::host {
namespace {

ReportNode point_node(PIXPOINT p) {
    ReportNode node = ReportNode::array();
    node.push(int64_t(p.x));
    node.push(int64_t(p.y));
    return node;
}

// Address 0 becomes an empty node, so an absent pointer is told apart from a real address in the
// report.
ReportNode address_node(uint32_t address) { return address == 0 ? ReportNode() : ReportNode::hex(address); }

// Runs `build` and, if the part cannot be read, stores its error in its place.
void add_part(ReportNode& report, const std::string& key, const std::function<ReportNode()>& build) {
    // build() finishes before set() runs, so a failing part leaves no half-built value behind,
    // only its error. Exceptions other than HostError pass through to the caller.
    try {
        report.set(key, build());
    } catch (const HostError& e) {
        ReportNode error = ReportNode::object();
        error.set("error", e.what());
        report.set(key, std::move(error));
    }
}

ReportNode variable_node(const MODULE_VAR& var) {
    ReportNode node = ReportNode::object();
    node.set("token", var.token);
    node.set("value", var.value);
    return node;
}

ReportNode curve_node(const ElementNode& e) {
    ReportNode rows = ReportNode::array();
    for (const NONLINEARITY& row : e.curve) {
        ReportNode r = ReportNode::object();
        r.set("point", point_node(row.point));
        r.set("value", row.value);
        r.set("degrees", row.degrees);
        // A row on the pivot has no direction, yet direction_through would still give a number for
        // it (180, since -dy is then minus zero), so it is caught here by comparing coordinates.
        const bool on_pivot = row.point.x == e.header.position.x && row.point.y == e.header.position.y;
        // This is the raw angle, above -180 and up to 180, not the unwrapped one Calibration
        // keeps: a row unwrapped to 190 shows here as -170.
        r.set("direction_degrees", on_pivot ? ReportNode("on the pivot") : ReportNode(direction_through(e.header.position, row.point)));
        rows.push(std::move(r));
    }
    return rows;
}

// The problems of one place, as one "error" text; empty when there are none.
std::string joined(const std::vector<std::string>& problems) { return join(problems, "; "); }

std::string element_problems(const ModuleRecords& m, uint32_t address) {
    std::vector<std::string> problems;
    for (const RecordProblem& p : m.tree.problems)
        if (p.place == RecordPlace::element && p.owner == address) problems.push_back(p.message());
    return joined(problems);
}

ReportNode element_node(const ModuleRecords& m, const ElementNode& e) {
    const ELEMENT_HEADER& h = e.header;
    ReportNode node = ReportNode::object();
    node.set("address", ReportNode::hex(e.address));
    node.set("kind", element_kind_name(h.kind));
    // The error goes in next to the values instead of replacing them, so a faulty element still
    // shows what was read from it.
    if (std::string problems = element_problems(m, e.address); !problems.empty()) node.set("error", problems);
    node.set("bitmap_id", h.bitmap_id);
    node.set("position", point_node(h.position));
    node.set("anchor", point_node(h.anchor));
    node.set("draw_flags", ReportNode::flags(h.draw_flags, draw_flag_name_list(h.draw_flags)));
    node.set("special_flags", ReportNode::flags(h.special_flags, {}));
    node.set("gauge", address_node(h.gauge.address));
    ReportNode failures = ReportNode::array();
    for (const FAILURE_RECORD& f : e.failures) {
        ReportNode pair = ReportNode::object();
        pair.set("failure_key", f.failure_key);
        pair.set("failure_action", f.failure_action);
        failures.push(std::move(pair));
    }
    // A null failures pointer gives an empty node, while a list that is there but has no pairs
    // gives an empty array.
    node.set("failures", h.failures.is_null() ? ReportNode() : std::move(failures));
    if (e.is_needle()) {
        node.set("source", variable_node(e.needle.source));
        node.set("value_callback", address_node(e.needle.value_callback.address));
        node.set("reference_point", point_node(e.needle.reference_point));
        node.set("rate_limit", e.needle.rate_limit);
        node.set("curve_rows", e.needle.curve_rows);
        node.set("curve", curve_node(e));
    } else if (e.is_icon()) {
        node.set("source", variable_node(e.icon.source));
        node.set("value_callback", address_node(e.icon.value_callback.address));
        node.set("icon_setting", e.icon.icon_setting);
    }
    // Unlike failures, the children key is left out when there are none, so code that uses the
    // report can't count on it.
    if (!e.children.empty()) {
        ReportNode children = ReportNode::array();
        // e.children holds keys into m.tree, not nodes, so a child is looked up there; the
        // recursion nests the report as the tree nests.
        for (uint32_t child : e.children) children.push(element_node(m, m.tree[child]));
        node.set("children", std::move(children));
    }
    return node;
}

void collect_tokens(const ElementTree& tree, ReportNode& tokens) {
    for (const ElementNode& e : tree) {
        const MODULE_VAR* source = e.source();
        if (!source || source->token == 0) continue;
        ReportNode t = ReportNode::object();
        t.set("token", source->token);
        // The address is that of the source field inside the guest record. The needle's offset is
        // used for whatever kind has a source, so those layouts must keep source at the same
        // offset.
        t.set("variable", ReportNode::hex(e.address + uint32_t(offsetof(ELEMENT_NEEDLE, source))));
        t.set("read_by", element_kind_name(e.header.kind) + " " + hex_text(e.address));
        tokens.push(std::move(t));
    }
}

// Standalone token variables are only named by code: run the update routine once, from
// the module as loaded, and note every variable it hands to lookup_var, in the order it
// does so.
void collect_looked_up_variables(const PeImage& image, GaugeModule* loaded, ReportNode& tokens) {
    std::unique_ptr<GaugeModule> own;
    if (!loaded) {
        own = GaugeModule::load_image(image);
        loaded = own.get();
    }
    GaugeModule& module = *loaded;
    module.run_from_load([&] {
        module.install(0);
        module.initialize();
        module.guest().trace().clear();
        module.update();
        for (const TracedServiceCall& call : module.guest().trace().service_calls) {
            if (call.position != PANELS_lookup_var || call.args.empty()) continue;
            ReportNode t = ReportNode::object();
            t.set("token", module.guest().read<uint32_t>(call.args[0]));
            t.set("variable", ReportNode::hex(call.args[0]));
            t.set("read_by", "lookup_var from " + call.caller);
            tokens.push(std::move(t));
        }
    });
}

ReportNode header_node(const ModuleRecords& m) {
    const GAUGEHDR& g = m.header;
    ReportNode node = ReportNode::object();
    node.set("address", ReportNode::hex(m.gauge_header_address));
    if (std::string problems = joined(m.problems_at(RecordPlace::gauge_header)); !problems.empty())
        node.set("error", problems);
    node.set("header_version", g.header_version);
    node.set("gauge_name", m.gauge_name);
    // Written as hex even when 0, unlike the routine addresses below, which become empty nodes.
    node.set("element_list", ReportNode::hex(g.element_list.address));
    node.set("query_routine", address_node(g.query_routine.address));
    node.set("install_routine", address_node(g.install_routine.address));
    node.set("initialize_routine", address_node(g.initialize_routine.address));
    node.set("update_routine", address_node(g.update_routine.address));
    node.set("generate_routine", address_node(g.generate_routine.address));
    node.set("draw_routine", address_node(g.draw_routine.address));
    node.set("kill_routine", address_node(g.kill_routine.address));
    node.set("default_size", g.default_size);
    return node;
}

ReportNode linkage_node(const ModuleRecords& m) {
    const MODULE_LINKAGE& l = m.linkage;
    ReportNode node = ReportNode::object();
    node.set("address", ReportNode::hex(m.linkage_address));
    // Import table problems are shown here too, ahead of the linkage's own, because the import
    // requests are part of this node.
    std::vector<std::string> problems = m.problems_at(RecordPlace::import_table);
    for (std::string& p : m.problems_at(RecordPlace::linkage)) problems.push_back(std::move(p));
    if (!problems.empty()) node.set("error", joined(problems));
    node.set("module_id", ReportNode::hex(l.module_id));
    node.set("module_init", address_node(l.module_init.address));
    node.set("module_deinit", address_node(l.module_deinit.address));
    node.set("module_flags", l.module_flags);
    node.set("module_priority", l.module_priority);
    node.set("module_version", l.module_version);
    ReportNode headers = ReportNode::array();
    headers.push(ReportNode::hex(l.gauge_headers[0].address));
    node.set("gauge_headers", std::move(headers));
    ReportNode imports = ReportNode::array();
    for (const IMPORT_ENTRY& entry : m.import_requests) {
        ReportNode request = ReportNode::object();
        request.set("service_id", entry.service_id);
        request.set("service_table", address_node(entry.service_table.address));
        imports.push(std::move(request));
    }
    node.set("import_requests", std::move(imports));
    return node;
}

ReportNode resources_node(const PeImage& image) {
    ResourceTable table = read_resources(image);
    ReportNode list = ReportNode::array();
    for (const ResourceEntry& entry : table.entries) {
        ReportNode r = ReportNode::object();
        // An id counts as a predefined type only when the type isn't given by name, so a resource
        // with a named type is never decoded as a bitmap.
        const bool numeric_type = !entry.type.is_name;
        r.set("type", numeric_type && entry.type.id == RT_BITMAP    ? ReportNode("RT_BITMAP")
                      : numeric_type && entry.type.id == RT_VERSION ? ReportNode("RT_VERSION")
                                                                    : ReportNode(entry.type.to_string()));
        r.set("id", entry.name.to_string());
        r.set("language", entry.language.to_string());
        r.set("size", entry.size);
        if (numeric_type && entry.type.id == RT_BITMAP) {
            // Caught for one entry at a time: a bitmap that can't be decoded keeps its type, id,
            // language and size, gains an error, and the list goes on.
            try {
                DecodedBitmap bitmap = decode_dib(ResourceTable::data(image, entry));
                r.set("width", int64_t(bitmap.width));
                r.set("height", int64_t(bitmap.height));
                r.set("row_bytes", bitmap.row_bytes);
                r.set("colours_used", bitmap.colours_used);
                r.set("pixels_per_metre", point_node({bitmap.x_pixels_per_metre, bitmap.y_pixels_per_metre}));
                const PaletteEntry& first = bitmap.palette[0];
                r.set("palette_entry_0_black", first.red == 0 && first.green == 0 && first.blue == 0);
            } catch (const HostError& e) {
                r.set("error", e.what());
            }
        }
        list.push(std::move(r));
    }
    return list;
}

ReportNode version_node(const PeImage& image) {
    ResourceTable table = read_resources(image);
    const ResourceEntry* entry = table.find(RT_VERSION, 1, LANG_EN_US);
    // A missing entry is thrown, not returned, so that add_part puts the text in place of the
    // version part.
    if (!entry) throw FormatError("no RT_VERSION resource with id 1, language 1033");
    VersionInfo info = decode_version_block(ResourceTable::data(image, *entry));
    const FixedFileInfo& f = info.fixed;
    ReportNode node = ReportNode::object();
    ReportNode fixed = ReportNode::object();
    fixed.set("signature", ReportNode::hex(f.signature));
    fixed.set("struct_version", ReportNode::hex(f.struct_version));
    fixed.set("file_version", f.file_version());
    fixed.set("product_version", f.product_version());
    fixed.set("file_flags_mask", ReportNode::hex(f.file_flags_mask));
    fixed.set("file_flags", ReportNode::hex(f.file_flags));
    fixed.set("file_os", ReportNode::hex(f.file_os));
    fixed.set("file_type", f.file_type);
    fixed.set("file_subtype", f.file_subtype);
    fixed.set("file_date", point_node({int32_t(f.file_date_ms), int32_t(f.file_date_ls)}));
    node.set("fixed", std::move(fixed));
    ReportNode tables = ReportNode::array();
    for (const StringTable& t : info.string_tables) {
        ReportNode table_node = ReportNode::object();
        table_node.set("key", t.key);
        ReportNode strings = ReportNode::object();
        for (const VersionString& s : t.strings) strings.set(s.key, s.value);
        table_node.set("strings", std::move(strings));
        tables.push(std::move(table_node));
    }
    node.set("string_tables", std::move(tables));
    ReportNode translation = ReportNode::array();
    // Drops the first six characters of the hex text and puts 0x back in front, so 0x00000409
    // becomes 0x0409.
    for (uint16_t word : info.translation) translation.push(hex_text(word).substr(6).insert(0, "0x"));
    node.set("translation", std::move(translation));
    return node;
}

}  // namespace

std::vector<std::string> report_errors(const ReportNode& report) {
    std::vector<std::string> errors;
    std::function<void(const ReportNode&)> visit = [&](const ReportNode& node) {
        for (const auto& [key, value] : node.members()) {
            // Only a string under the key "error" counts. The value is visited in either case, so
            // a node's texts come out in member order, with those nested in a member straight
            // after it.
            if (key == "error" && value.type() == ReportNode::Type::string) errors.push_back(value.scalar_text());
            visit(value);
        }
        for (const ReportNode& item : node.items()) visit(item);
    };
    visit(report);
    return errors;
}

std::vector<std::string> draw_flag_name_list(uint32_t flags) {
    std::vector<std::string> names;
    // Names run from the lowest bit up. With bits 3 and 5 set and neither being DRAW_HIDDEN, the
    // result is bit3, bit5; 0 gives an empty list, which draw_flag_names turns into "(none)".
    for (int bit = 0; bit < 32; ++bit)
        if (flags & (1u << bit)) names.push_back((1u << bit) == DRAW_HIDDEN ? "DRAW_HIDDEN" : "bit" + std::to_string(bit));
    return names;
}

std::string draw_flag_names(uint32_t flags) {
    const std::string names = join(draw_flag_name_list(flags), " ");
    return names.empty() ? "(none)" : names;
}

ReportNode inspect_module(const std::string& path) { return inspect_module(PeImage::read_file(path), path); }

ReportNode inspect_module(const PeImage& image, const std::string& path, GaugeModule* loaded) {
    ReportNode report = ReportNode::object();
    report.set("file", path);
    add_part(report, "module", [&] {
        ExportDirectory exports = read_exports(image);
        ReportNode node = ReportNode::object();
        node.set("name", exports.dll_name);
        node.set("image_base", ReportNode::hex(image.image_base));
        node.set("size_of_image", ReportNode::hex(image.size_of_image));
        node.set("entry_point", ReportNode::hex(image.image_base + image.entry_point_rva));
        ReportNode list = ReportNode::object();
        for (const auto& [name, rva] : exports.named) list.set(name, ReportNode::hex(image.image_base + rva));
        node.set("exports", std::move(list));
        try {
            require_no_imports(image);
            node.set("imports", ReportNode::array());
        } catch (const HostError& e) {
            ReportNode error = ReportNode::object();
            error.set("error", e.what());
            node.set("imports", std::move(error));
        }
        node.set("relocations", uint64_t(read_relocations(image).size()));
        return node;
    });

    // The records are read once, and each part of the report takes from them; a part shows
    // the problems found in it, and a part that cannot be read at all names why.
    std::optional<ModuleRecords> records;
    std::string unread;
    try {
        records = read_module_records(image);
    } catch (const HostError& e) {
        unread = e.what();
    }
    auto first_problem = [&] { return unread.empty() ? records->all_problems().front().message() : unread; };
    auto needing = [&](bool readable, const std::function<ReportNode()>& build) {
        return [&, readable, build] {
            if (!readable) throw ModuleError(first_problem());
            return build();
        };
    };
    const bool exports_found = records && records->problems_at(RecordPlace::exports).empty();
    const bool linkage_read = exports_found && records->linkage_read;
    const bool header_read = exports_found && records->header_read;
    const bool tree_read = exports_found && !records->tree.empty();
    add_part(report, "linkage", needing(linkage_read, [&] { return linkage_node(*records); }));
    add_part(report, "gauge_header", needing(header_read, [&] { return header_node(*records); }));
    add_part(report, "elements", needing(tree_read, [&] { return element_node(*records, records->tree.front()); }));
    add_part(report, "token_variables", needing(tree_read, [&] {
                 ReportNode tokens = ReportNode::array();
                 collect_tokens(records->tree, tokens);
                 try {
                     collect_looked_up_variables(image, loaded, tokens);
                 } catch (const HostError& e) {
                     // A routine that fails is check's business; the records were read.
                     ReportNode note = ReportNode::object();
                     note.set("note", std::string("running the update routine to find its variables: ") + e.what());
                     tokens.push(std::move(note));
                 }
                 return tokens;
             }));
    add_part(report, "resources", [&] { return resources_node(image); });
    add_part(report, "version", [&] { return version_node(image); });
    return report;
}

}  // namespace qel::host
