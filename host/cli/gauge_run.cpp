#include "host/cli/gauge_run.h"

#include <cstdio>

#include "host/cli/message.h"
#include "host/play/set_value_check.h"


namespace qel::host::cli {

GivenInputs given_inputs(const GaugeInputs& inputs) {
    GivenInputs given;
    // The empty option makes warn leave out its label.
    for (const TokenSetting& s : inputs.settings) given.tokens.push_back({s.token, {}});
    for (uint32_t key : inputs.failures) given.failures.push_back({key, {}});
    return given;
}

namespace {

std::string listed(const std::set<uint32_t>& ids, const char* none) {
    std::string list;
    // The set gives ascending ids without repeats: 7 and 3 become "3, 7".
    for (uint32_t id : ids) list += (list.empty() ? "" : ", ") + std::to_string(id);
    return list.empty() ? none : list;
}

void warn(const std::string& module_path, const GivenInput& input, const std::string& what) {
    const std::string where = module_path.empty() ? "" : module_path + ": ";
    const std::string option = input.option.empty() ? "" : input.option + ": ";
    tell("gauge-host: " + where + "warning: " + option + what);
}

}  // namespace

void warn_unused_inputs(const GivenInputs& given, const std::set<uint32_t>& read, const std::set<uint32_t>& listed_keys,
                        const std::string& module_path) {
    const bool one = !module_path.empty();
    // Repeats are not merged: if token 5 is given twice and never read, it is warned about twice.
    for (const GivenInput& t : given.tokens)
        if (!read.count(t.id))
            warn(module_path, t,
                 one ? "the module never reads token " + std::to_string(t.id) + "; it reads " + listed(read, "no token")
                     : "no gauge of the panel reads token " + std::to_string(t.id) + "; they read " +
                           listed(read, "no token"));
    for (const GivenInput& k : given.failures)
        if (!listed_keys.count(k.id))
            warn(module_path, k,
                 one ? "no element of the module lists failure key " + std::to_string(k.id) + "; it lists " +
                           listed(listed_keys, "none")
                     : "no element of the panel lists failure " + std::to_string(k.id) + "; they list " +
                           listed(listed_keys, "none"));
}

void warn_far_outside_dials(GaugeModule& module, const GaugeInputs& inputs, const std::string& module_path) {
    for (const FarSetting& far : far_outside_dials(module, inputs.settings))
        warn(module_path, GivenInput{far.token, "--set"}, far.why);
}

void warn_gauge_inputs(GaugeModule& module, const GaugeInputs& inputs, const std::string& module_path,
                       const std::vector<uint32_t>& moving) {
    GivenInputs given = given_inputs(inputs);
    for (auto token = moving.rbegin(); token != moving.rend(); ++token) given.tokens.insert(given.tokens.begin(), {*token, {}});
    warn_unused_inputs(given, tokens_read(module), failure_keys(module), module_path);
    warn_far_outside_dials(module, inputs, module_path);
}

}  // namespace qel::host::cli
