#include "host/panel/gauge_inputs.h"

namespace qel::host {

void start_module(GaugeModule& module, const GaugeInputs& inputs) {
    for (const TokenSetting& s : inputs.settings) module.services().set_token(s.token, s.value);
    for (uint32_t key : inputs.failures) module.services().set_failure(key, true);
    module.install(0);
    module.initialize();
}

}  // namespace qel::host
