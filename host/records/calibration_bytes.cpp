#include "host/records/calibration_bytes.h"

#include <cstddef>
#include <string>

namespace qel::host {

uint64_t row_point_offset(const PeImage& image, const ElementNode& needle, size_t row) {
    if (!needle.is_needle() || row >= needle.curve.size())
        throw ModuleError("needle " + hex32(needle.address) + " has no row " + std::to_string(row + 1));
    const uint64_t address = uint64_t(needle.needle.curve.address) + row * sizeof(NONLINEARITY) +
                             offsetof(NONLINEARITY, point);
    if (address < image.image_base || address - image.image_base > UINT32_MAX)
        throw FormatError("needle " + hex32(needle.address) + " row " + std::to_string(row + 1) +
                          ": its point lies outside the image");
    return image.rva_to_offset(uint32_t(address - image.image_base), sizeof(PIXPOINT),
                               "the point of needle " + hex32(needle.address) + " row " + std::to_string(row + 1));
}

std::vector<uint8_t> with_row_points(const PeImage& image, const std::vector<RowPoint>& points) {
    std::vector<uint8_t> bytes(image.bytes().begin(), image.bytes().end());
    for (const RowPoint& p : points) {
        const uint64_t at = row_point_offset(image, *p.needle, p.row);
        for (int k = 0; k < 4; ++k) {
            bytes[at + k] = uint8_t(uint32_t(p.point.x) >> (8 * k));
            bytes[at + 4 + k] = uint8_t(uint32_t(p.point.y) >> (8 * k));
        }
    }
    return bytes;
}

}  // namespace qel::host
