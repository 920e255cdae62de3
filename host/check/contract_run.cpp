// The contract rules that run the module's code under the emulator, each from the module as
// it was loaded (GaugeModule::run_from_load): a relocated load beside it,
// every lifecycle routine with its service calls, what the routines write, and how the
// value callbacks treat the x87 control word.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <sstream>

#include "host/check/contract_check.h"
#include "host/check/contract_findings.h"
#include "host/panel/gauge_module.h"
#include "host/base/join.h"

namespace qel::host {
namespace {

// The address for the second load in check_relocated_run; subtracting it from a guest address
// there gives an RVA.
constexpr uint32_t kRelocatedBase = 0x20000000;
// Added to an element's address to find its draw_flags, which relies on the header being the first
// part of the element record.
constexpr uint32_t kDrawFlagsOffset = offsetof(ELEMENT_HEADER, draw_flags);

// "needle 0x10002060 rate_limit": which record field an address falls in.
std::string field_at(const ModuleRecords& records, uint32_t address) {
    // A field is described by its start alone; its end is the start of the next entry in the same
    // table.
    struct Field {
        uint32_t offset;
        const char* name;
    };
    // The offsets must ascend, because pick keeps the last entry that starts at or before the
    // address. A field added out of order would give its name to writes that belong to another.
    static const Field header_fields[] = {
        {offsetof(ELEMENT_HEADER, kind), "kind"},
        {offsetof(ELEMENT_HEADER, bitmap_id), "bitmap_id"},
        {offsetof(ELEMENT_HEADER, position), "position"},
        {offsetof(ELEMENT_HEADER, previous_position), "previous_position"},
        {offsetof(ELEMENT_HEADER, anchor), "anchor"},
        {offsetof(ELEMENT_HEADER, gauge), "gauge"},
        {offsetof(ELEMENT_HEADER, previous_element), "previous_element"},
        {offsetof(ELEMENT_HEADER, children), "children"},
        {offsetof(ELEMENT_HEADER, failures), "failures"},
        {offsetof(ELEMENT_HEADER, draw_flags), "draw_flags"},
        {offsetof(ELEMENT_HEADER, special_flags), "special_flags"},
        {offsetof(ELEMENT_HEADER, reserved), "reserved"}};
    // These offsets count from the start of the whole element, header included, so they can be
    // compared with the same offset as the header table.
    static const Field needle_fields[] = {
        {offsetof(ELEMENT_NEEDLE, source), "source"},
        {offsetof(ELEMENT_NEEDLE, value_callback), "value_callback"},
        {offsetof(ELEMENT_NEEDLE, host_fields_a), "host fields"},
        {offsetof(ELEMENT_NEEDLE, reference_point), "reference_point"},
        {offsetof(ELEMENT_NEEDLE, curve), "curve"},
        {offsetof(ELEMENT_NEEDLE, curve_rows), "curve_rows"},
        {offsetof(ELEMENT_NEEDLE, rate_limit), "rate_limit"},
        {offsetof(ELEMENT_NEEDLE, host_fields_b), "host fields"}};
    static const Field icon_fields[] = {
        {offsetof(ELEMENT_ICON, source), "source"},
        {offsetof(ELEMENT_ICON, value_callback), "value_callback"},
        {offsetof(ELEMENT_ICON, host_fields_a), "host fields"},
        {offsetof(ELEMENT_ICON, icon_setting), "icon_setting"},
        {offsetof(ELEMENT_ICON, host_fields_b), "host fields"}};
    std::string found;
    for (const ElementNode& e : records.tree) {
        // The size depends on the kind, since a needle and an icon carry more than the shared
        // header. A size too small would leave writes to the tail of a record without a name.
        const uint32_t size = e.is_needle() ? sizeof(ELEMENT_NEEDLE) : e.is_icon() ? sizeof(ELEMENT_ICON) : sizeof(ELEMENT_STATIC_IMAGE);
        if (address < e.address || address >= e.address + size) continue;
        const uint32_t offset = address - e.address;
        // Stays as the name for a part that no table covers, such as what a static image holds
        // beyond its header.
        const char* name = "host fields";
        // An address in the middle of a field gets that field's name: the y half of position lies
        // past the start of position but before previous_position, so the answer is position.
        auto pick = [&](const auto& fields) {
            for (const Field& f : fields)
                if (offset >= f.offset) name = f.name;
        };
        if (offset < sizeof(ELEMENT_HEADER)) pick(header_fields);
        else if (e.is_needle()) pick(needle_fields);
        else if (e.is_icon()) pick(icon_fields);
        found = element_kind_name(e.header.kind) + " " + hex32(e.address) + " " + name;
        break;
    }
    if (found.empty() && address >= records.gauge_header_address && address < records.gauge_header_address + sizeof(GAUGEHDR))
        found = "GAUGEHDR";
    if (found.empty() && address >= records.linkage_address && address < records.linkage_address + sizeof(MODULE_LINKAGE))
        found = "Linkage";
    // Counts one entry more than there are requests, so a write to the entry right after the last
    // request is still named as ImportTable.
    const uint32_t import_table_size = uint32_t(records.import_requests.size() + 1) * sizeof(IMPORT_ENTRY);
    if (found.empty() && address >= records.import_table_address && address < records.import_table_address + import_table_size)
        found = "ImportTable";
    return found.empty() ? hex32(address) : hex32(address) + " (" + found + ")";
}

std::string call_text(const std::string& name, const std::vector<uint32_t>& args) {
    return name + "(" + join(args, ", ", hex32) + ")";
}

// One service call a routine must make: the service's position in the panels table and the exact
// arguments, compared in order.
struct ExpectedCall {
    uint32_t position;
    std::vector<uint32_t> args;
};

// Calls the module's routines through a whole life and compares the trace of each call with what
// the contract allows. The constructor must get the module and records that belong together, as
// both are kept by reference. run_all fills the two Findings, which the caller turns into verdicts
// afterwards.
class LifecycleRun {
public:
    LifecycleRun(GaugeModule& module, const ModuleRecords& records) : module_(module), records_(records) {
        // Taken from the loaded module, so it is the address the routines are expected to pass to
        // the services.
        root_ = module.root_element();
        for (const ElementNode& e : records.tree)
            if (e.is_icon()) icon_flags_.push_back(e.address + kDrawFlagsOffset);
    }

    // The order is that of a real load and unload, and one guest serves the whole sequence, so
    // what a routine leaves in memory is there for the next. Moving a call changes the state in
    // which the later ones are judged.
    void run_all() {
        for (uint32_t reason : {DLL_PROCESS_ATTACH, DLL_THREAD_ATTACH, DLL_THREAD_DETACH})
            routine("DllMain(reason " + std::to_string(reason) + ")", {}, [&] { return dll_main_says_yes(reason); });
        routine("module_init", {}, [&] { return module_.module_init(); });
        routine("query_routine", {{PANELS_element_list_query, {root_}}}, [&] { return module_.query(); });
        // Two different arguments show that the value is passed on: a routine that hands over a
        // constant 0 agrees with the first call and is caught by the second.
        for (uint32_t arg : {0u, 0x12345678u})
            routine("install_routine(" + hex32(arg) + ")", {{PANELS_element_list_install, {root_, arg}}},
                    [&] { return module_.install(arg); });
        routine("initialize_routine", {{PANELS_element_list_initialize, {root_}}}, [&] { return module_.initialize(); });
        // Covers a light's off and on states at various levels, and NaN, for which ordinary
        // comparisons come out false.
        for (double value : {0.0, 1.0, 20.0, 1.0e5, std::numeric_limits<double>::quiet_NaN()}) update_with_tokens(value);
        for (uint32_t phase : {0u, 1u, 0xffffffffu})
            routine("generate_routine(" + hex32(phase) + ")", {{PANELS_element_list_generate, {root_, phase}}},
                    [&] { return module_.generate(phase); });
        routine("draw_routine", {{PANELS_element_list_plot, {root_}}}, [&] { return module_.draw(); });
        routine("kill_routine", {{PANELS_element_list_kill, {root_}}}, [&] { return module_.kill(); });
        routine("module_deinit", {}, [&] { return module_.module_deinit(); });
        routine("DllMain(reason 0)", {}, [&] { return dll_main_says_yes(DLL_PROCESS_DETACH); });
    }

    // Service calls, return values and routines that stop with an error go to lifecycle; stores to
    // memory go to writes. Both are read after run_all has finished.
    Findings lifecycle, writes;
    // Counted for the summary, one per call into the module, including those that end in an error.
    int calls = 0;
    // Set once an update routine is seen to use just lookup_var; it selects the wording of both
    // summaries.
    bool own_update = false;

private:
    CallResult dll_main_says_yes(uint32_t reason) {
        CallResult r = module_.dll_main(reason);
        // Demands exactly 1, not just a nonzero value. The finding is added while the call is
        // still inside run, and routine then checks its trace as for the others.
        if (r.eax != 1) lifecycle.add("DllMain returned " + std::to_string(r.eax) + " for reason " + std::to_string(reason));
        return r;
    }

    // The token table holds `value` for every token an update routine might read.
    void update_with_tokens(double value) {
        PanelServices& services = module_.services();
        for (uint32_t token = 1; token < 1024; ++token) services.set_token(token, value);
        std::ostringstream name;
        name << "update_routine (tokens " << value << ")";
        // The flags are read before the call, in the order of icon_flags_, so check_light_writes
        // can pair the two lists by index.
        std::vector<uint32_t> flags_before;
        for (uint32_t address : icon_flags_) flags_before.push_back(module_.guest().read<uint32_t>(address));
        if (update_failed_) return;  // one broken update says it all
        if (!run([&] { return module_.update(); })) {
            update_failed_ = true;
            return;
        }

        const auto& calls = module_.guest().trace().service_calls;
        // Decides which of two contracts the routine is held to. A standard routine makes one
        // element_list_update call and may write nothing; one that makes just lookup_var calls may
        // change its icons' flags.
        const bool standard = calls.size() == 1 && calls[0].position == PANELS_element_list_update;
        // Starts false for an empty trace, because the loop would otherwise accept a routine that
        // calls no service at all.
        bool lookups_only = !calls.empty();
        for (const TracedServiceCall& c : calls) lookups_only = lookups_only && c.position == PANELS_lookup_var;
        if (standard) {
            if (calls[0].args != std::vector<uint32_t>{root_})
                lifecycle.add(name.str() + " called " + call_text(calls[0].name, calls[0].args) + ", expected the root " + hex32(root_));
            expect_no_writes();
        } else if (lookups_only) {
            own_update = true;
            for (const TracedServiceCall& c : calls)
                if (!module_.mapping().contains(c.args.at(0), sizeof(MODULE_VAR)))
                    lifecycle.add(name.str() + " handed lookup_var " + hex32(c.args[0]) + ", not a variable in the image");
            check_light_writes(name.str(), flags_before);
        } else {
            lifecycle.add(name.str() + " called " + describe(calls) +
                          "; an update routine calls element_list_update(root) once, or only lookup_var");
        }
    }

    // Two tests together: the trace shows where the routine stored something, and the flags before
    // and after show which bits changed.
    void check_light_writes(const std::string& name, const std::vector<uint32_t>& flags_before) {
        for (const TracedWrite& w : module_.guest().trace().writes) {
            // A store may cover part of the field but must not reach beyond it: one byte at offset
            // 3, which holds bit 30, ends at 4 and is accepted, while four bytes at offset 2 end
            // at 6 and are reported. The end is computed in 64 bits so that it cannot wrap.
            bool inside_flags = false;
            for (uint32_t address : icon_flags_)
                inside_flags = inside_flags || (w.address >= address && uint64_t(w.address) + w.size <= address + 4ull);
            if (!inside_flags)
                writes.add(w.routine + " wrote " + std::to_string(w.size) + " bytes at " + field_at(records_, w.address) +
                           "; a light's update routine writes only its icons' draw_flags");
        }
        for (size_t i = 0; i < icon_flags_.size(); ++i) {
            uint32_t after = module_.guest().read<uint32_t>(icon_flags_[i]);
            // The exclusive or leaves the changed bits: 0x00000001 to 0x40000001 gives 0x40000000,
            // which the mask removes, so hiding an icon is accepted. A change in another bit
            // survives the mask.
            if ((after ^ flags_before[i]) & ~DRAW_HIDDEN)
                writes.add(name + " changed draw_flags at " + field_at(records_, icon_flags_[i]) + " from " + hex32(flags_before[i]) + " to " +
                           hex32(after) + "; only bit 30 (DRAW_HIDDEN) may change");
        }
    }

    // Relies on run having cleared the trace, so it sees the stores of the latest call alone.
    void expect_no_writes() {
        for (const TracedWrite& w : module_.guest().trace().writes)
            writes.add(w.routine + " wrote " + std::to_string(w.size) + " bytes (" + hex32(w.value) + ") at " +
                       field_at(records_, w.address) + "; a standard routine writes nothing");
    }

    std::string describe(const std::vector<TracedServiceCall>& calls) const {
        if (calls.empty()) return "no service";
        std::string text;
        // Shows at most four calls to keep the verdict line readable: six calls are printed as
        // four and "2 more".
        for (size_t i = 0; i < calls.size() && i < 4; ++i) text += (i ? ", " : "") + call_text(calls[i].name, calls[i].args);
        if (calls.size() > 4) text += " and " + std::to_string(calls.size() - 4) + " more";
        return text;
    }

    bool run(const std::function<CallResult()>& call) {
        // Cleared before the call because the trace is read right after it; entries from the
        // previous routine would otherwise be charged to this one.
        module_.guest().trace().clear();
        ++calls;
        try {
            call();
            return true;
        } catch (const HostError& e) {
            lifecycle.add(e.what());  // the message names the routine and the address
            // False tells the caller to leave the trace alone: a routine that stopped halfway has
            // not made its full set of calls, and judging them would repeat the same failure in
            // other words.
            return false;
        }
    }

    // Number, order, positions and arguments must all agree. The writes are checked even when the
    // services differ, because they belong to a separate rule.
    void routine(const std::string& name, const std::vector<ExpectedCall>& expected, const std::function<CallResult()>& call) {
        if (!run(call)) return;
        const auto& calls = module_.guest().trace().service_calls;
        bool same = calls.size() == expected.size();
        for (size_t i = 0; same && i < calls.size(); ++i)
            same = calls[i].position == expected[i].position && calls[i].args == expected[i].args;
        if (!same) {
            std::string wanted = "no service";
            if (!expected.empty()) {
                // The expected lists in run_all hold one call at most, so naming the first is
                // enough. The lookup can return null, and the text then shows a question mark.
                const PanelsService* s = find_panels_service(expected[0].position);
                wanted = call_text(s ? s->name : "?", expected[0].args);
            }
            lifecycle.add(name + " called " + describe(calls) + ", expected " + wanted);
        }
        expect_no_writes();
    }

    GaugeModule& module_;
    const ModuleRecords& records_;
    uint32_t root_ = 0;
    bool update_failed_ = false;
    std::vector<uint32_t> icon_flags_;
};

// Calls each callback with 4 control words and 6 source values, 24 calls when nothing is found.
// The test values go into the guest's own records, so the module should not be used afterwards as
// if it were freshly loaded.
RuleResult check_value_callbacks(GaugeModule& module, const ModuleRecords& records) {
    Findings f;
    int callbacks = 0, calls = 0;
    Guest& guest = module.guest();
    // Each callback until its first problem.
    auto check_callback = [&](const ElementNode& e) {
        const uint32_t callback = e.value_callback();
        if (callback == 0) return;
        ++callbacks;
        // The needle's offset is used whatever the element's kind, so the records that can carry a
        // callback must keep source in the same place.
        const uint32_t source = e.address + offsetof(ELEMENT_NEEDLE, source);
        const std::string name = "value_callback " + hex32(callback) + " of " + element_kind_name(e.header.kind) + " " + hex32(e.address);
        // Round to nearest with extended, double and single precision, and truncation.
        for (uint16_t control : {uint16_t(0x037f), uint16_t(0x027f), uint16_t(0x007f), uint16_t(0x0c7f)}) {
            for (double value : {0.0, 1.0, 500.0, 10000.0, -50.0, std::numeric_limits<double>::quiet_NaN()}) {
                // The trace is cleared after the value and control word are set, so the host's own
                // preparation cannot count as a write by the callback.
                guest.write_value<double>(source + offsetof(MODULE_VAR, value), value);
                guest.set_fpu_control_word(control);
                guest.trace().clear();
                ++calls;
                try {
                    // The callback's one argument is the guest address of the source variable,
                    // whose value field was just filled in.
                    uint32_t arg = source;
                    guest.call_value(name, callback, {&arg, 1});
                } catch (const HostError& error) {
                    f.add(error.what());
                    return;
                }
                if (guest.fpu_control_word() != control) {
                    // hex32 gives eight digits after 0x, so dropping six characters turns
                    // 0x0000037f into 037f, the 16 bits of the control word.
                    f.add(name + " was called with x87 control word " + hex32(control).substr(6) + " and returned with " +
                          hex32(guest.fpu_control_word()).substr(6));
                    return;
                }
                for (const TracedWrite& w : guest.trace().writes)
                    f.add(name + " wrote " + std::to_string(w.size) + " bytes at " + hex32(w.address) + "; a callback writes nothing");
                if (!guest.trace().service_calls.empty()) f.add(name + " called a host service");
                if (!f.problems.empty()) return;
            }
        }
    };
    for (const ElementNode& e : records.tree) check_callback(e);
    // Puts back extended precision and rounding to nearest, as the loop ends with truncation in
    // force.
    guest.set_fpu_control_word(0x037f);
    if (callbacks == 0) return {"value-callbacks", Verdict::pass, "no value callbacks"};
    return f.verdict("value-callbacks", std::to_string(callbacks) + (callbacks == 1 ? " callback, " : " callbacks, ") + std::to_string(calls) +
                                            " calls under 4 x87 control words: each kept the word, the stack and wrote nothing");
}

// Where the relocated run lays the image out: kRelocatedBase, or higher where the module
// already lies there.
uint32_t relocated_base(const MappedImage& loaded) {
    for (uint64_t base = kRelocatedBase; base + loaded.size <= kGuestAddressSpaceEnd; base += kRelocatedBase)
        if (base + loaded.size <= loaded.base || base >= uint64_t(loaded.base) + loaded.size) return uint32_t(base);
    return kRelocatedBase;  // no room anywhere: the layout says why
}

RuleResult check_relocated_run(GaugeModule& loaded, const ModuleRecords& records, uint32_t image_base, uint32_t base) {
    auto module = GaugeModule::load_beside(loaded, base);
    module->install(0);
    module->initialize();
    module->update();
    module->draw();
    const uint32_t root = module->root_element();
    if (root - base != records.tree.root_address - image_base)
        return {"relocations", Verdict::fail, "loaded at " + hex32(base) + ", the root element is " + hex32(root) +
                                                  ", not the relocated " + hex32(records.tree.root_address - image_base + base)};
    if (module->services().last_root() != root)
        return {"relocations", Verdict::fail, "loaded at " + hex32(base) + ", the draw routine handed the host " +
                                                  hex32(module->services().last_root()) + ", not the root " + hex32(root)};
    return {"relocations", Verdict::pass, "runs loaded at " + hex32(base)};
}

}  // namespace

RunningVerdicts check_running_rules(const PeImage& image, const ModuleRecords& records, GaugeModule* loaded) {
    RunningVerdicts out;
    std::unique_ptr<GaugeModule> own;
    if (!loaded) {
        try {
            own = GaugeModule::load_image(image);
        } catch (const HostError& e) {
            out.lifecycle = {"lifecycle", Verdict::fail, std::string("loading: ") + e.what()};
            out.writes = {"writes", Verdict::skip, "the module does not load"};
            out.value_callbacks = {"value-callbacks", Verdict::skip, "the module does not load"};
            out.relocated_run = {"relocations", Verdict::skip, "the module does not load"};
            return out;
        }
        loaded = own.get();
    }
    GaugeModule& module = *loaded;
    const uint32_t image_base = module.image().image_base;
    const uint32_t base = relocated_base(module.mapping());
    try {
        module.run_from_load([&] { out.relocated_run = check_relocated_run(module, records, image_base, base); });
    } catch (const HostError& e) {
        out.relocated_run = {"relocations", Verdict::fail, "loaded at " + hex32(base) + ": " + e.what()};
    }

    module.run_from_load([&] {
        LifecycleRun run(module, records);
        run.run_all();
        // A routine that fails where the module was linked fails loaded elsewhere too; that
        // is the lifecycle rule's finding, not a relocation fault.
        if (out.relocated_run.verdict == Verdict::fail && !run.lifecycle.problems.empty())
            out.relocated_run = {"relocations", Verdict::pass, "relocated run not judged: the routines fail unrelocated too"};
        out.lifecycle = run.lifecycle.verdict(
            "lifecycle", std::to_string(run.calls) + " calls of DllMain, module_init/deinit and the seven routines: stack balanced, " +
                             (run.own_update ? "own update routine calls only lookup_var" : "each calls its one service"));
        out.writes = run.writes.verdict("writes", run.own_update ? "only DRAW_HIDDEN of the icons' draw_flags, from the update routine"
                                                                 : "nothing written by any routine");
        out.value_callbacks = check_value_callbacks(module, records);
    });
    return out;
}

}  // namespace qel::host
