// gauge_inputs.h - the token table and the active failures a command sets before it starts
// a gauge, the start itself (the module loaded, the tokens and failures set, install(0),
// initialize()), and its updates until the needles settle.
#ifndef QEL_HOST_PANEL_GAUGE_INPUTS_H
#define QEL_HOST_PANEL_GAUGE_INPUTS_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/panel/gauge_module.h"

namespace qel::host {

struct TokenSetting {
    uint32_t token = 0;
    double value = 0;
};

struct GaugeInputs {
    std::vector<TokenSetting> settings;  // each token at most once (a repeat is a usage error)
    std::vector<uint32_t> failures;
};

// Sets the tokens and the active failure keys, and calls install(0) and initialize().
void start_module(GaugeModule& module, const GaugeInputs& inputs);
// Loads the module at `path` and starts it so. Errors need not name the file (in_file).
std::unique_ptr<GaugeModule> start_gauge(const std::string& path, const GaugeInputs& inputs,
                                         const LoadOptions& options = {});

// Updates until the needles stand still: at most `updates`, stopping early once none moved
// (a small N shows them on their way); 0, at most 1000, a GuestError past them.
void settle(GaugeModule& module, int updates = 0);

}  // namespace qel::host

#endif
