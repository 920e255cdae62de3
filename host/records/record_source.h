// record_source.h - where the gauge records are read from: guest addresses over one image.
//
// The record reader (gauge_records.h) sees a module image as a range of guest addresses,
// base to base + SizeOfImage, and copies records out of it. Two sources stand behind it:
//  - FileRecordSource: the file's image laid out at its preferred base as the loader would
//    lay it out (sections at their RVAs, the rest zero), without running anything;
//  - GuestRecordSource: the module mapped in a Guest, as its routines have left it.
// A source says whether a range lies inside the image; copying outside it is the reader's
// bug, not the module's, so it is checked once here and never reported as a record fault.
#ifndef QEL_HOST_RECORD_SOURCE_H
#define QEL_HOST_RECORD_SOURCE_H

#include <cstdint>
#include <type_traits>
#include <vector>

#include "host/format/pe_image.h"
#include "host/guest/guest.h"
#include "host/guest/image_mapping.h"

namespace qel::host {

class RecordSource {
public:
    RecordSource(uint32_t base, uint32_t size) : base_(base), size_(size) {}
    virtual ~RecordSource() = default;

    uint32_t base() const { return base_; }
    uint32_t size() const { return size_; }
    uint64_t end() const { return uint64_t(base_) + size_; }
    bool contains(uint32_t address, uint64_t length) const {
        return address >= base_ && uint64_t(address) - base_ <= size_ && length <= size_ - (uint64_t(address) - base_);
    }

    // Copies a T from `address` into `out` when it lies inside the image; false otherwise.
    template <class T>
    bool read(uint32_t address, T& out) const {
        static_assert(std::is_trivially_copyable_v<T>);
        if (!contains(address, sizeof(T))) return false;
        copy(address, &out, sizeof(T));
        return true;
    }
    bool read_bytes(uint32_t address, void* out, uint64_t length) const {
        if (!contains(address, length)) return false;
        copy(address, out, length);
        return true;
    }

protected:
    // [address, address + length) lies inside the image.
    virtual void copy(uint32_t address, void* out, uint64_t length) const = 0;

private:
    uint32_t base_, size_;
};

class FileRecordSource final : public RecordSource {
public:
    explicit FileRecordSource(const PeImage& image);

protected:
    void copy(uint32_t address, void* out, uint64_t length) const override;

private:
    std::vector<uint8_t> memory_;
};

class GuestRecordSource final : public RecordSource {
public:
    GuestRecordSource(const Guest& guest, const MappedImage& image) : RecordSource(image.base, image.size), guest_(guest) {}

protected:
    void copy(uint32_t address, void* out, uint64_t length) const override { guest_.read(address, out, length); }

private:
    const Guest& guest_;
};

}  // namespace qel::host

#endif
