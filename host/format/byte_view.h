// byte_view.h - bounds-checked little-endian reads from a byte buffer.
//
// All offset arithmetic is done in 64 bits, so an offset plus a length taken from a
// malformed file can never wrap. A read outside the buffer throws FormatError naming the
// field and the offset. Records are copied out with memcpy (no aliasing, no alignment).
#ifndef QEL_HOST_BYTE_VIEW_H
#define QEL_HOST_BYTE_VIEW_H

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>

#include "host/base/host_error.h"

namespace qel::host {

class ByteView {
public:
    ByteView() = default;
    explicit ByteView(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    uint64_t size() const { return bytes_.size(); }
    bool contains(uint64_t offset, uint64_t length) const {
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }
    void require(uint64_t offset, uint64_t length, const std::string& what) const {
        if (!contains(offset, length))
            throw FormatError(what + " at offset " + hex32(offset) + " (" + std::to_string(length) +
                              " bytes) runs past the end of the data (" + std::to_string(size()) +
                              " bytes)");
    }
    template <class T>
    T read(uint64_t offset, const std::string& what) const {
        static_assert(std::is_trivially_copyable_v<T>);
        require(offset, sizeof(T), what);
        T value;
        std::memcpy(&value, bytes_.data() + offset, sizeof(T));
        return value;
    }
    std::span<const uint8_t> slice(uint64_t offset, uint64_t length, const std::string& what) const {
        require(offset, length, what);
        return bytes_.subspan(offset, length);
    }
    std::span<const uint8_t> bytes() const { return bytes_; }

private:
    std::span<const uint8_t> bytes_;
};

}  // namespace qel::host

#endif
