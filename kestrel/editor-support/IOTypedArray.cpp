/*
 * Puts script typed arrays behind the IOBuffer write calls: the constructor acquires an array and
 * points _data at its memory, the inherited appends write there, and grow swaps in a larger array.
 * acquire and giveBack form a pair, both choosing between the pool and a directly created, rooted
 * object by the _pooled flag. _data and _capacity must match the array in _scriptArray.
 */
#include "kestrel/editor-support/IOTypedArray.h"

#include "kestrel/bindings/jswrapper/v8/HandleScopeGuard.h"
#include "kestrel/editor-support/TypedArrayPool.h"
#include "kestrel/foundation/Log.h"

#include <cstring>

namespace ks::middleware {

namespace {
std::size_t elementSize(se::Object::TypedArrayType kind) {
    using Kind = se::Object::TypedArrayType;
    switch (kind) {
    case Kind::INT16:
    case Kind::UINT16: return 2;
    case Kind::INT32:
    case Kind::UINT32:
    case Kind::FLOAT32: return 4;
    case Kind::FLOAT64: return 8;
    default: return 1;
    }
}
} // namespace

IOTypedArray::IOTypedArray(Kind kind, std::size_t defaultSize, bool pooled)
    : _kind(kind), _pooled(pooled) {
    se::HandleScopeGuard scope;
    _scriptArray = acquire(defaultSize);
    size_t length = 0;
    if (_scriptArray == nullptr || !_scriptArray->getTypedArrayData(&_data, &length)) {
        KS_LOG_ERROR("IOTypedArray: no script typed array of %zu bytes", defaultSize);
        _data = nullptr;
        length = 0;
    }
    // The length the engine reports, which may be larger than the size asked for.
    _capacity = length;
}

IOTypedArray::~IOTypedArray() {
    giveBack();
    _data = nullptr; // script memory: the base must not free it
}

se::Object* IOTypedArray::acquire(std::size_t size) const {
    if (_pooled) return TypedArrayPool::getInstance()->take(_kind, size);
    // A typed array holds whole elements: round odd growth sizes up rather than fall short.
    const std::size_t element = elementSize(_kind);
    // With 4-byte elements, 10 bytes become (10 + 3) / 4 * 4 = 12.
    const std::size_t bytes = (size + element - 1) / element * element;
    se::Object* object = se::Object::createTypedArray(_kind, nullptr, bytes);
    if (object != nullptr) object->root();
    return object;
}

void IOTypedArray::giveBack() {
    if (_scriptArray == nullptr) return;
    if (_pooled) {
        TypedArrayPool::getInstance()->giveBack(_kind, _capacity, _scriptArray);
    } else {
        _scriptArray->unroot();
        _scriptArray->decRef();
    }
    _scriptArray = nullptr;
}

void IOTypedArray::grow(std::size_t newLength, bool needCopy) {
    if (_capacity >= newLength) return;
    se::HandleScopeGuard scope;
    se::Object* grown = acquire(newLength);
    uint8_t* data = nullptr;
    size_t length = 0;
    if (grown == nullptr || !grown->getTypedArrayData(&data, &length) || length < newLength) {
        KS_LOG_ERROR("IOTypedArray: cannot grow to %zu bytes", newLength);
        if (grown != nullptr) {
            grown->unroot();
            grown->decRef();
        }
        return;
    }
    if (needCopy && _data != nullptr) std::memcpy(data, _data, _capacity);
    // The old array goes back only after its bytes are copied, and before _capacity changes, since
    // giveBack hands the pool the old array's capacity.
    giveBack();
    _scriptArray = grown;
    _data = data;
    _capacity = length;
    _overflow = false;
}

} // namespace ks::middleware
