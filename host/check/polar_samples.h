// polar_samples.h - a picture resampled about a centre, 0.1 degree by half a pixel, for the
// marks finder: each sample the bilinear mean of the four pixels about it, in double.
//
// Samples are made a short stretch of columns of one row at a time, the first time a
// stretch is asked for, and kept; a search that looks at a band of the annulus and at
// a few strokes further in makes only those. The stretches are cut from a few large
// blocks, so a search makes no allocation per stretch and leaves no page it never wrote.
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

// Stretches of kChunk values by row and stretch, none until made; made ones stay put.
template <class T>
class Stretches {
public:
    explicit Stretches(int rows) : made_(size_t(rows) * polar::kChunks, nullptr) {}
    T* find(int i, size_t chunk) const { return made_[size_t(i) * polar::kChunks + chunk]; }
    // Room for the stretch, its values unset.
    T* make(int i, size_t chunk) {
        if (used_ == kPerBlock) {
            blocks_.push_back(std::make_unique_for_overwrite<T[]>(size_t(kPerBlock) * polar::kChunk));
            used_ = 0;
        }
        T* stretch = blocks_.back().get() + size_t(used_++) * polar::kChunk;
        made_[size_t(i) * polar::kChunks + chunk] = stretch;
        return stretch;
    }
    // Room for every stretch of row i, in column order, with `pad` values more on either
    // side; the values unset. Stretches of the row made before stay where they are.
    T* make_row(int i, int pad = 0) {
        rows_.push_back(std::make_unique_for_overwrite<T[]>(size_t(polar::kColumns) + 2 * size_t(pad)));
        T* row = rows_.back().get() + pad;
        for (size_t chunk = 0; chunk < size_t(polar::kChunks); ++chunk)
            made_[size_t(i) * polar::kChunks + chunk] = row + chunk * polar::kChunk;
        return row;
    }

private:
    static constexpr int kPerBlock = 256;
    std::vector<T*> made_;
    std::vector<std::unique_ptr<T[]>> blocks_, rows_;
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
    Colour at(int i, int j) const {
        const size_t column = polar::wrap(j);
        return stretch(i, column / polar::kChunk)[column % polar::kChunk];
    }
    // The samples of one stretch of row i, made now if they were not.
    const Colour* stretch(int i, size_t chunk) const {
        const Colour* made = made_.find(i, chunk);
        return made ? made : make(i, chunk);
    }
    // Every sample of row i, made now: row[j] for j in [-pad, kColumns + pad), the columns
    // wrapping round.
    const Colour* whole_row(int i, int pad) const;
    // The stored pixel under a direction and radius, as the picture holds it (no blending).
    std::array<uint8_t, 3> pixel(double degrees, double r) const;

private:
    const Colour* make(int i, size_t chunk) const;
    Colour bilinear(double r, double sin, double cos) const;

    const DecodedBitmap& picture_;
    double centre_x_, centre_y_;
    double first_radius_;  // on the half-pixel grid, so that radii read as whole or half pixels
    int rows_ = 0;
    mutable Stretches<Colour> made_;
};

}  // namespace qel::host

#endif
