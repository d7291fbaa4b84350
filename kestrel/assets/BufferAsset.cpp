#include "kestrel/assets/BufferAsset.h"

#include "kestrel/foundation/Log.h"

namespace ks {

BufferAsset::~BufferAsset() = default;

std::any BufferAsset::getNativeAsset() const { return std::any(_buffer); }

void BufferAsset::setNativeAsset(const std::any& obj) {
    // Scripts decide what the holder carries: a wrong kind is refused, not a bad cast.
    const auto* buffer = std::any_cast<ArrayBuffer*>(&obj);
    if (!buffer) {
        KS_LOG_WARNING("BufferAsset::setNativeAsset, unknown type!");
        return;
    }
    _buffer = *buffer;
}

} // namespace ks
