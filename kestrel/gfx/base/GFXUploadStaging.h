#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace ks::gfx {

// Backend memory that a texture upload is packed into on the recording thread and that the GPU
// copies from, so the bytes cross the CPU once. `owner` keeps the memory out of reuse; a backend
// that copies from it keeps its own reference until the GPU has read it. Empty where the backend
// has no such memory.
struct UploadStaging {
    uint8_t* data{nullptr};
    size_t size{0};
    std::shared_ptr<void> owner;
    // Who handed it out: a backend uses `owner` only for staging of its own.
    const void* issuer{nullptr};

    explicit operator bool() const { return data != nullptr; }
    bool holds(const uint8_t* bytes, size_t length) const {
        return data != nullptr && bytes >= data && length <= size &&
               static_cast<size_t>(bytes - data) <= size - length;
    }
};

} // namespace ks::gfx
