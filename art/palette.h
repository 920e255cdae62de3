// palette.h - reduces a painted picture to 256 colours with black kept for transparency.
//
// Exact black (0, 0, 0) on the painted surface becomes index 0, and index 0 is used nowhere
// else. Every other pixel maps to entries 1..255, none of which is exact black: an opaque
// colour that would come out black is nudged to (8, 8, 8). A picture with at most 255
// distinct opaque colours keeps them all exactly; a richer one is quantised by a small
// deterministic median cut that keeps its most used colours (the flat colours the artwork
// names) exact. No dithering, no threads, no randomness: the same pixels give the same bytes.
#ifndef QEL_ART_PALETTE_H
#define QEL_ART_PALETTE_H

#include "art/picture.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qel::art {

inline constexpr Rgb transparent_black{0, 0, 0};
inline constexpr Rgb nudged_black{8, 8, 8};

inline bool operator==(Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

struct IndexedImage {
    int width = 0;
    int height = 0;
    std::array<Rgb, 256> palette{};
    std::vector<uint8_t> indices;  // width * height, top row first

    uint8_t index_at(int x, int y) const { return indices[static_cast<size_t>(y) * width + x]; }
    Rgb colour_at(int x, int y) const { return palette[index_at(x, y)]; }
};

// `pixels` holds width * height colours, top row first.
IndexedImage reduce_to_palette(const std::vector<Rgb>& pixels, int width, int height);

// The colours of a cairo RGB24 (or ARGB32, alpha ignored) image surface, top row first.
std::vector<Rgb> surface_pixels(cairo_surface_t* surface);

}  // namespace qel::art

#endif
