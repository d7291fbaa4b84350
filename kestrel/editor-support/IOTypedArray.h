#pragma once

#include "kestrel/bindings/jswrapper/v8/Object.h"
#include "kestrel/editor-support/IOBuffer.h"

namespace ks::middleware {

// An IOBuffer whose memory is a script typed array, so that scripts read what native code wrote
// without a copy. The array stays rooted while held; its memory is the script engine's. Without
// a running script engine the buffer has no memory and every write is flagged. Main thread only.
class IOTypedArray final : public IOBuffer {
public:
    using Kind = se::Object::TypedArrayType;

    // A pooled array comes from the typed-array pool in its size class; any other is made with
    // exactly defaultSize bytes.
    IOTypedArray(Kind kind, std::size_t defaultSize, bool pooled = false);
    ~IOTypedArray() override;

    // A new array in place of a smaller one; the old one goes back the way it came.
    void grow(std::size_t newLength, bool needCopy) override;

    se::Object* scriptArray() const { return _scriptArray; }
    Kind kind() const { return _kind; }
    bool isPooled() const { return _pooled; }

private:
    se::Object* acquire(std::size_t size) const;
    void giveBack();

    Kind _kind;
    se::Object* _scriptArray{nullptr}; // one reference, rooted
    bool _pooled{false};
};

} // namespace ks::middleware
