// pixel_region.h - the part of a canvas that a frame changed, as disjoint boxes.
//
// A region is kept in bands of kBandRows rows; within a band it is a sorted list of
// disjoint column ranges, each standing for the whole band's rows. Adding a box marks
// every band it touches over its columns, so a region may be a little larger than what
// was added, never smaller: redrawing it redraws at least everything that changed. The
// bands let a turned needle, long and thin, mark little more than the pixels it covers
// instead of its whole bounding box.
// Does not: hold pixels, or keep anything outside the canvas it was reset to.
#ifndef QEL_HOST_PIXEL_REGION_H
#define QEL_HOST_PIXEL_REGION_H

#include <algorithm>
#include <vector>

namespace qel::host {

// Columns [left, right), rows [top, bottom).
struct PixelBox {
    int left = 0, top = 0, right = 0, bottom = 0;

    bool empty() const { return left >= right || top >= bottom; }
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    PixelBox intersect(const PixelBox& o) const {
        return {std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom)};
    }
    PixelBox unite(const PixelBox& o) const {
        if (empty()) return o;
        if (o.empty()) return *this;
        return {std::min(left, o.left), std::min(top, o.top), std::max(right, o.right), std::max(bottom, o.bottom)};
    }
    bool intersects(const PixelBox& o) const { return !intersect(o).empty(); }
    bool operator==(const PixelBox&) const = default;
};

class PixelRegion {
public:
    static constexpr int kBandRows = 16;

    // An empty region of a width x height canvas.
    void reset(int width, int height) {
        width_ = width, height_ = height;
        bands_.assign(size_t((height + kBandRows - 1) / kBandRows), {});
        bounds_ = {};
    }
    void add(PixelBox box) {
        box = box.intersect({0, 0, width_, height_});
        if (box.empty()) return;
        bounds_ = bounds_.unite(box);
        for (int band = box.top / kBandRows; band * kBandRows < box.bottom; ++band) add_span(bands_[size_t(band)], box.left, box.right);
    }
    void add_all() { add({0, 0, width_, height_}); }

    bool empty() const { return bounds_.empty(); }
    // The smallest box around everything added (not rounded out to bands).
    const PixelBox& bounds() const { return bounds_; }
    // Disjoint boxes covering the region, top band first, left to right.
    std::vector<PixelBox> boxes() const {
        std::vector<PixelBox> out;
        for (size_t band = 0; band < bands_.size(); ++band) {
            const int top = int(band) * kBandRows, bottom = std::min(height_, top + kBandRows);
            for (const Span& s : bands_[band]) {
                // Boxes of equal columns in consecutive bands become one.
                if (!out.empty() && out.back().bottom == top && out.back().left == s.left && out.back().right == s.right)
                    out.back().bottom = bottom;
                else
                    out.push_back({s.left, top, s.right, bottom});
            }
        }
        return out;
    }

private:
    struct Span {
        int left, right;
    };
    // Inserts [left, right) and merges it with every span it touches.
    static void add_span(std::vector<Span>& spans, int left, int right) {
        auto first = std::lower_bound(spans.begin(), spans.end(), left, [](const Span& s, int x) { return s.right < x; });
        auto last = first;
        while (last != spans.end() && last->left <= right) {
            left = std::min(left, last->left);
            right = std::max(right, last->right);
            ++last;
        }
        first = spans.erase(first, last);
        spans.insert(first, Span{left, right});
    }

    int width_ = 0, height_ = 0;
    std::vector<std::vector<Span>> bands_;
    PixelBox bounds_;
};

}  // namespace qel::host

#endif
