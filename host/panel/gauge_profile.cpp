/*
 * Derives a gauge's token set, failure keys and part names from its element tree, and tells apart
 * gauges that share a name.
 */
#include "host/panel/gauge_profile.h"

#include <map>

namespace qel::host {

std::set<uint32_t> tokens_read(GaugeModule& module) {
    std::set<uint32_t> tokens = module.services().looked_up_tokens();
    // Element sources are merged into the tokens already looked up; a source token of 0 is left
    // out.
    for (const ElementNode& e : module.element_tree())
        if (const MODULE_VAR* source = e.source(); source && source->token != 0) tokens.insert(source->token);
    return tokens;
}

std::set<uint32_t> failure_keys(const ElementTree& tree) {
    std::set<uint32_t> keys;
    for (const ElementNode& e : tree)
        for (const FAILURE_RECORD& f : e.failures) keys.insert(f.failure_key);
    return keys;
}

std::set<uint32_t> failure_keys(GaugeModule& module) { return failure_keys(module.element_tree()); }

// The names point into tree, so it must outlive them. Icons are counted beforehand because the
// first lamp's name already depends on whether another follows.
ElementNames element_names(const ElementTree& tree, const std::string& gauge_name) {
    size_t icons = 0;
    for (const ElementNode& e : tree) icons += e.is_icon();
    ElementNames names;
    for (const ElementNode& e : tree) {
        if (e.is_needle())
            names.needles.push_back({gauge_name + ".needle" + std::to_string(names.needles.size() + 1), &e});
        if (e.is_icon())
            names.lamps.push_back({gauge_name + ".lamp" + (icons > 1 ? std::to_string(names.lamps.size() + 1) : ""), &e});
    }
    return names;
}

std::vector<std::string> panel_gauge_names(const std::vector<std::string>& gauge_names) {
    std::vector<std::string> names;
    std::map<std::string, int> seen;
    for (std::string name : gauge_names) {
        // Counting goes by the bare name: a, b, a becomes a, b, a#2.
        if (int n = ++seen[name]; n > 1) name.append("#").append(std::to_string(n));
        names.push_back(std::move(name));
    }
    return names;
}

}  // namespace qel::host
