// calibration_bytes.h - where a needle's calibration rows are stored in its module's file,
// and a copy of the file with some rows' points replaced.
//
// A row's place comes from the record reader (the needle's `curve` address, one NONLINEARITY
// a row) through the image's section table, never from a fixed offset. A row the file does
// not hold in its own bytes (in a section's zero fill past its raw data) has no place there:
// FormatError, since no copy of the file could carry a new point for it.
// Nothing else of the file changes: the copy is the file's bytes with eight bytes a row
// rewritten (x, then y, each a little-endian 32-bit integer).
#ifndef QEL_HOST_RECORDS_CALIBRATION_BYTES_H
#define QEL_HOST_RECORDS_CALIBRATION_BYTES_H

#include <cstdint>
#include <vector>

#include "frame/gauge_abi.h"
#include "host/format/pe_image.h"
#include "host/records/gauge_records.h"

namespace qel::host {

// File offset of the `point` of row `row` (stored order, from 0) of `needle`.
uint64_t row_point_offset(const PeImage& image, const ElementNode& needle, size_t row);

struct RowPoint {
    const ElementNode* needle = nullptr;
    size_t row = 0;
    PIXPOINT point{};
};

// The file's bytes with each of `points` written over its row's point.
std::vector<uint8_t> with_row_points(const PeImage& image, const std::vector<RowPoint>& points);

}  // namespace qel::host

#endif
