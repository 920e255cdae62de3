// cli_gauge_run.h - what the render, sweep and panel commands share: a colour named on the command
// line, a gauge loaded and started at given token values, and one drawn frame of it.
#ifndef QEL_HOST_CLI_GAUGE_RUN_H
#define QEL_HOST_CLI_GAUGE_RUN_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/panel/gauge_module.h"
#include "host/draw/renderer.h"

namespace qel::host::cli {

// "#rrggbb", "rrggbb" or a name (black, white, grey, panel, red, green, blue, ...) as
// 0xRRGGBB; anything else is a HostError that lists the names.
uint32_t parse_colour(const std::string& text);

// Loads the module, sets the "TOKEN=VALUE" settings and the active failure keys, and
// calls install(0) and initialize().
std::unique_ptr<GaugeModule> start_gauge(const std::string& path, const std::vector<std::string>& settings,
                                         const std::vector<uint32_t>& failures, const LoadOptions& options = {});

// Calls the draw routine and renders what it handed the host.
Raster draw_gauge(GaugeModule& module, const RenderOptions& options);

}  // namespace qel::host::cli

#endif
