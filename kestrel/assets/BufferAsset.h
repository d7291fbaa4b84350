#pragma once

#include "kestrel/assets/Asset.h"
#include "kestrel/core/data/ArrayBuffer.h"
#include "kestrel/foundation/IntrusivePtr.h"

namespace ks {

// An asset of raw bytes that other assets read: one script-shared buffer. Main thread only.
class BufferAsset final : public Asset {
public:
    BufferAsset() = default;
    ~BufferAsset() override;

    // A holder of an IntrusivePtr<ArrayBuffer>, never empty (it holds null without a buffer).
    std::any getNativeAsset() const override;
    // Takes a holder of a plain ArrayBuffer pointer; anything else is refused with a log line
    // and changes nothing.
    void setNativeAsset(const std::any& obj) override;
    bool validate() const override { return _buffer != nullptr; }

    ArrayBuffer* buffer() const { return _buffer.get(); }
    // What scripts write as "_nativeAsset": the new buffer is taken before the old one goes.
    void setBuffer(ArrayBuffer* buffer) { _buffer = buffer; }

private:
    IntrusivePtr<ArrayBuffer> _buffer;
};

} // namespace ks
