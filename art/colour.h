// colour.h - our 8-bit colours as cairo sources and gradient stops, colour ranges over a
// value, and mixing two colours.
//
// The one place where a colour's channels become cairo's 0-to-1 intensities: drawing code
// names its colours (in its gauge's geometry or artwork header) and hands them over here.
#ifndef QEL_ART_COLOUR_H
#define QEL_ART_COLOUR_H

#include "art/picture.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <span>

namespace qel::art {

inline double intensity(uint8_t channel) { return channel / 255.0; }

inline void set_colour(cairo_t* cr, Rgb c) {
    cairo_set_source_rgb(cr, intensity(c.r), intensity(c.g), intensity(c.b));
}

inline void set_colour(cairo_t* cr, Rgb c, double alpha) {
    cairo_set_source_rgba(cr, intensity(c.r), intensity(c.g), intensity(c.b), alpha);
}

// One stop of a cairo gradient: the colour at `offset`, 0 at the gradient's start, 1 at its end.
struct ColourStop {
    double offset;
    Rgb colour;
};

inline void add_colour_stops(cairo_pattern_t* pattern, std::span<const ColourStop> stops) {
    for (const ColourStop& stop : stops)
        cairo_pattern_add_color_stop_rgb(pattern, stop.offset, intensity(stop.colour.r),
                                         intensity(stop.colour.g), intensity(stop.colour.b));
}

// A colour over the values from `from` up to `to`. A list of them lies end to end in
// ascending order; a value on a boundary takes the colour of the range it opens.
template <class Value> struct ColourRange {
    Value from, to;
    Rgb colour;
};

// The colour of `value` in a list of ranges: the first range that ends beyond it, or the
// last range for a value at or past the end of the list.
template <class Value>
constexpr Rgb colour_in(std::span<const ColourRange<Value>> ranges, Value value) {
    for (const ColourRange<Value>& range : ranges)
        if (value < range.to) return range.colour;
    return ranges.back().colour;
}

// Whether the ranges lie end to end from `first` to `last`, each of some length.
template <class Value>
constexpr bool ranges_cover(std::span<const ColourRange<Value>> ranges, Value first, Value last) {
    Value at = first;
    for (const ColourRange<Value>& range : ranges) {
        if (range.from != at || !(range.to > range.from)) return false;
        at = range.to;
    }
    return !ranges.empty() && at == last;
}

// The colour a fraction `t` of the way from `a` to `b`, `t` clamped to 0..1.
inline Rgb mix(Rgb a, Rgb b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    auto channel = [t](uint8_t x, uint8_t y) { return uint8_t(std::lround(x + (y - x) * t)); };
    return {channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b)};
}

}  // namespace qel::art

#endif
