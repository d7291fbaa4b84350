#include "kestrel/bindings/dop/ScriptSharedBuffer.h"

#include "kestrel/bindings/jswrapper/SeLog.h"
#include "kestrel/bindings/jswrapper/v8/Object.h"
#include "kestrel/foundation/Log.h"

namespace ks {

namespace {
// The memory is the owner's: the script engine never frees it.
void keepContents(void* /*contents*/, size_t /*byteLength*/, void* /*userData*/) {}
} // namespace

ScriptSharedBuffer::~ScriptSharedBuffer() { destroy(); }

void ScriptSharedBuffer::initialize(void* data, uint32_t size) {
    destroy(); // a second initialize must not leak the first buffer's root
    if (data == nullptr && size > 0) {
        SE_REPORT_LINE("ScriptSharedBuffer: no memory behind %u bytes", size);
        return;
    }
    _jsArrayBuffer = se::Object::createExternalArrayBufferObject(data, size, keepContents);
    if (_jsArrayBuffer) _jsArrayBuffer->root();
}

void ScriptSharedBuffer::destroy() {
    if (_jsArrayBuffer == nullptr) return;
    // Scripts may keep the buffer after the owner frees the memory behind it: cut it off first
    // so that they read length 0 instead of freed bytes.
    _jsArrayBuffer->detachArrayBuffer();
    _jsArrayBuffer->unroot();
    _jsArrayBuffer->decRef();
    _jsArrayBuffer = nullptr;
}

} // namespace ks
