#include "host/panel/gauge_inputs.h"

namespace qel::host {

void start_module(GaugeModule& module, const GaugeInputs& inputs) {
    for (const TokenSetting& s : inputs.settings) module.services().set_token(s.token, s.value);
    for (uint32_t key : inputs.failures) module.services().set_failure(key, true);
    module.install(0);
    module.initialize();
}

std::unique_ptr<GaugeModule> start_gauge(const std::string& path, const GaugeInputs& inputs, const LoadOptions& options) {
    auto module = GaugeModule::load(path, options);
    start_module(*module, inputs);
    return module;
}

void settle(GaugeModule& module, int updates) {
    if (updates <= 0) {
        module.update_until_settled();
        return;
    }
    PanelServices& services = module.services();
    for (int i = 0; i < updates; ++i) {
        services.clear_moved();
        module.update();
        if (!services.last_update_moved()) break;
    }
}

}  // namespace qel::host
