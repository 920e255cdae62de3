/*
 * Copies records out of a buffer holding the file's image laid out from base(), so address minus
 * base() indexes it directly.
 */
#include "host/records/record_source.h"

#include <cstring>

namespace qel::host {

FileRecordSource::FileRecordSource(const PeImage& image)
    : RecordSource(image.image_base, image.size_of_image), memory_(lay_out_image(image, image.image_base)) {}

void FileRecordSource::copy(uint32_t address, void* out, uint64_t length) const {
    std::memcpy(out, memory_.data() + (address - base()), length);
}

}  // namespace qel::host
