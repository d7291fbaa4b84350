#pragma once

#include <cstdint>

namespace se {
class Object;
} // namespace se

namespace ks {

// Native memory shown to scripts as an ArrayBuffer, without a copy. The memory stays the
// owner's; the ArrayBuffer is rooted while initialized, and the owner destroys this before the
// memory goes away. Main thread only.
class ScriptSharedBuffer final {
public:
    ScriptSharedBuffer() = default;
    ~ScriptSharedBuffer();
    ScriptSharedBuffer(const ScriptSharedBuffer&) = delete;
    ScriptSharedBuffer& operator=(const ScriptSharedBuffer&) = delete;

    void initialize(void* data, uint32_t size);
    void destroy();

    se::Object* getJSArrayBuffer() const { return _jsArrayBuffer; }

private:
    se::Object* _jsArrayBuffer{nullptr};
};

} // namespace ks
