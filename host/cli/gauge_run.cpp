#include "host/cli/gauge_run.h"

#include <cctype>
#include <cstdlib>
#include <map>

#include "host/cli/commands.h"

namespace qel::host::cli {

uint32_t parse_colour(const std::string& text) {
    static const std::map<std::string, uint32_t> names = {
        {"black", 0x000000}, {"white", 0xffffff}, {"grey", 0x808080},  {"gray", 0x808080},
        {"panel", 0x3a3f44}, {"red", 0xff0000},   {"green", 0x00ff00}, {"blue", 0x0000ff},
        {"magenta", 0xff00ff}, {"cyan", 0x00ffff}, {"yellow", 0xffff00}};
    std::string lower;
    for (char c : text) lower += char(std::tolower(static_cast<unsigned char>(c)));
    if (auto it = names.find(lower); it != names.end()) return it->second;
    std::string hex = lower[0] == '#' ? lower.substr(1) : lower;
    bool is_hex = hex.size() == 6;
    for (char c : hex) is_hex = is_hex && std::isxdigit(static_cast<unsigned char>(c));
    if (!is_hex) {
        std::string known;
        for (const auto& [name, rgb] : names) known += (known.empty() ? "" : ", ") + name;
        throw HostError("unknown colour '" + text + "': give #rrggbb or one of " + known);
    }
    return uint32_t(std::strtoul(hex.c_str(), nullptr, 16));
}

std::unique_ptr<GaugeModule> start_gauge(const std::string& path, const std::vector<std::string>& settings,
                                         const std::vector<uint32_t>& failures, const LoadOptions& options) {
    auto module = GaugeModule::load(path, options);
    for (const std::string& s : settings) {
        auto [token, value] = parse_token_setting(s);
        module->services().set_token(token, value);
    }
    for (uint32_t key : failures) module->services().set_failure(key, true);
    module->install(0);
    module->initialize();
    return module;
}

Raster draw_gauge(GaugeModule& module, const RenderOptions& options) {
    module.draw();
    return render(
        module.services().last_plot(), [&](uint32_t id) -> const DecodedBitmap& { return module.bitmap(id); }, options);
}

}  // namespace qel::host::cli
