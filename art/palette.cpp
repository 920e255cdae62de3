// palette.cpp - exact palettes when the colours fit, a weighted median cut when they do not.
#include "art/palette.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>

namespace qel::art {
namespace {

constexpr int opaque_entries = 255;  // entries 1..255
// A quantised picture keeps at most this many of its most used colours exact.
constexpr int kept_exact_colours = 64;
constexpr int refinement_passes = 3;

// Red sits highest, so packed values sort by red, then green, then blue. Cairo's 32-bit pixels
// have the same layout, which lets surface_pixels use unpack directly.
uint32_t pack(Rgb c) { return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b; }
Rgb unpack(uint32_t v) { return Rgb{uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

struct ColourCount {
    Rgb colour;
    uint64_t count;
};

int channel(Rgb c, int which) { return which == 0 ? c.r : which == 1 ? c.g : c.b; }

int distance2(Rgb a, Rgb b) {
    const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return dr * dr + dg * dg + db * db;
}

struct Accumulator {
    uint64_t r = 0, g = 0, b = 0, n = 0;
    void add(const ColourCount& c) {
        r += uint64_t(c.colour.r) * c.count;
        g += uint64_t(c.colour.g) * c.count;
        b += uint64_t(c.colour.b) * c.count;
        n += c.count;
    }
    // Adding n / 2 rounds to the nearest value: a sum of 7 over 2 pixels gives 4, not 3. n must
    // not be zero; choose_colours passes only non-empty boxes or tests n first.
    Rgb mean() const {
        return Rgb{uint8_t((r + n / 2) / n), uint8_t((g + n / 2) / n), uint8_t((b + n / 2) / n)};
    }
};

// A box of the median cut: a run of `colours` sorted by nothing in particular.
struct CutBox {
    std::vector<ColourCount> colours;
    int widest_channel = 0;
    int range = 0;
    uint64_t weight = 0;

    // Must run again whenever `colours` changes, since the cut picks boxes by these cached values.
    void measure() {
        int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
        weight = 0;
        for (const ColourCount& c : colours) {
            for (int ch = 0; ch < 3; ++ch) {
                lo[ch] = std::min(lo[ch], channel(c.colour, ch));
                hi[ch] = std::max(hi[ch], channel(c.colour, ch));
            }
            weight += c.count;
        }
        // Starting below zero lets red win even for a box with no spread, so widest_channel is
        // always set. On a tie the earlier channel stays.
        range = -1;
        for (int ch = 0; ch < 3; ++ch)
            if (hi[ch] - lo[ch] > range) {
                range = hi[ch] - lo[ch];
                widest_channel = ch;
            }
    }
};

// Splits the box that most deserves it until there are `wanted` boxes or none can split.
std::vector<CutBox> median_cut(std::vector<ColourCount> colours, int wanted) {
    std::vector<CutBox> boxes;
    if (colours.empty() || wanted <= 0)
        return boxes;
    boxes.push_back(CutBox{std::move(colours)});
    boxes.back().measure();
    while (static_cast<int>(boxes.size()) < wanted) {
        size_t best = boxes.size();
        double best_score = 0;
        for (size_t i = 0; i < boxes.size(); ++i) {
            if (boxes[i].colours.size() < 2) continue;
            const double score = double(boxes[i].range) * double(boxes[i].weight);
            // best == boxes.size() means nothing is chosen yet, so the first box that can split is
            // taken whatever its score. The strict comparison then leaves ties with the lowest
            // index, which keeps the result repeatable.
            if (best == boxes.size() || score > best_score) {
                best = i;
                best_score = score;
            }
        }
        if (best == boxes.size())
            break;
        CutBox& box = boxes[best];
        const int ch = box.widest_channel;
        std::sort(box.colours.begin(), box.colours.end(), [ch](const ColourCount& a, const ColourCount& b) {
            const int ca = channel(a.colour, ch), cb = channel(b.colour, ch);
            // The packed value breaks ties, so distinct colours have one possible order and the
            // unstable std::sort cannot change the result.
            return ca != cb ? ca < cb : pack(a.colour) < pack(b.colour);
        });
        // Weighted median, leaving at least one colour on each side.
        uint64_t running = 0;
        size_t split = 1;
        // Stops before the last colour so the upper box is never empty. Counts 5, 2, 1 split after
        // the first colour, as 5 is already over half of 8; counts 1, 1, 6 never reach half and
        // split before the last.
        for (size_t i = 0; i + 1 < box.colours.size(); ++i) {
            running += box.colours[i].count;
            split = i + 1;
            if (running * 2 >= box.weight) break;
        }
        CutBox upper{std::vector<ColourCount>(box.colours.begin() + split, box.colours.end())};
        box.colours.resize(split);
        box.measure();
        upper.measure();
        // May move the vector's storage, so `box` must not be used after this.
        boxes.push_back(std::move(upper));
    }
    return boxes;
}

// Needs at least one entry. Ties go to the lowest index, and an exact match ends the search.
size_t nearest_entry(Rgb colour, const std::vector<Rgb>& entries) {
    size_t best = 0;
    int best_d = distance2(colour, entries[0]);
    for (size_t i = 1; i < entries.size() && best_d != 0; ++i) {
        const int d = distance2(colour, entries[i]);
        if (d < best_d) {
            best = i;
            best_d = d;
        }
    }
    return best;
}

// Up to 255 opaque colours for the histogram, most used first kept exact.
std::vector<Rgb> choose_colours(std::vector<ColourCount> histogram) {
    std::vector<Rgb> entries;
    if (static_cast<int>(histogram.size()) <= opaque_entries) {
        for (const ColourCount& c : histogram) entries.push_back(c.colour);
        return entries;
    }
    // A stable sort keeps equally used colours in histogram order, so which ones stay exact does
    // not vary between runs.
    std::stable_sort(histogram.begin(), histogram.end(),
                     [](const ColourCount& a, const ColourCount& b) { return a.count > b.count; });
    const size_t kept = kept_exact_colours;
    for (size_t i = 0; i < kept; ++i) entries.push_back(histogram[i].colour);
    std::vector<ColourCount> rest(histogram.begin() + kept, histogram.end());
    // 255 - 64 leaves 191 boxes. At least 192 distinct colours remain here, so the cut can always
    // reach that number.
    for (const CutBox& box : median_cut(rest, opaque_entries - int(kept))) {
        Accumulator acc;
        for (const ColourCount& c : box.colours) acc.add(c);
        entries.push_back(acc.mean());
    }
    // A few k-means passes over the free entries; the kept ones stay put.
    for (int pass = 0; pass < refinement_passes; ++pass) {
        std::vector<Accumulator> sums(entries.size());
        // The kept colours compete too: they come first in `entries`, so each finds itself at
        // distance 0, and colours closest to one of them no longer pull on the free entries.
        for (const ColourCount& c : histogram) sums[nearest_entry(c.colour, entries)].add(c);
        for (size_t i = kept; i < entries.size(); ++i)
            if (sums[i].n != 0) entries[i] = sums[i].mean();
    }
    return entries;
}

}  // namespace

IndexedImage reduce_to_palette(const std::vector<Rgb>& pixels, int width, int height) {
    if (width <= 0 || height <= 0 || pixels.size() != size_t(width) * size_t(height))
        throw std::invalid_argument("reduce_to_palette: " + std::to_string(pixels.size()) +
                                    " pixels do not make a " + std::to_string(width) + "x" +
                                    std::to_string(height) + " picture");
    // An ordered map makes the histogram, and so the palette, depend on the colour counts and not
    // on where the pixels lie.
    std::map<uint32_t, uint64_t> counts;
    for (Rgb p : pixels)
        if (!(p == transparent_black)) ++counts[pack(p)];
    std::vector<ColourCount> histogram;
    for (const auto& [packed, count] : counts) histogram.push_back({unpack(packed), count});

    std::vector<Rgb> entries = choose_colours(histogram);
    // Black pixels never enter the histogram, so only a rounded mean can be black here. Nudging
    // comes before the index lookup so that the distances use the final colours.
    for (Rgb& e : entries)
        if (e == transparent_black) e = nudged_black;

    IndexedImage image;
    image.width = width;
    image.height = height;
    // Unused slots repeat the first colour, or the nudged black if the whole picture is
    // transparent.
    image.palette.fill(entries.empty() ? nudged_black : entries[0]);
    image.palette[0] = transparent_black;
    for (size_t i = 0; i < entries.size(); ++i) image.palette[i + 1] = entries[i];

    std::map<uint32_t, uint8_t> index_of;
    // One search per distinct colour rather than per pixel. The added 1 steps over the transparent
    // entry.
    for (const ColourCount& c : histogram)
        index_of[pack(c.colour)] = uint8_t(1 + nearest_entry(c.colour, entries));
    image.indices.resize(pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i)
        image.indices[i] = pixels[i] == transparent_black ? 0 : index_of[pack(pixels[i])];
    return image;
}

std::vector<Rgb> surface_pixels(cairo_surface_t* surface) {
    // Cairo may hold back drawing, so it has to finish before the memory is read directly.
    cairo_surface_flush(surface);
    const cairo_format_t format = cairo_image_surface_get_format(surface);
    if (format != CAIRO_FORMAT_RGB24 && format != CAIRO_FORMAT_ARGB32)
        throw std::invalid_argument("surface_pixels: surface format " + std::to_string(int(format)) +
                                    " is not RGB24 or ARGB32");
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    std::vector<Rgb> pixels;
    pixels.reserve(size_t(width) * height);
    for (int y = 0; y < height; ++y) {
        // Rows are found by the stride, which cairo may make longer than the pixels need.
        const auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
        for (int x = 0; x < width; ++x) pixels.push_back(unpack(row[x] & 0xFFFFFF));
    }
    return pixels;
}

}  // namespace qel::art
