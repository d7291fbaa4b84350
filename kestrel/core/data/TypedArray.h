#pragma once

#include "kestrel/core/data/ArrayBuffer.h"
#include "kestrel/foundation/IntrusivePtr.h"

#include <cstdint>
#include <type_traits>
#include <variant>

namespace se {
class Object;
} // namespace se

namespace ks {

// A typed view on a script ArrayBuffer, tied to the script typed array it came from (referenced
// and rooted while held). Element i lies at buffer data + byte offset + i * sizeof(T).
// Main thread only.
template <typename T>
class TypedArrayTemp {
    static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>, "numeric elements only");

public:
    using value_type = T;

    TypedArrayTemp() = default;
    // A new zero-filled script buffer of that many elements and a script typed array over it.
    // Needs the running script engine; without one, or past 4 GiB, the array stays empty.
    explicit TypedArrayTemp(uint32_t length);
    // A new script typed array over [byteOffset, byteOffset + byteLength) of the buffer. A range
    // outside the buffer, or one the script engine refuses (unaligned), leaves the array empty.
    TypedArrayTemp(ArrayBuffer* buffer, uint32_t byteOffset, uint32_t byteLength);
    // A second holder of the same script array: it references and roots it again.
    TypedArrayTemp(const TypedArrayTemp& other);
    TypedArrayTemp(TypedArrayTemp&& other) noexcept;
    TypedArrayTemp& operator=(const TypedArrayTemp& other);
    TypedArrayTemp& operator=(TypedArrayTemp&& other) noexcept;
    ~TypedArrayTemp();

    // Attaches to a script typed array (its "buffer", "byteOffset" and "byteLength"), or detaches
    // with null. A view that does not fit inside its buffer is refused and leaves it detached.
    void setScriptTypedArray(se::Object* typedArray);
    se::Object* getScriptTypedArray() const { return _jsTypedArray; }

    ArrayBuffer* buffer() const { return _buffer.get(); }
    uint32_t byteOffset() const { return _byteOffset; }
    uint32_t byteLength() const { return _byteLength; }
    uint32_t bufferLength() const { return _bufferLength; }
    uint32_t length() const { return _byteLength / static_cast<uint32_t>(sizeof(T)); }
    // The first byte of the view; null when detached.
    uint8_t* data() const { return _buffer ? _buffer->getData() + _byteOffset : nullptr; }

private:
    void take(se::Object* typedArray);
    void drop();

    IntrusivePtr<ArrayBuffer> _buffer;
    uint32_t _byteOffset{0};
    uint32_t _byteLength{0};
    uint32_t _bufferLength{0};
    se::Object* _jsTypedArray{nullptr};
};

using Int8Array = TypedArrayTemp<int8_t>;
using Int16Array = TypedArrayTemp<int16_t>;
using Int32Array = TypedArrayTemp<int32_t>;
using Uint8Array = TypedArrayTemp<uint8_t>;
using Uint16Array = TypedArrayTemp<uint16_t>;
using Uint32Array = TypedArrayTemp<uint32_t>;
using Float32Array = TypedArrayTemp<float>;
using Float64Array = TypedArrayTemp<double>;

extern template class TypedArrayTemp<int8_t>;
extern template class TypedArrayTemp<int16_t>;
extern template class TypedArrayTemp<int32_t>;
extern template class TypedArrayTemp<uint8_t>;
extern template class TypedArrayTemp<uint16_t>;
extern template class TypedArrayTemp<uint32_t>;
extern template class TypedArrayTemp<float>;
extern template class TypedArrayTemp<double>;

using TypedArray = std::variant<std::monostate, Int8Array, Int16Array, Int32Array, Uint8Array,
                                Uint16Array, Uint32Array, Float32Array, Float64Array>;

using TypedArrayElementValue = std::variant<std::monostate, int8_t, int16_t, int32_t, uint8_t,
                                            uint16_t, uint32_t, float, double>;

// Elements of the view (byte length / element size); 0 for none.
uint32_t getTypedArrayLength(const TypedArray& arr);
// 1, 2, 4 or 8; 0 for none.
uint32_t getTypedArrayBytesPerElement(const TypedArray& arr);

// The element converted to T; 0 for none. An index outside the view reads 0 with a log line.
template <typename T>
T readTypedArrayElement(const TypedArray& arr, uint32_t idx);

// Stores the value converted to the array's element type. Nothing happens for none (array or
// value); an index outside the view is refused with a log line.
void writeTypedArrayElement(TypedArray& arr, uint32_t idx, const TypedArrayElementValue& value);

// Stores every element of src into dst from element dstIndex on, converting as needed. A source
// that does not fit the destination from that index is refused whole with a log line.
void copyTypedArray(TypedArray& dst, uint32_t dstIndex, const TypedArray& src);

// Element conversion between the numeric element types: integers are widened with their own
// sign and cut to the destination width; floating values truncate toward zero, saturating to a
// 32-bit integer (or straight to uint32) as the target devices' conversion instructions do, NaN
// giving 0; anything converts to float or double as the nearest value.
template <typename To, typename From>
constexpr To convertTypedArrayElement(From value) {
    if constexpr (std::is_floating_point_v<To>) {
        return static_cast<To>(value);
    } else if constexpr (std::is_floating_point_v<From>) {
        const double v = static_cast<double>(value);
        if (!(v == v)) return 0;
        if constexpr (std::is_same_v<To, uint32_t>) {
            if (v <= 0.0) return 0;
            if (v >= 4294967295.0) return UINT32_MAX;
            return static_cast<uint32_t>(v);
        } else {
            int32_t wide = 0;
            if (v <= -2147483648.0) {
                wide = INT32_MIN;
            } else if (v >= 2147483647.0) {
                wide = INT32_MAX;
            } else {
                wide = static_cast<int32_t>(v);
            }
            return static_cast<To>(wide);
        }
    } else {
        return static_cast<To>(static_cast<int64_t>(value));
    }
}

} // namespace ks
