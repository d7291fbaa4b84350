#pragma once

#include "kestrel/editor-support/IOTypedArray.h"

#include <functional>
#include <memory>

namespace ks::middleware {

// One typed-array buffer that native writers fill and scripts read. When a write makes it grow,
// the script array is replaced and the resize callback tells scripts to fetch the new one.
// Main thread only.
class SharedBufferManager {
public:
    using Kind = se::Object::TypedArrayType;
    static constexpr std::size_t INITIAL_SIZE = 1024000;

    explicit SharedBufferManager(Kind kind);
    virtual ~SharedBufferManager();
    SharedBufferManager(const SharedBufferManager&) = delete;
    SharedBufferManager& operator=(const SharedBufferManager&) = delete;

    // Makes the writer once.
    void init();
    void setResizeCallback(std::function<void()> callback) {
        _resizeCallback = std::move(callback);
    }
    // The script array scripts read now; null without a writer or a script engine.
    se::Object* getSharedBuffer() const { return _writer ? _writer->scriptArray() : nullptr; }

    // What native code writes into; scripts read up to its write position.
    IOTypedArray* writer() const { return _writer.get(); }

private:
    Kind _kind;
    std::unique_ptr<IOTypedArray> _writer;
    std::function<void()> _resizeCallback;
};

} // namespace ks::middleware
