// draw_list.h - what element_list_plot decided to draw, in drawing order.
//
// The services produce it from the element tree; the renderer turns it into pixels.
// Hidden and failed elements are already left out.
#ifndef QEL_HOST_DRAW_LIST_H
#define QEL_HOST_DRAW_LIST_H

#include <bit>
#include <cstdint>
#include <vector>

#include "frame/gauge_abi.h"

namespace qel::host {

struct DrawItem {
    uint32_t element = 0;        // guest address of the element
    uint32_t kind = 0;
    uint32_t bitmap_id = 0;
    qel::PIXPOINT position{};    // on the background
    qel::PIXPOINT anchor{};      // in the picture
    bool rotated = false;        // needles
    double direction = 0;        // degrees clockwise from up, needles only

    // The same item draws the same pixels: every field equal, the direction bit for bit (so
    // that a NaN is the same as itself, and 0 and -0, which turn alike, still count as a change).
    friend bool operator==(const DrawItem& a, const DrawItem& b) {
        return a.element == b.element && a.kind == b.kind && a.bitmap_id == b.bitmap_id &&
               a.position.x == b.position.x && a.position.y == b.position.y && a.anchor.x == b.anchor.x &&
               a.anchor.y == b.anchor.y && a.rotated == b.rotated &&
               std::bit_cast<uint64_t>(a.direction) == std::bit_cast<uint64_t>(b.direction);
    }
};

struct DrawList {
    uint32_t root_bitmap_id = 0;  // sets the canvas size
    std::vector<DrawItem> items;

    friend bool operator==(const DrawList&, const DrawList&) = default;
};

}  // namespace qel::host

#endif
