/*
 * Ties native typed arrays to script ones and moves elements between them with conversion. An
 * array is attached either by making a new script view over a buffer or by reading the properties
 * of an existing one; both paths check the range before the view can be used. An attached holder
 * owns one reference and one root on the script object, which drop gives back. The free functions
 * at the end visit the TypedArray variant to find the element type, check the index against
 * length(), then load or store through memcpy.
 */
#include "kestrel/core/data/TypedArray.h"

#include "kestrel/bindings/jswrapper/Value.h"
#include "kestrel/bindings/jswrapper/v8/Object.h"
#include "kestrel/foundation/Log.h"

#include <cstring>
#include <utility>

namespace ks {

namespace {

// Picks the script element kind for T, so that both sides agree on the element size. A new element
// type needs a branch here, an instantiation below and an extern declaration in the header.
template <typename T>
constexpr se::Object::TypedArrayType scriptKind() {
    using K = se::Object::TypedArrayType;
    if constexpr (std::is_same_v<T, int8_t>) return K::INT8;
    if constexpr (std::is_same_v<T, int16_t>) return K::INT16;
    if constexpr (std::is_same_v<T, int32_t>) return K::INT32;
    if constexpr (std::is_same_v<T, uint8_t>) return K::UINT8;
    if constexpr (std::is_same_v<T, uint16_t>) return K::UINT16;
    if constexpr (std::is_same_v<T, uint32_t>) return K::UINT32;
    if constexpr (std::is_same_v<T, float>) return K::FLOAT32;
    if constexpr (std::is_same_v<T, double>) return K::FLOAT64;
}

} // namespace

template <typename T>
TypedArrayTemp<T>::TypedArrayTemp(uint32_t length) {
    // Computed in 64 bits: 536870912 doubles need 4294967296 bytes, one more than UINT32_MAX, and
    // are refused, while 536870911 still fit.
    const uint64_t byteLength = static_cast<uint64_t>(length) * sizeof(T);
    if (byteLength > UINT32_MAX) {
        KS_LOG_ERROR("TypedArray: %u elements of %zu bytes do not fit 4 GiB", length, sizeof(T));
        return;
    }
    // Holds the new buffer until the view made from it has taken its own reference.
    IntrusivePtr<ArrayBuffer> buffer = new ArrayBuffer(static_cast<uint32_t>(byteLength));
    if (buffer->getJSArrayBuffer() == nullptr) return; // logged by the buffer
    *this = TypedArrayTemp(buffer.get(), 0, static_cast<uint32_t>(byteLength));
}

// The early returns leave the members at their defaults, which is the empty array; nothing is
// stored until the script view exists.
template <typename T>
TypedArrayTemp<T>::TypedArrayTemp(ArrayBuffer* buffer, uint32_t byteOffset, uint32_t byteLength) {
    if (buffer == nullptr || buffer->getJSArrayBuffer() == nullptr) return;
    if (static_cast<uint64_t>(byteOffset) + byteLength > buffer->byteLength()) {
        KS_LOG_ERROR("TypedArray: view (offset %u, length %u) does not fit its buffer of %u bytes",
                     byteOffset, byteLength, buffer->byteLength());
        return;
    }
    se::Object* view = se::Object::createTypedArrayWithBuffer(
        scriptKind<T>(), buffer->getJSArrayBuffer(), byteOffset, byteLength);
    if (view == nullptr) return; // the script engine logged why
    view->root();                // the factory's reference becomes this holder's
    _jsTypedArray = view;
    _buffer = buffer;
    // A byteLength of 10 with 4-byte elements is stored as 8, which makes length() 2.
    _byteOffset = byteOffset;
    // Whole elements only, as the script view sees them.
    _byteLength = byteLength / static_cast<uint32_t>(sizeof(T)) * static_cast<uint32_t>(sizeof(T));
    _bufferLength = buffer->byteLength();
}

// Both holders share the same bytes, so a write through one is seen through the other. The extra
// reference and root are balanced by this holder's own drop.
template <typename T>
TypedArrayTemp<T>::TypedArrayTemp(const TypedArrayTemp& other)
    : _buffer(other._buffer),
      _byteOffset(other._byteOffset),
      _byteLength(other._byteLength),
      _bufferLength(other._bufferLength),
      _jsTypedArray(other._jsTypedArray) {
    if (_jsTypedArray) {
        _jsTypedArray->incRef();
        _jsTypedArray->root();
    }
}

// The reference and root change hands without touching the counts. The source is left empty, so
// its destructor releases nothing.
template <typename T>
TypedArrayTemp<T>::TypedArrayTemp(TypedArrayTemp&& other) noexcept
    : _buffer(std::move(other._buffer)),
      _byteOffset(std::exchange(other._byteOffset, 0)),
      _byteLength(std::exchange(other._byteLength, 0)),
      _bufferLength(std::exchange(other._bufferLength, 0)),
      _jsTypedArray(std::exchange(other._jsTypedArray, nullptr)) {}

template <typename T>
TypedArrayTemp<T>& TypedArrayTemp<T>::operator=(const TypedArrayTemp& other) {
    // On self-assignment drop() would clear the very fields that are copied afterwards.
    if (this == &other) return *this;
    // Counted before drop(), so a script array that both sides already share goes up before it
    // goes down.
    if (other._jsTypedArray) {
        other._jsTypedArray->incRef();
        other._jsTypedArray->root();
    }
    drop();
    _buffer = other._buffer;
    _byteOffset = other._byteOffset;
    _byteLength = other._byteLength;
    _bufferLength = other._bufferLength;
    _jsTypedArray = other._jsTypedArray;
    return *this;
}

template <typename T>
TypedArrayTemp<T>& TypedArrayTemp<T>::operator=(TypedArrayTemp&& other) noexcept {
    // Moving onto itself must keep the array, which drop() would release.
    if (this == &other) return *this;
    drop();
    _buffer = std::move(other._buffer);
    _byteOffset = std::exchange(other._byteOffset, 0);
    _byteLength = std::exchange(other._byteLength, 0);
    _bufferLength = std::exchange(other._bufferLength, 0);
    _jsTypedArray = std::exchange(other._jsTypedArray, nullptr);
    return *this;
}

template <typename T>
TypedArrayTemp<T>::~TypedArrayTemp() {
    drop();
}

// Returns the holder to the empty state and gives back its one reference and one root. Calling it
// again does nothing, as the pointer is already null.
template <typename T>
void TypedArrayTemp<T>::drop() {
    se::Object* old = std::exchange(_jsTypedArray, nullptr);
    _buffer = nullptr;
    _byteOffset = 0;
    _byteLength = 0;
    _bufferLength = 0;
    if (old) {
        old->unroot();
        old->decRef();
    }
}

template <typename T>
void TypedArrayTemp<T>::setScriptTypedArray(se::Object* typedArray) {
    // Taken before the old one is dropped: the two may be the same object.
    if (typedArray) {
        typedArray->incRef();
        typedArray->root();
    }
    drop();
    if (typedArray == nullptr) return;
    // Stored before the checks, so that drop() on the failure path also gives back the reference
    // and root taken above.
    _jsTypedArray = typedArray;

    se::Value bufferValue;
    se::Value offsetValue;
    se::Value lengthValue;
    typedArray->getProperty("buffer", &bufferValue);
    typedArray->getProperty("byteOffset", &offsetValue);
    typedArray->getProperty("byteLength", &lengthValue);

    // A fresh handle for each attachment: two arrays over one script buffer have different
    // ArrayBuffer objects but the same bytes.
    IntrusivePtr<ArrayBuffer> buffer = new ArrayBuffer();
    buffer->setJSArrayBuffer(bufferValue.toObject());

    // These are plain properties a script can redefine: the view must lie inside its buffer.
    const double offset = offsetValue.isNumber() ? offsetValue.toDouble() : -1.0;
    // A property that is not a number becomes -1, which the range test below refuses.
    const double length = lengthValue.isNumber() ? lengthValue.toDouble() : -1.0;
    const double room = buffer->byteLength();
    // Written as a negated >= so that NaN is refused too, since its comparisons are false. The sum
    // is made in doubles and cannot wrap: offset 8 and length 12 in a 16-byte buffer give 20 and
    // are refused.
    if (buffer->getJSArrayBuffer() == nullptr || !(offset >= 0.0 && length >= 0.0) ||
        offset + length > room) {
        KS_LOG_ERROR("TypedArray: view (offset %s, length %s) does not fit its buffer of %u bytes",
                     offsetValue.toStringOfAnyType().c_str(),
                     lengthValue.toStringOfAnyType().c_str(), buffer->byteLength());
        drop();
        return;
    }
    _buffer = std::move(buffer);
    // Both values now lie between 0 and the 32-bit buffer length, so the casts are in range; a
    // fraction would be cut off.
    _byteOffset = static_cast<uint32_t>(offset);
    _byteLength = static_cast<uint32_t>(length);
    _bufferLength = _buffer->byteLength();
}

// The member bodies are in this file and the header declares these types extern, so other files
// link against the instantiations made here.
template class TypedArrayTemp<int8_t>;
template class TypedArrayTemp<int16_t>;
template class TypedArrayTemp<int32_t>;
template class TypedArrayTemp<uint8_t>;
template class TypedArrayTemp<uint16_t>;
template class TypedArrayTemp<uint32_t>;
template class TypedArrayTemp<float>;
template class TypedArrayTemp<double>;

namespace {

// Copies the bytes out because the element's address need not be aligned for T. The index is not
// checked here; callers compare it with length() first.
template <typename T>
T loadElement(const TypedArrayTemp<T>& arr, uint32_t idx) {
    T value;
    std::memcpy(&value, arr.data() + static_cast<size_t>(idx) * sizeof(T), sizeof(T));
    return value;
}

// The array can be const because only the shared buffer bytes change, not the holder. The index
// must have been checked, as for loadElement.
template <typename T>
void storeElement(const TypedArrayTemp<T>& arr, uint32_t idx, T value) {
    std::memcpy(arr.data() + static_cast<size_t>(idx) * sizeof(T), &value, sizeof(T));
}

} // namespace

uint32_t getTypedArrayLength(const TypedArray& arr) {
    return std::visit(
        [](const auto& a) -> uint32_t {
            if constexpr (std::is_same_v<std::decay_t<decltype(a)>, std::monostate>) {
                return 0;
            } else {
                return a.length();
            }
        },
        arr);
}

// Depends on the element type alone: a detached Float64Array still gives 8.
uint32_t getTypedArrayBytesPerElement(const TypedArray& arr) {
    return std::visit(
        [](const auto& a) -> uint32_t {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, std::monostate>) {
                return 0;
            } else {
                return static_cast<uint32_t>(sizeof(typename A::value_type));
            }
        },
        arr);
}

template <typename T>
T readTypedArrayElement(const TypedArray& arr, uint32_t idx) {
    return std::visit(
        [idx](const auto& a) -> T {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, std::monostate>) {
                return T{};
            } else {
                // A detached array has length 0, so each index is refused here and its null data()
                // is not read.
                if (idx >= a.length()) {
                    KS_LOG_ERROR("TypedArray: element %u read outside the view (%u elements)", idx,
                                 a.length());
                    return T{};
                }
                // Example: a float element 300.7 read as uint8_t truncates to 300 and keeps the
                // low byte, 44; an int8_t element -1 read as uint32_t gives 4294967295.
                return convertTypedArrayElement<T>(loadElement(a, idx));
            }
        },
        arr);
}

// The template body is visible only in this file, so the result types that callers may ask for are
// listed here.
template int8_t readTypedArrayElement<int8_t>(const TypedArray&, uint32_t);
template int16_t readTypedArrayElement<int16_t>(const TypedArray&, uint32_t);
template int32_t readTypedArrayElement<int32_t>(const TypedArray&, uint32_t);
template uint8_t readTypedArrayElement<uint8_t>(const TypedArray&, uint32_t);
template uint16_t readTypedArrayElement<uint16_t>(const TypedArray&, uint32_t);
template uint32_t readTypedArrayElement<uint32_t>(const TypedArray&, uint32_t);
template float readTypedArrayElement<float>(const TypedArray&, uint32_t);
template double readTypedArrayElement<double>(const TypedArray&, uint32_t);

// Visits array and value together, so the conversion is chosen for each pair of element type and
// value type.
void writeTypedArrayElement(TypedArray& arr, uint32_t idx, const TypedArrayElementValue& value) {
    std::visit(
        [idx](const auto& a, const auto& v) {
            using A = std::decay_t<decltype(a)>;
            using V = std::decay_t<decltype(v)>;
            if constexpr (!std::is_same_v<A, std::monostate> &&
                          !std::is_same_v<V, std::monostate>) {
                if (idx >= a.length()) {
                    KS_LOG_ERROR("TypedArray: element %u written outside the view (%u elements)",
                                 idx, a.length());
                    return;
                }
                // Example: the int32_t value 70000 stored in a Uint16Array becomes 4464, while the
                // double 3e9 stored in an Int32Array saturates to 2147483647.
                storeElement(a, idx, convertTypedArrayElement<typename A::value_type>(v));
            }
        },
        arr, value);
}

void copyTypedArray(TypedArray& dst, uint32_t dstIndex, const TypedArray& src) {
    std::visit(
        [dstIndex](const auto& d, const auto& s) {
            using D = std::decay_t<decltype(d)>;
            using S = std::decay_t<decltype(s)>;
            if constexpr (!std::is_same_v<D, std::monostate> &&
                          !std::is_same_v<S, std::monostate>) {
                const uint32_t count = s.length();
                // Counted in elements of each view, not bytes, and added in 64 bits: 6 elements at
                // index 4 of an 8-element destination would end at 10, so none is copied.
                if (static_cast<uint64_t>(dstIndex) + count > d.length()) {
                    KS_LOG_ERROR(
                        "TypedArray: %u elements copied at element %u do not fit the "
                        "destination (%u elements)",
                        count, dstIndex, d.length());
                    return;
                }
                // An empty source may be detached, with a null data() that memmove must not be
                // given even for zero bytes.
                if (count == 0) return;
                using DT = typename D::value_type;
                using ST = typename S::value_type;
                if constexpr (std::is_same_v<DT, ST>) {
                    // One block; the two views may share a buffer.
                    std::memmove(d.data() + static_cast<size_t>(dstIndex) * sizeof(DT), s.data(),
                                 static_cast<size_t>(count) * sizeof(DT));
                } else {
                    // Element types differ, so each element is converted on its own: 2.9 from a
                    // Float32Array is stored as 2 in an Int32Array.
                    for (uint32_t i = 0; i < count; ++i) {
                        storeElement(d, dstIndex + i,
                                     convertTypedArrayElement<DT>(loadElement(s, i)));
                    }
                }
            }
        },
        dst, src);
}

} // namespace ks
