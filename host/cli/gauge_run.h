// gauge_run.h - what the commands share once a gauge is started with the given tokens and
// failures (host/panel/gauge_inputs.h): the warnings for a token no gauge reads, a failure
// key no gauge lists (render, sweep, panel, play, serve) and a --set value far outside a
// dial. One drawn frame of a gauge: host/draw/gauge_drawing.h.
#ifndef QEL_HOST_CLI_GAUGE_RUN_H
#define QEL_HOST_CLI_GAUGE_RUN_H

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/cli/options.h"
#include "host/draw/gauge_drawing.h"
#include "host/panel/gauge_inputs.h"
#include "host/panel/gauge_module.h"
#include "host/panel/gauge_profile.h"

namespace qel::host::cli {

// A token set, fed or moved, or a failure key made active, as the command was given it;
// `option` ("--map 753=volts") leads its warning when not empty.
struct GivenInput {
    uint32_t id = 0;
    std::string option;
};
struct GivenInputs {
    std::vector<GivenInput> tokens, failures;
};
// The --set tokens and --fail keys of `inputs`, unlabelled.
GivenInputs given_inputs(const GaugeInputs& inputs);

// On standard error, a warning for each given token that no gauge reads and each failure key
// that no gauge lists (`read` and `listed` as host/panel/gauge_profile.h finds them), with
// what they do read or list. `module_path` names the one module they went to
// ("gauge-host: FILE: warning: the module never reads ..."); empty, they went to a panel
// ("gauge-host: warning: no gauge of the panel reads ...").
void warn_unused_inputs(const GivenInputs& given, const std::set<uint32_t>& read, const std::set<uint32_t>& listed,
                        const std::string& module_path = {});

// On standard error, a warning for each --set value that lies far outside the dial of a
// needle of `module` that reads it, in that dial's unit (host/play/set_value_check.h);
// `module_path` as for warn_unused_inputs.
void warn_far_outside_dials(GaugeModule& module, const GaugeInputs& inputs, const std::string& module_path = {});

// Both for the one module at `module_path`, started with `inputs`: the tokens it never reads
// (`moving`, the ones a command moves, first) and keys it never lists, then the --set values
// far outside its dials.
void warn_gauge_inputs(GaugeModule& module, const GaugeInputs& inputs, const std::string& module_path,
                       const std::vector<uint32_t>& moving = {});

}  // namespace qel::host::cli

#endif
