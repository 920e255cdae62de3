// Counts come from Guest's per-call instruction counter; the figures are deterministic,
// so one call per case is enough. Every case also checks that the routine did what its
// path says (lamp state, returned value), so a count is never reported for the wrong path.
#include "bench/instruction_counts.h"

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>

#include "host/panel/gauge_module.h"
#include "bench/gauge_set.h"
#include "bench/reference_sequences.h"

namespace qel::bench {
namespace {

using qel::host::CallResult;
using qel::host::GaugeModule;

std::unique_ptr<GaugeModule> load(const std::string& module_dir, const std::string& name) {
    return GaugeModule::load(module_path(module_dir, name));
}

bool is_light(const std::string& name) {
    for (const char* light : kLightNames)
        if (name == light) return true;
    return false;
}

// Instructions the host ran in the guest on behalf of the routine (value callbacks
// called from element_list_update) are the callbacks' cost, not the routine's.
uint64_t nested_callback_instructions(GaugeModule& module) {
    uint64_t total = 0;
    for (const auto& [address, needle] : module.services().needles()) total += needle.callback_instructions;
    return total;
}

struct LifecycleRoutine {
    const char* name;
    uint64_t reference;
    std::function<CallResult(GaugeModule&)> call;
};

// The order is that of a module's life, and it matters: lifecycle_instruction_table runs the list
// from top to bottom on the same loaded modules, so each routine meets the state that the ones
// before it left. A routine moved or added here changes what the later ones start from.
const std::vector<LifecycleRoutine>& lifecycle_routines() {
    static const std::vector<LifecycleRoutine> routines = {
        {"DllMain (attach)", reference::kDllMain, [](GaugeModule& m) { return m.dll_main(host::DLL_PROCESS_ATTACH); }},
        {"module_init", reference::kModuleInitDeinit, [](GaugeModule& m) { return m.module_init(); }},
        {"module_deinit", reference::kModuleInitDeinit, [](GaugeModule& m) { return m.module_deinit(); }},
        {"query", reference::kQuery, [](GaugeModule& m) { return m.query(); }},
        {"install", reference::kRootAndArgument, [](GaugeModule& m) { return m.install(0); }},
        {"initialize", reference::kRootOnly, [](GaugeModule& m) { return m.initialize(); }},
        {"update (standard)", reference::kRootOnly,
         [](GaugeModule& m) {
             CallResult r = m.update();
             // The count of a call includes what the guest ran in callbacks during it, so their
             // share is taken off again. It is summed after update() has returned, since that is
             // the call in which they run.
             r.instructions -= nested_callback_instructions(m);
             return r;
         }},
        {"generate", reference::kRootAndArgument, [](GaugeModule& m) { return m.generate(0); }},
        {"draw", reference::kRootOnly, [](GaugeModule& m) { return m.draw(); }},
        {"kill", reference::kRootOnly, [](GaugeModule& m) { return m.kill(); }},
    };
    return routines;
}

// Reads the first icon in the element tree and takes a clear DRAW_HIDDEN bit as lit. Later icons
// are not looked at, so a light is expected to have its lamp first. A module without any icon
// throws instead of passing for dark.
bool lamp_lit(GaugeModule& module) {
    for (const auto& node : module.element_tree())
        if (node.header.kind == ELEMENT_KIND_ICON) return (node.header.draw_flags & DRAW_HIDDEN) == 0;
    throw std::runtime_error("module '" + module.gauge_name() + "' has no lamp icon");
}

// One path through a light's update: the tokens that lead into it, the lamp state that proves it
// was taken, and the count of the hand-written sequence for that same path.
struct LightCase {
    const char* module;
    const char* path;
    std::vector<std::pair<uint32_t, double>> tokens;
    bool lit;
    uint64_t reference;
};

// Gives the tokens as they appear in the table and in error texts: {753, 12} and {364, 1} become
// "753=12, 364=1". No decimals are kept, which suits the whole numbers used in the cases.
std::string describe_tokens(const std::vector<std::pair<uint32_t, double>>& tokens) {
    std::string text;
    for (const auto& [token, value] : tokens) {
        if (!text.empty()) text += ", ";
        text += std::to_string(token) + "=" + fixed(value, 0);
    }
    return text;
}

}  // namespace

// Every row needs as many cells as the header: two in front, one for each gauge in kGaugeNames,
// and two at the end. That is why a skipped routine still puts a text in its cell.
Table lifecycle_instruction_table(const std::string& module_dir) {
    std::vector<std::string> header = {"routine", "reference"};
    for (const char* name : kGaugeNames) header.push_back(name);
    header.push_back("target");
    header.push_back("verdict");
    Table table(header);

    std::vector<std::unique_ptr<GaugeModule>> modules;
    for (const char* name : kGaugeNames) modules.push_back(load(module_dir, name));

    for (const LifecycleRoutine& routine : lifecycle_routines()) {
        std::vector<std::string> row = {routine.name, std::to_string(routine.reference)};
        bool within = true;
        for (size_t i = 0; i < modules.size(); ++i) {
            // The lights have their own update with several paths, which
            // light_update_instruction_table counts one by one. It is not called here at all, so
            // the lights go from initialize straight to generate.
            if (std::string(routine.name) == "update (standard)" && is_light(kGaugeNames[i])) {
                row.push_back("own, below");
                continue;
            }
            uint64_t count = routine.call(*modules[i]).instructions;
            modules[i]->guest().trace().clear();
            // The row has one verdict for all its modules: counts of 10, 10, 10 and 11 fail it.
            // Skipped cells have no say.
            within = within && count <= kLifecycleRoutineLimit;
            row.push_back(std::to_string(count));
        }
        row.push_back("<= " + std::to_string(kLifecycleRoutineLimit));
        row.push_back(verdict(within));
        table.add(row);
    }
    return table;
}

Table light_update_instruction_table(const std::string& module_dir) {
    using reference::OilWarnPaths;
    using reference::VoltsWarnPaths;
    // The cases go in pairs that differ in what decides the path. Pressure 1000 is lit with token
    // 364 set and dark without it, when only the band counts. 2000 lies inside the band, so there
    // token 363 decides. 2150 is the upper edge itself and must already be dark, although both
    // tokens are set.
    const std::vector<LightCase> cases = {
        {"Qel_Volts_Warn", "lit: low volts, enabled", {{753, 12}, {364, 1}}, true, VoltsWarnPaths::lit},
        {"Qel_Volts_Warn", "dark: volts >= 22", {{753, 30}, {364, 1}}, false, VoltsWarnPaths::dark_high_volts},
        {"Qel_Volts_Warn", "dark: token 364 zero", {{753, 12}, {364, 0}}, false, VoltsWarnPaths::dark_disabled},
        {"Qel_Oil_Warn", "dark: pressure >= 2150", {{418, 2150}, {364, 1}, {363, 1}}, false,
         OilWarnPaths::dark_high_pressure},
        {"Qel_Oil_Warn", "lit: token 364 set", {{418, 1000}, {364, 1}, {363, 0}}, true, OilWarnPaths::lit_enabled},
        {"Qel_Oil_Warn", "lit: in band, token 363 set", {{418, 2000}, {364, 0}, {363, 1}}, true,
         OilWarnPaths::lit_band},
        {"Qel_Oil_Warn", "dark: pressure <= 1900", {{418, 1000}, {364, 0}, {363, 1}}, false,
         OilWarnPaths::dark_low_pressure},
        {"Qel_Oil_Warn", "dark: in band, token 363 zero", {{418, 2000}, {364, 0}, {363, 0}}, false,
         OilWarnPaths::dark_band_disabled},
    };

    Table table({"module", "path", "tokens", "instructions", "reference", "target", "verdict"});
    std::map<std::string, std::unique_ptr<GaugeModule>> modules;
    for (const char* name : kLightNames) modules[name] = load(module_dir, name);
    for (const LightCase& c : cases) {
        GaugeModule& module = *modules.at(c.module);
        // The cases of one light share a loaded module, so the tokens of the case before are
        // removed first. Otherwise a token that the next case does not name would keep its old
        // value and could steer the update down another path.
        module.services().clear_tokens();
        for (const auto& [token, value] : c.tokens) module.services().set_token(token, value);
        uint64_t count = module.update().instructions;
        module.guest().trace().clear();
        // The lamp is checked after the update and before the row is added. A mismatch ends the
        // whole table, because a count for an unintended path would look like any other figure.
        if (lamp_lit(module) != c.lit)
            throw std::runtime_error(std::string(c.module) + " path '" + c.path + "' (" + describe_tokens(c.tokens) +
                                     "): the lamp is " + (c.lit ? "dark" : "lit") + ", not " +
                                     (c.lit ? "lit" : "dark"));
        table.add({c.module, c.path, describe_tokens(c.tokens), std::to_string(count), std::to_string(c.reference),
                   "<= " + std::to_string(kLightUpdateLimit), verdict(count <= kLightUpdateLimit)});
    }
    return table;
}

// Finds the callbacks through the needles of the engine gauge and calls them directly, without an
// update around them, so the count is the callback's own. Each input is run under every host
// control word and the larger count is the one reported.
Table value_callback_instruction_table(const std::string& module_dir) {
    struct Callback {
        uint32_t token;
        const char* name;
        double upper;
        // Used for the in-range input only; the clamped paths expect upper or 0. The result is
        // compared exactly, so the operations must keep the callback's order: 600 becomes 140.33,
        // then 108.33, then about 60.18, and another order could differ in the last bit.
        std::function<double(double)> convert;  // the unclamped conversion, in binary64
        reference::ValueCallbackPaths reference;
        double in_range, high, low;             // inputs in the token's unit
    };
    // high and low must convert to values beyond the clamps. For token 425, 720 / 144 = 5 is in
    // range, 1440 / 144 = 10 is cut to 7, and -144 / 144 = -1 is raised to 0.
    const std::vector<Callback> callbacks = {
        {416, "oil_temp_celsius", 100.0, [](double v) { return (((v - 459.67) - 32.0) / 9.0) * 5.0; },
         reference::kRankineToCelsius, 600.0, 1000.0, 0.0},
        {418, "oil_press_psi", 100.0, [](double v) { return v / 144.0; }, reference::kDivideAndClamp, 7200.0,
         20000.0, -144.0},
        {425, "fuel_press_psi", 7.0, [](double v) { return v / 144.0; }, reference::kDivideAndClamp, 720.0, 1440.0,
         -144.0},
    };
    // The default word and the single precision a 3D driver commonly leaves behind.
    const uint16_t host_words[] = {0x037F, 0x007F};

    auto module = load(module_dir, kEngineGaugeName);
    // The source address points at the variable inside the needle's own element in guest memory,
    // which is what the callback is handed. Needles without a callback are left out, and if two
    // with a callback read the same token, the later one in the tree is kept.
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> by_token;  // token -> (callback, source)
    for (const auto& node : module->element_tree())
        if (node.header.kind == ELEMENT_KIND_NEEDLE && !node.needle.value_callback.is_null())
            by_token[node.needle.source.token] = {node.needle.value_callback.address,
                                                  node.address + uint32_t(offsetof(ELEMENT_NEEDLE, source))};

    Table table({"callback", "path", "input", "instructions", "reference", "target", "verdict"});
    for (const Callback& cb : callbacks) {
        auto found = by_token.find(cb.token);
        if (found == by_token.end())
            throw std::runtime_error(std::string(kEngineGaugeName) + " has no needle with a callback on token " +
                                     std::to_string(cb.token) + " (" + cb.name + ")");
        auto [callback, source] = found->second;
        struct Path {
            const char* name;
            double input;
            double expected;
            uint64_t reference;
        };
        // NaN is expected to come out as 0 and is held against the reference count of the low
        // clamp.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const Path paths[] = {
            {"in range", cb.in_range, cb.convert(cb.in_range), cb.reference.in_range},
            {"clamped high", cb.high, cb.upper, cb.reference.high},
            {"clamped low", cb.low, 0.0, cb.reference.low},
            {"NaN", nan, 0.0, cb.reference.low},
        };
        for (const Path& path : paths) {
            uint64_t worst = 0;
            for (uint16_t word : host_words) {
                module->guest().write_value<double>(source + offsetof(MODULE_VAR, value), path.input);
                // Set anew before each call, so that every count starts from the intended host
                // word, whatever the call before left in the unit.
                module->guest().set_fpu_control_word(word);
                auto result = module->guest().call_value(cb.name, callback, {&source, 1});
                module->guest().trace().clear();
                // An exact comparison on purpose: the callback has to give the same binary64
                // result under both words, so precision lost under 0x007F is caught. A NaN
                // returned by the callback fails here too, as it equals nothing.
                if (result.value != path.expected)
                    throw std::runtime_error(std::string(cb.name) + "(" + fixed(path.input, 2) + ") under control word " +
                                             std::to_string(word) + " returned " + fixed(result.value, 17) +
                                             ", expected " + fixed(path.expected, 17));
                worst = std::max(worst, result.instructions);
            }
            table.add({cb.name, path.name, std::isnan(path.input) ? "NaN" : fixed(path.input, 2),
                       std::to_string(worst), std::to_string(path.reference),
                       "<= " + std::to_string(kValueCallbackLimit), verdict(worst <= kValueCallbackLimit)});
        }
    }
    return table;
}

}  // namespace qel::bench
