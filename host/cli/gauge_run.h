// gauge_run.h - what the render, sweep and panel commands share once the command line is
// read: a gauge loaded and started with the given tokens and failures, the tokens it
// reads (and a warning for a token set that it never reads), and one drawn frame of it.
#ifndef QEL_HOST_CLI_GAUGE_RUN_H
#define QEL_HOST_CLI_GAUGE_RUN_H

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/cli/options.h"
#include "host/draw/renderer.h"
#include "host/panel/gauge_module.h"

namespace qel::host::cli {

// Loads the module, sets the tokens and the active failure keys, and calls install(0)
// and initialize(). Errors name the file.
std::unique_ptr<GaugeModule> start_gauge(const std::string& path, const GaugeInputs& inputs,
                                         const LoadOptions& options = {});

// The same for a module already loaded (a panel layout's gauges): tokens, failures,
// install(0), initialize().
void start_module(GaugeModule& module, const GaugeInputs& inputs);

// The tokens the gauge reads: its elements' `source` tokens and every token its code has
// handed to lookup_var so far (run an update first for a light's own tokens).
std::set<uint32_t> tokens_read(GaugeModule& module);

// On standard error: "gauge-host: FILE: warning: ..." for each token in `given` (the
// --set tokens, and `moving`, the token a sweep moves, if any) that the gauge never reads,
// and for each --fail key that no element of the gauge lists.
void warn_about_unread_tokens(GaugeModule& module, const std::string& path, const GaugeInputs& inputs,
                              std::optional<uint32_t> moving = std::nullopt);

// Calls the draw routine and renders what it handed the host.
Raster draw_gauge(GaugeModule& module, const RenderOptions& options);
// The same frame by a renderer kept from frame to frame, which redraws only what changed
// (its pictures must be the module's).
Raster draw_gauge(GaugeModule& module, FrameRenderer& renderer, const RenderOptions& options);

}  // namespace qel::host::cli

#endif
