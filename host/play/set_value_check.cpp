#include "host/play/set_value_check.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "host/base/number_text.h"
#include "host/base/printable_text.h"

namespace qel::host {
namespace {

// To `digits` significant digits, written as the host writes numbers: 80000, -228.7.
std::string significant(double v, int digits) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*e", digits - 1, v);
    return number_text(std::strtod(text, nullptr));
}

// "the Qel_Oil oil temperature dial"; the needle's own name where its quantity is unknown.
std::string dial_name(const std::string& gauge_name, const NeedleProbe& needle) {
    if (needle.quantity.empty()) return printable_text(needle.name) + "'s dial";
    return "the " + printable_text(gauge_name) + " " + needle.quantity + " dial";
}

}  // namespace

std::optional<std::string> far_outside_dial(const std::string& gauge_name, const NeedleProbe& needle,
                                            double host_value) {
    if (!needle.dial || (needle.callback && !needle.to_host) || !std::isfinite(host_value)) return std::nullopt;
    const Conversion to_host = needle.to_host.value_or(Conversion{});
    const double dial_value = (host_value - to_host.offset) / to_host.scale;
    const double low = needle.table_low, high = needle.table_high, span = high - low;
    if (!(span > 0) || (dial_value >= low - span && dial_value <= high + span)) return std::nullopt;
    const std::string unit = std::string(needle.dial->symbol), token = std::to_string(needle.token);
    std::string text = token + "=" + significant(host_value, 10) + " is " + significant(dial_value, 4) + " " + unit + "; " +
                       dial_name(gauge_name, needle) + " shows " + significant(low, 6) + " to " +
                       significant(high, 6) + " " + unit;
    // The number as typed, read in the dial's unit, where that lies on the dial.
    if (needle.to_host && host_value >= low && host_value <= high)
        text += ": did you mean --set " + token + "=" + significant((*needle.to_host)(host_value), 10) + "?";
    return text;
}

std::vector<FarSetting> far_outside_dials(GaugeModule& module, const std::vector<TokenSetting>& settings) {
    std::set<uint32_t> needle_tokens;
    for (const ElementNode& e : module.element_tree())
        if (e.is_needle()) needle_tokens.insert(e.needle.source.token);
    bool any = false;
    for (const TokenSetting& s : settings) any = any || needle_tokens.count(s.token);
    if (!any) return {};
    std::vector<FarSetting> far;
    const GaugeProbe probe = probe_gauge_units(module, module.gauge_name());
    for (const TokenSetting& s : settings)
        for (const NeedleProbe& n : probe.needles)
            if (n.token == s.token)
                if (std::optional<std::string> why = far_outside_dial(probe.gauge_name, n, s.value))
                    far.push_back({s.token, std::move(*why)});
    return far;
}

}  // namespace qel::host
