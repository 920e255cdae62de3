#include "host/panel/side_by_side.h"

#include <algorithm>
#include <cmath>

#include "host/base/host_error.h"

namespace qel::host {

// There is one gap more than there are gauges: 3 gauges with gap 16 in a row of 740 leave 740 - 64
// = 676. The result can be zero or negative.
int64_t room_for_gauges(const SideBySide& row, size_t count) {
    return int64_t(row.width) - int64_t(row.gap) * int64_t(count + 1);
}

Arrangement arrange_side_by_side(const std::vector<PictureSize>& pictures, const SideBySide& row) {
    Arrangement out;
    for (const PictureSize& p : pictures) {
        int64_t width = p.width;
        if (row.height > 0) width = std::max<int64_t>(1, std::llround(double(row.height) * p.width / p.height));
        out.boxes.push_back({.width = width});
    }
    if (row.width > 0 && !pictures.empty()) {
        // One scale for all; the widths rounded on the running total, so that they add up exactly.
        int64_t natural = 0;
        for (const PictureSize& p : pictures) natural += p.width;
        const double scale = double(room_for_gauges(row, pictures.size())) / double(natural);
        int64_t before = 0, placed = 0;
        for (size_t i = 0; i < pictures.size(); ++i) {
            // Three pictures 100 wide in a room of 200 end at 67, 133 and 200, so their widths are
            // 67, 66 and 67; rounded singly they would add up to 201.
            const int64_t end = std::llround(double(before + pictures[i].width) * scale);
            before += pictures[i].width;
            // A share that rounds to 0 still gets one pixel, and the sum may then exceed the room.
            out.boxes[i].width = std::max<int64_t>(1, end - placed);
            placed = end;
        }
    }
    int64_t tallest = 0, left = row.gap;
    for (size_t i = 0; i < pictures.size(); ++i) {
        PanelBox& box = out.boxes[i];
        // The renderer's own rounding of a picture drawn at this width (a box is at most as
        // wide as kMaxPictureSide or a picture scaled to that height, well within an int).
        box.height = scaled_height(pictures[i].width, pictures[i].height, int(box.width));
        box.x = left;
        left += box.width + row.gap;
        tallest = std::max(tallest, box.height);
    }
    // An odd difference puts the spare pixel below: 5 pixels over give 2 above and 3 below.
    for (PanelBox& box : out.boxes) box.y = row.gap + (tallest - box.height) / 2;
    // By now `left` has passed the last box and the gap after it, which makes it the full width.
    out.width = left;
    out.height = tallest + 2 * int64_t(row.gap);
    return out;
}

Panel side_by_side_panel(const std::vector<std::string>& paths, const SideBySide& row, const LoadOptions& options) {
    Panel panel;
    std::vector<PictureSize> sizes;
    // Every file read before any is laid out in a guest, so that work on the files alone
    // (options.on_read) starts for all of them at once.
    std::vector<PeImage> images;
    for (const std::string& path : paths) images.push_back(in_file(path, [&] { return GaugeModule::read(path, options); }));
    for (size_t k = 0; k < paths.size(); ++k) {
        const std::string& path = paths[k];
        PanelGauge g;
        g.entry.module_path = path;
        in_file(path, [&] {
            g.module = GaugeModule::load(std::move(images[k]), path, options);
            const DecodedBitmap& root = g.module->bitmap(g.module->element_tree().front().header.bitmap_id);
            sizes.push_back({root.width, root.height});
            g.entry.gauge_name = g.module->gauge_name();
        });
        panel.gauges.push_back(std::move(g));
    }
    const Arrangement a = arrange_side_by_side(sizes, row);
    if (a.width > kMaxPictureSide || a.height > kMaxPictureSide)
        throw OversizedPanel("the panel would be " + std::to_string(a.width) + " x " + std::to_string(a.height) +
                             " pixels; the largest picture is " + std::to_string(kMaxPictureSide) + " x " +
                             std::to_string(kMaxPictureSide));
    for (size_t i = 0; i < a.boxes.size(); ++i) {
        PanelGauge& g = panel.gauges[i];
        g.x = int(a.boxes[i].x), g.y = int(a.boxes[i].y);
        g.width = int(a.boxes[i].width), g.height = int(a.boxes[i].height);
    }
    panel.width = int(a.width);
    panel.height = int(a.height);
    return panel;
}

}  // namespace qel::host
