#pragma once

#include "kestrel/foundation/RefCounted.h"

#include <cstdint>

namespace se {
class Object;
} // namespace se

namespace ks {

// A counted native handle on a script ArrayBuffer. The bytes belong to the script buffer; the
// handle keeps them alive by rooting the script object. Making a new buffer needs the running
// script engine; without one the handle stays empty (with a log line). Main thread only.
class ArrayBuffer : public RefCounted {
public:
    ArrayBuffer() = default;
    // A new script buffer of that many zero bytes.
    explicit ArrayBuffer(uint32_t byteLength);
    // A new script buffer holding a copy of the bytes.
    ArrayBuffer(const uint8_t* data, uint32_t byteLength);
    ~ArrayBuffer() override;
    ArrayBuffer(const ArrayBuffer&) = delete;
    ArrayBuffer& operator=(const ArrayBuffer&) = delete;

    // Drops the buffer held so far and takes (references and roots) the given one. Anything that
    // is not a script ArrayBuffer leaves the handle empty.
    void setJSArrayBuffer(se::Object* arrayBuffer);
    se::Object* getJSArrayBuffer() const { return _jsArrayBuffer; }

    uint8_t* getData() const { return _data; }
    uint32_t byteLength() const { return _byteLength; }

private:
    void detach();

    se::Object* _jsArrayBuffer{nullptr};
    uint8_t* _data{nullptr};
    uint32_t _byteLength{0};
};

} // namespace ks
