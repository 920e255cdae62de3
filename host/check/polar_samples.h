// polar_samples.h - a picture resampled about a centre, 0.1 degree by half a pixel, for the
// marks finder: each sample the bilinear mean of the four pixels about it, in double.
//
// Samples are made a short stretch of columns of one row at a time, the first time a
// stretch is asked for, and kept; a search that looks at a band of the annulus and at
// a few strokes further in makes only those. The stretches are cut from a few large
// blocks, so a search makes no allocation per stretch and leaves no page it never wrote.
// A whole row is made into the caller's buffer and not kept: a sample of it asked for
// later is worked out again, to the same bits.
// Columns run clockwise from -180 degrees (6 o'clock) and wrap round; rows run outwards
// from the inner radius, rounded up to the half-pixel grid.
#ifndef QEL_HOST_CHECK_POLAR_SAMPLES_H
#define QEL_HOST_CHECK_POLAR_SAMPLES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/format/dib.h"

namespace qel::host {

namespace polar {

constexpr double kAngleStep = 0.1;   // degrees per column
constexpr int kColumns = 3600;
constexpr double kRadiusStep = 0.5;  // pixels per row
constexpr int kChunk = 16;           // columns made together
constexpr int kChunks = kColumns / kChunk;
static_assert(kColumns % kChunk == 0, "a stretch never straddles the turn");

// A column any number of turns round, as 0 to kColumns - 1 (no division for the near ones).
inline size_t wrap(int j) {
    if (j < 0) j += kColumns;
    else if (j >= kColumns) j -= kColumns;
    if (j < 0 || j >= kColumns) j = (j % kColumns + kColumns) % kColumns;
    return size_t(j);
}

}  // namespace polar

// Red, green and blue, 0 to 255, unrounded.
struct Colour {
    double r, g, b;
};

// Stretches of kChunk values by row and stretch, none until made; made ones stay put. A
// row's table of stretches is made with its first stretch, so rows never asked for cost
// nothing; a whole row is one run of values.
template <class T>
class Stretches {
public:
    explicit Stretches(int rows) : tables_(size_t(rows)), whole_(size_t(rows), nullptr) {}
    T* find(int i, size_t chunk) const {
        if (T* whole = whole_[size_t(i)]) return whole + chunk * polar::kChunk;
        const std::unique_ptr<T*[]>& table = tables_[size_t(i)];
        return table ? table[chunk] : nullptr;
    }
    // Room for the stretch, its values unset.
    T* make(int i, size_t chunk) {
        std::unique_ptr<T*[]>& table = tables_[size_t(i)];
        if (!table) table = std::make_unique<T*[]>(size_t(polar::kChunks));
        if (used_ == kPerBlock) {
            blocks_.push_back(std::make_unique_for_overwrite<T[]>(size_t(kPerBlock) * polar::kChunk));
            used_ = 0;
        }
        return table[chunk] = blocks_.back().get() + size_t(used_++) * polar::kChunk;
    }
    // Room for every value of row i, in column order, its values unset; stretches of the
    // row made before are no longer found.
    T* make_row(int i) {
        blocks_.push_back(std::make_unique_for_overwrite<T[]>(size_t(polar::kColumns)));
        return whole_[size_t(i)] = blocks_.back().get();
    }

private:
    static constexpr int kPerBlock = 256;
    std::vector<std::unique_ptr<T*[]>> tables_;  // by row
    std::vector<T*> whole_;                      // by row
    std::vector<std::unique_ptr<T[]>> blocks_;
    int used_ = kPerBlock;
};

class PolarSamples {
public:
    // About (centre_x, centre_y) in the picture's continuous coordinates, from inner_radius
    // to outer_radius.
    PolarSamples(const DecodedBitmap& picture, double centre_x, double centre_y, double inner_radius, double outer_radius);

    int rows() const { return rows_; }
    double radius(int i) const { return first_radius_ + i * polar::kRadiusStep; }
    static double angle(int j) { return -180.0 + j * polar::kAngleStep; }
    size_t index(int i, int j) const { return size_t(i) * polar::kColumns + polar::wrap(j); }
    // A sample as it was made, or worked out now where it was not (it is not kept).
    Colour at(int i, int j) const {
        const size_t column = polar::wrap(j);
        const Colour* made = made_.find(i, column / polar::kChunk);
        return made ? made[column % polar::kChunk] : sample(i, column);
    }
    // The samples of one stretch of row i, made now if they were not.
    const Colour* stretch(int i, size_t chunk) const {
        const Colour* made = made_.find(i, chunk);
        return made ? made : make(i, chunk);
    }
    // Every sample of row i, made now into `row` and not kept: row[pad + j] is column j, for
    // j in [-pad, kColumns + pad), the columns wrapping round.
    void whole_row(int i, int pad, std::vector<Colour>& row) const;
    // The stored pixel under a direction and radius, as the picture holds it (no blending).
    std::array<uint8_t, 3> pixel(double degrees, double r) const;

private:
    const Colour* make(int i, size_t chunk) const;
    Colour sample(int i, size_t column) const;
    Colour bilinear(double r, double sin, double cos) const;

    const DecodedBitmap& picture_;
    double centre_x_, centre_y_;
    double first_radius_;  // on the half-pixel grid, so that radii read as whole or half pixels
    int rows_ = 0;
    mutable Stretches<Colour> made_;
};

}  // namespace qel::host

#endif
