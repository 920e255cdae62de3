// picture_probe.h - small helpers the painter tests share: painted pictures by file name
// and ink bounding boxes.
#ifndef QEL_TESTS_ART_PICTURE_PROBE_H
#define QEL_TESTS_ART_PICTURE_PROBE_H

#include "art/palette.h"
#include "art/render.h"
#include "paint/pictures.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>

namespace qel::art {

using paint::all_pictures;
using paint::find_picture;

inline std::ostream& operator<<(std::ostream& os, Rgb c) {
    return os << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ")";
}

inline std::ostream& operator<<(std::ostream& os, Box b) {
    return os << "x " << b.x0 << "-" << b.x1 << ", y " << b.y0 << "-" << b.y1;
}

inline bool operator==(Box a, Box b) {
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

// The reduced picture as the bitmap file will hold it; painted once per test program.
inline const IndexedImage& painted(const std::string& file_name) {
    static std::map<std::string, IndexedImage> cache;
    auto found = cache.find(file_name);
    if (found != cache.end()) return found->second;
    const Picture* picture = find_picture(file_name.c_str());
    if (picture == nullptr) throw std::runtime_error("no picture " + file_name);
    return cache.emplace(file_name, paint_indexed(*picture)).first->second;
}

// Inclusive bounds of the pixels within `area` for which `selected` holds; x0 > x1 if none.
inline Box bounds_where(const IndexedImage& image, Box area,
                        const std::function<bool(int x, int y)>& selected) {
    Box found{area.x1 + 1, area.y1 + 1, area.x0 - 1, area.y0 - 1};
    for (int y = area.y0; y <= area.y1; ++y)
        for (int x = area.x0; x <= area.x1; ++x)
            if (selected(x, y)) {
                found.x0 = std::min(found.x0, x);
                found.y0 = std::min(found.y0, y);
                found.x1 = std::max(found.x1, x);
                found.y1 = std::max(found.y1, y);
            }
    return found;
}

inline Box whole(const IndexedImage& image) { return {0, 0, image.width - 1, image.height - 1}; }

}  // namespace qel::art

#endif
