// side_by_side.h - gauges side by side on one row, the panel every command draws when it is
// given module files and no layout: each gauge at its own picture size, or every gauge
// scaled to one height, or the whole row scaled to one width (the gaps stay as given and
// the gauges share one scale); centred vertically, `gap` pixels between and around them.
//
// arrange_side_by_side is the arithmetic alone, on the gauges' picture sizes; a box's
// height follows its width as the renderer rounds a scaled picture (scaled_height), so a
// gauge drawn at its box is drawn exactly as it would be drawn alone at that width.
// side_by_side_panel loads the modules (not yet started) and places them so, as a Panel
// that PanelPicture (host/draw/panel_picture.h) draws.
// A row larger than kMaxPictureSide is an OversizedPanel (a HostError, so that a caller
// can tell the options' mistake from a module's). Not done here: starting or drawing the gauges.
#ifndef QEL_HOST_PANEL_SIDE_BY_SIDE_H
#define QEL_HOST_PANEL_SIDE_BY_SIDE_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/panel/panel_layout.h"

namespace qel::host {

struct SideBySide {
    int gap = 16;    // pixels between the gauges and around them
    int width = 0;   // > 0: the whole row this wide, the gaps included
    int height = 0;  // > 0: each gauge this high (not with width)
};

struct PictureSize {
    int width = 0, height = 0;
};

struct PanelBox {
    int64_t x = 0, y = 0, width = 0, height = 0;
};

struct Arrangement {
    int64_t width = 0, height = 0;  // the panel
    std::vector<PanelBox> boxes;    // one per picture, left to right
};

// The room left for the gauges by a row `width` wide (width - the gaps); below `count`
// there is no room for one pixel each.
int64_t room_for_gauges(const SideBySide& row, size_t count);

// In 64-bit numbers, so that a panel far over the cap is still measured right.
Arrangement arrange_side_by_side(const std::vector<PictureSize>& pictures, const SideBySide& row);

// "the panel would be W x H pixels; the largest picture is ..."
struct OversizedPanel : HostError {
    using HostError::HostError;
};

// Loads each module (errors name the file) and arranges them.
Panel side_by_side_panel(const std::vector<std::string>& paths, const SideBySide& row, const LoadOptions& options = {});

}  // namespace qel::host

#endif
