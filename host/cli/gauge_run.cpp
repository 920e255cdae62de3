#include "host/cli/gauge_run.h"

#include <cstddef>
#include <cstdio>

#include "frame/gauge_abi.h"

namespace qel::host::cli {

std::unique_ptr<GaugeModule> start_gauge(const std::string& path, const GaugeInputs& inputs, const LoadOptions& options) {
    return in_file(path, [&] {
        auto module = GaugeModule::load(path, options);
        start_module(*module, inputs);
        return module;
    });
}

void start_module(GaugeModule& module, const GaugeInputs& inputs) {
    for (const TokenSetting& s : inputs.settings) module.services().set_token(s.token, s.value);
    for (uint32_t key : inputs.failures) module.services().set_failure(key, true);
    module.install(0);
    module.initialize();
}

std::set<uint32_t> tokens_read(GaugeModule& module) {
    std::set<uint32_t> tokens;
    for (const ElementNode& e : module.element_tree()) {
        if (e.header.kind == ELEMENT_KIND_NEEDLE && e.needle.source.token != 0) tokens.insert(e.needle.source.token);
        if (e.header.kind == ELEMENT_KIND_ICON && e.icon.source.token != 0) tokens.insert(e.icon.source.token);
    }
    for (const TracedServiceCall& call : module.guest().trace().service_calls)
        if (call.position == PANELS_lookup_var && !call.args.empty())
            tokens.insert(module.guest().read<uint32_t>(call.args[0] + uint32_t(offsetof(MODULE_VAR, token))));
    return tokens;
}

void warn_about_unread_tokens(GaugeModule& module, const std::string& path, const GaugeInputs& inputs,
                              std::optional<uint32_t> moving) {
    std::vector<uint32_t> given;
    if (moving) given.push_back(*moving);
    for (const TokenSetting& s : inputs.settings) given.push_back(s.token);
    const std::set<uint32_t> read = tokens_read(module);
    std::string list;
    for (uint32_t t : read) list += (list.empty() ? "" : ", ") + std::to_string(t);
    for (uint32_t t : given)
        if (!read.count(t))
            std::fprintf(stderr, "gauge-host: %s: warning: the module never reads token %u; it reads %s\n", path.c_str(), t,
                         list.empty() ? "no token" : list.c_str());

    // The same for a failure key that no element lists.
    std::set<uint32_t> keys;
    for (const ElementNode& e : module.element_tree())
        for (const FAILURE_RECORD& f : e.failures) keys.insert(f.failure_key);
    std::string key_list;
    for (uint32_t k : keys) key_list += (key_list.empty() ? "" : ", ") + std::to_string(k);
    for (uint32_t k : inputs.failures)
        if (!keys.count(k))
            std::fprintf(stderr, "gauge-host: %s: warning: no element of the module lists failure key %u; %s\n", path.c_str(),
                         k, key_list.empty() ? "it lists none" : ("it lists " + key_list).c_str());
}

Raster draw_gauge(GaugeModule& module, const RenderOptions& options) {
    module.draw();
    return render(
        module.services().last_plot(), [&](uint32_t id) -> const DecodedBitmap& { return module.bitmap(id); }, options);
}

Raster draw_gauge(GaugeModule& module, FrameRenderer& renderer, const RenderOptions& options) {
    module.draw();
    renderer.draw(module.services().last_plot(), options);
    return renderer.to_raster();
}

}  // namespace qel::host::cli
