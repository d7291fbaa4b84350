#include "kestrel/core/data/ArrayBuffer.h"

#include "kestrel/bindings/jswrapper/v8/Object.h"
#include "kestrel/foundation/Log.h"

#include <cstddef>

namespace ks {

ArrayBuffer::ArrayBuffer(uint32_t byteLength) : ArrayBuffer(nullptr, byteLength) {}

ArrayBuffer::ArrayBuffer(const uint8_t* data, uint32_t byteLength) {
    se::RootedObjectHandle buffer(se::Object::createArrayBufferObject(data, byteLength));
    if (!buffer) {
        KS_LOG_ERROR("ArrayBuffer: no script buffer of %u bytes could be made", byteLength);
        return;
    }
    setJSArrayBuffer(buffer.get());
}

ArrayBuffer::~ArrayBuffer() { detach(); }

void ArrayBuffer::setJSArrayBuffer(se::Object* arrayBuffer) {
    // Taken before the old one is dropped: the two may be the same object.
    if (arrayBuffer) {
        arrayBuffer->incRef();
        arrayBuffer->root();
    }
    detach();
    if (arrayBuffer == nullptr) return;

    uint8_t* data = nullptr;
    size_t length = 0;
    if (!arrayBuffer->getArrayBufferData(&data, &length)) {
        KS_LOG_ERROR("ArrayBuffer: the script object is not an ArrayBuffer");
        arrayBuffer->unroot();
        arrayBuffer->decRef();
        return;
    }
    _jsArrayBuffer = arrayBuffer;
    _data = data;
    // Lengths are 32-bit here: a larger buffer is seen only up to what fits.
    _byteLength = length > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(length);
}

void ArrayBuffer::detach() {
    se::Object* old = _jsArrayBuffer;
    _jsArrayBuffer = nullptr;
    _data = nullptr;
    _byteLength = 0;
    if (old) {
        old->unroot();
        old->decRef();
    }
}

} // namespace ks
