#pragma once

#include "kestrel/core/data/ArrayBuffer.h"
#include "kestrel/foundation/IntrusivePtr.h"

#include <cstdint>
#include <variant>
#include <vector>

namespace ks {

// Concatenates byte buffers, with zero padding for alignment, into one new blob.
class BufferAssembler {
public:
    // Pads the blob to a multiple of `align` (0 pads nothing).
    void alignTo(uint32_t align);
    // Retains the buffer; returns its byte offset in the blob. A null buffer adds nothing.
    uint32_t append(ArrayBuffer* buffer);
    // A new buffer of exactly the blob's length, padding bytes 0. A blob past 4 GiB, or no
    // script engine to make the buffer, gives null (with a log line).
    IntrusivePtr<ArrayBuffer> combine() const;

    // The blob's length so far (saturated at 2^32 - 1 once past; combine then refuses).
    uint32_t length() const { return _length > UINT32_MAX ? UINT32_MAX : uint32_t(_length); }
    bool overflowed() const { return _length > UINT32_MAX; }

private:
    using Entry = std::variant<std::monostate, IntrusivePtr<ArrayBuffer>, uint32_t>;
    std::vector<Entry> _entries;
    uint64_t _length{0};
};

} // namespace ks
