#include "module_copy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "host/check/marks_fit.h"
#include "host/format/resources.h"
#include "host/records/calibration_bytes.h"
#include "run_gauge_host.h"

namespace qel::test {

namespace {
constexpr double kDegrees = M_PI / 180.0;
}

ModuleCopy::ModuleCopy(const std::string& path)
    : bytes(read_file(path)), image(host::PeImage::read_file(path)), records(host::read_module_records(image)) {}

const host::ElementNode& ModuleCopy::needle(size_t which) const { return *host::needles_of(records).at(which); }

void ModuleCopy::move_row(size_t which, size_t row, PIXPOINT to) {
    std::memcpy(bytes.data() + host::row_point_offset(image, needle(which), row), &to, sizeof to);
}

PIXPOINT ModuleCopy::point(size_t which, size_t row) const {
    PIXPOINT q;
    std::memcpy(&q, bytes.data() + host::row_point_offset(image, needle(which), row), sizeof q);
    return q;
}

void ModuleCopy::turn_row(size_t which, size_t row, double degrees) {
    const host::ElementNode& n = needle(which);
    const PIXPOINT p = n.header.position, q = n.curve.at(row).point;
    const double a = degrees * kDegrees, dx = q.x - p.x, dy = q.y - p.y;
    move_row(which, row,
             {int32_t(std::lround(p.x + dx * std::cos(a) - dy * std::sin(a))),
              int32_t(std::lround(p.y + dx * std::sin(a) + dy * std::cos(a)))});
}

void ModuleCopy::paint_over(double centre_x, double centre_y, double degrees, double inner, double outer,
                            double half_width, PIXPOINT face) {
    // The table outlives the entry found in it.
    const host::ResourceTable resources = host::read_resources(image);
    const host::ResourceEntry* entry =
        resources.find(host::RT_BITMAP, records.tree.front().header.bitmap_id, host::LANG_EN_US);
    ASSERT_NE(entry, nullptr);
    const size_t dib = image.rva_to_offset(entry->data_rva, entry->size, "background");
    int32_t width, height;
    std::memcpy(&width, bytes.data() + dib + 4, 4);
    std::memcpy(&height, bytes.data() + dib + 8, 4);
    const size_t row_bytes = (size_t(width) + 3) & ~size_t(3), pixels = dib + 40 + 256 * 4;
    auto index = [&](int x, int y) -> uint8_t& { return bytes[pixels + size_t(height - 1 - y) * row_bytes + x]; };
    const uint8_t face_index = index(face.x, face.y);
    const double ux = std::sin(degrees * kDegrees), uy = -std::cos(degrees * kDegrees);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double dx = x + 0.5 - centre_x, dy = y + 0.5 - centre_y;
            const double along = dx * ux + dy * uy, across = std::fabs(dx * uy - dy * ux);
            if (along >= inner && along <= outer && across <= half_width) index(x, y) = face_index;
        }
}

std::string ModuleCopy::write(const std::string& path) const {
    write_file(path, bytes);
    return path;
}

}  // namespace qel::test
