#include "host/check/polar_samples.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qel::host {
namespace {

constexpr double kRadiansPerDegree = M_PI / 180.0;

// The sines and cosines of the columns' directions, worked out once.
struct ColumnDirections {
    std::array<double, polar::kColumns> sin{}, cos{};
    ColumnDirections() {
        for (int j = 0; j < polar::kColumns; ++j) {
            const double a = (-180.0 + j * polar::kAngleStep) * kRadiansPerDegree;
            sin[size_t(j)] = std::sin(a), cos[size_t(j)] = std::cos(a);
        }
    }
};
const ColumnDirections& column_directions() {
    static const ColumnDirections directions;
    return directions;
}

double first_radius_of(double inner_radius) {
    return std::ceil(inner_radius / polar::kRadiusStep) * polar::kRadiusStep;
}

int rows_of(double first_radius, double outer_radius) {
    return std::max(0, int((outer_radius - first_radius) / polar::kRadiusStep) + 1);
}

}  // namespace

PolarSamples::PolarSamples(const DecodedBitmap& picture, double centre_x, double centre_y, double inner_radius,
                           double outer_radius)
    : picture_(picture),
      centre_x_(centre_x),
      centre_y_(centre_y),
      first_radius_(first_radius_of(inner_radius)),
      rows_(rows_of(first_radius_, outer_radius)),
      made_(rows_) {}

std::array<uint8_t, 3> PolarSamples::pixel(double degrees, double r) const {
    const double a = degrees * kRadiansPerDegree;
    const int x = int(std::floor(centre_x_ + r * std::sin(a)));
    const int y = int(std::floor(centre_y_ - r * std::cos(a)));
    if (x < 0 || y < 0 || x >= picture_.width || y >= picture_.height) return {0, 0, 0};
    const uint8_t* p = picture_.rgba_at(x, y);
    return {p[0], p[1], p[2]};
}

namespace {

// A pixel's red and green, and its blue and alpha, as pairs: one instruction works on both
// of a pair, each its own double's arithmetic.
typedef double Pair __attribute__((vector_size(16)));

struct Texel {
    Pair rg, ba;
};

Texel texel_at(const uint8_t* p) {
#if defined(__SSE2__)
    // The four bytes widened to four integers in two steps, then to doubles two at a time.
    int32_t word;
    std::memcpy(&word, p, sizeof word);
    const __m128i zero = _mm_setzero_si128();
    const __m128i ints = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero);
    return {Pair(_mm_cvtepi32_pd(ints)), Pair(_mm_cvtepi32_pd(_mm_shuffle_epi32(ints, 0x0e)))};
#else
    return {Pair{double(p[0]), double(p[1])}, Pair{double(p[2]), double(p[3])}};
#endif
}

// Black outside the picture.
Texel texel(const DecodedBitmap& picture, int x, int y) {
    if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) return {Pair{0, 0}, Pair{0, 0}};
    return texel_at(picture.rgba_at(x, y));
}

}  // namespace

inline Colour PolarSamples::bilinear(double r, double sin, double cos) const {
    // Pixel centres sit at half coordinates.
    const double u = centre_x_ + r * sin - 0.5, v = centre_y_ - r * cos - 0.5;
    const int x = int(std::floor(u)), y = int(std::floor(v));
    const double fx = u - x, fy = v - y;
    Texel c00, c10, c01, c11;
    if (x >= 0 && y >= 0 && x + 1 < picture_.width && y + 1 < picture_.height) {
        // All four inside: read them straight from the two rows.
        const uint8_t* above = picture_.rgba_at(x, y);
        const uint8_t* below = above + size_t(picture_.width) * 4;
        c00 = texel_at(above), c10 = texel_at(above + 4), c01 = texel_at(below), c11 = texel_at(below + 4);
    } else {
        c00 = texel(picture_, x, y), c10 = texel(picture_, x + 1, y), c01 = texel(picture_, x, y + 1),
        c11 = texel(picture_, x + 1, y + 1);
    }
    auto mix = [&](Pair a00, Pair a10, Pair a01, Pair a11) {
        return (a00 * (1 - fx) + a10 * fx) * (1 - fy) + (a01 * (1 - fx) + a11 * fx) * fy;
    };
    const Pair rg = mix(c00.rg, c10.rg, c01.rg, c11.rg), ba = mix(c00.ba, c10.ba, c01.ba, c11.ba);
    return {rg[0], rg[1], ba[0]};
}

const Colour* PolarSamples::make(int i, size_t chunk) const {
    Colour* stretch = made_.make(i, chunk);
    const ColumnDirections& directions = column_directions();
    const double r = radius(i);
    for (size_t j = 0, column = chunk * polar::kChunk; j < size_t(polar::kChunk); ++j, ++column)
        stretch[j] = bilinear(r, directions.sin[column], directions.cos[column]);
    return stretch;
}

Colour PolarSamples::sample(int i, size_t column) const {
    const ColumnDirections& directions = column_directions();
    return bilinear(radius(i), directions.sin[column], directions.cos[column]);
}

void PolarSamples::whole_row(int i, int pad, std::vector<Colour>& row) const {
    row.resize(size_t(polar::kColumns) + 2 * size_t(pad));
    Colour* const columns = row.data() + pad;
    const ColumnDirections& directions = column_directions();
    const double r = radius(i);
    for (size_t column = 0; column < size_t(polar::kColumns); ++column)
        columns[column] = bilinear(r, directions.sin[column], directions.cos[column]);
    for (int j = 1; j <= pad; ++j)
        columns[-j] = columns[polar::wrap(-j)], columns[polar::kColumns - 1 + j] = columns[polar::wrap(polar::kColumns - 1 + j)];
}

}  // namespace qel::host
