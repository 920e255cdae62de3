#include "host/play/needle_words.h"

#include <cmath>
#include <cstdio>


namespace qel::host {
namespace {

// Four significant digits, whole numbers from 10000 up: 111.3, 6.5, 2300, 12000.
std::string number(double v) {
    char text[48];
    std::snprintf(text, sizeof text, std::fabs(v) >= 10000 ? "%.0f" : "%.4g", v);
    return text;
}

}  // namespace

std::string needle_label(const std::string& gauge_name, const NeedleProbe& needle) {
    if (needle.quantity.empty()) return needle.name;
    std::string label = gauge_name + " " + needle.quantity;
    if (needle.dial) label += ", " + std::string(needle.dial->symbol);
    return label;
}

std::string dial_value_text(double value, const NeedleProbe& needle) {
    return number(value) + (needle.dial ? " " + std::string(needle.dial->symbol) : "");
}

std::optional<std::string> beyond_words(const NeedleProbe& needle, const NeedleView& view) {
    if (!view.beyond_scale.value_or(false) || !view.reading) return std::nullopt;
    const PrintedScale& scale = needle.scale;
    if (view.given_beyond && view.beyond_end == ScaleEnd::above)
        return dial_value_text(*view.given, needle) + " given; the dial ends at " + number(scale.high());
    if (view.given_beyond && view.beyond_end == ScaleEnd::below)
        return dial_value_text(*view.given, needle) + " given; the dial starts at " + number(scale.low());
    if (view.given && std::isnan(*view.given)) return std::string("nan given; no dial shows it");
    // On the scale, yet drawn past an end mark.
    return "drawn past the dial's end, reads " + dial_value_text(view.reading->value, needle);
}

std::optional<std::string> apart_words(const NeedleProbe& needle, const NeedleView& view) {
    if (!view.apart.value_or(false) || !view.given || !view.reading) return std::nullopt;
    const double difference = view.reading->value - *view.given;
    return "reads " + dial_value_text(view.reading->value, needle) + " for " + number(*view.given) + " given, " +
           dial_value_text(std::fabs(difference), needle) + (difference > 0 ? " high" : " low");
}

}  // namespace qel::host
