// draw_list.h - what element_list_plot decided to draw, in drawing order.
//
// The services produce it from the element tree; the renderer turns it into pixels.
// Hidden and failed elements are already left out.
#ifndef QEL_HOST_DRAW_LIST_H
#define QEL_HOST_DRAW_LIST_H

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
};

struct DrawList {
    uint32_t root_bitmap_id = 0;  // sets the canvas size
    std::vector<DrawItem> items;
};

}  // namespace qel::host

#endif
