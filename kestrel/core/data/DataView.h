#pragma once

#include "kestrel/core/data/ArrayBuffer.h"
#include "kestrel/foundation/IntrusivePtr.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

namespace ks {

// An untyped view on a script ArrayBuffer with typed reads and writes at byte positions, in the
// host's byte order. It references its buffer and so keeps the script buffer alive.
// Accesses outside the view are refused with a log line: reads give 0, writes change nothing.
// Main thread only.
class DataView final {
public:
    using ReaderVariant =
        std::variant<std::monostate, int32_t (DataView::*)(uint32_t) const,
                     uint32_t (DataView::*)(uint32_t) const, int16_t (DataView::*)(uint32_t) const,
                     uint16_t (DataView::*)(uint32_t) const, int8_t (DataView::*)(uint32_t) const,
                     uint8_t (DataView::*)(uint32_t) const>;
    using IntWriter = void (DataView::*)(uint32_t, int32_t);

    DataView() = default;
    explicit DataView(ArrayBuffer* buffer);
    DataView(ArrayBuffer* buffer, uint32_t byteOffset);
    DataView(ArrayBuffer* buffer, uint32_t byteOffset, uint32_t byteLength);

    void setBuffer(ArrayBuffer* buffer);
    ArrayBuffer* getBuffer() const { return _buffer.get(); }
    uint32_t byteOffset() const { return _byteOffset; }
    uint32_t byteEnd() const { return _byteEnd; }

    uint8_t getUint8(uint32_t byteIndex) const { return read<uint8_t>(byteIndex); }
    int8_t getInt8(uint32_t byteIndex) const { return read<int8_t>(byteIndex); }
    uint16_t getUint16(uint32_t byteIndex) const { return read<uint16_t>(byteIndex); }
    int16_t getInt16(uint32_t byteIndex) const { return read<int16_t>(byteIndex); }
    uint32_t getUint32(uint32_t byteIndex) const { return read<uint32_t>(byteIndex); }
    int32_t getInt32(uint32_t byteIndex) const { return read<int32_t>(byteIndex); }
    float getFloat32(uint32_t byteIndex) const { return read<float>(byteIndex); }

    void setUint8(uint32_t byteIndex, int32_t value) {
        write(byteIndex, static_cast<uint8_t>(value));
    }
    void setInt8(uint32_t byteIndex, int32_t value) {
        write(byteIndex, static_cast<int8_t>(value));
    }
    void setUint16(uint32_t byteIndex, int32_t value) {
        write(byteIndex, static_cast<uint16_t>(value));
    }
    void setInt16(uint32_t byteIndex, int32_t value) {
        write(byteIndex, static_cast<int16_t>(value));
    }
    void setUint32(uint32_t byteIndex, int32_t value) {
        write(byteIndex, static_cast<uint32_t>(value));
    }
    void setInt32(uint32_t byteIndex, int32_t value) { write(byteIndex, value); }
    void setFloat32(uint32_t byteIndex, float value) { write(byteIndex, value); }

    // Built once before the engine starts; never changed. The float accessors are not listed.
    static const std::unordered_map<std::string, ReaderVariant>& intReaderMap();
    static const std::unordered_map<std::string, IntWriter>& intWriterMap();
    // An unknown name gives the empty entry (no reader, null writer).
    static ReaderVariant findReader(std::string_view name);
    static IntWriter findWriter(std::string_view name);

    // 0 for the empty entry; otherwise the getter's value widened with its own sign.
    static int32_t readWithReader(const DataView& view, const ReaderVariant& reader,
                                  uint32_t byteIndex);

private:
    // The check is inline so that an access stays a compare and a load or store.
    bool inView(uint32_t byteIndex, uint32_t size) const {
        return static_cast<uint64_t>(_byteOffset) + byteIndex + size <= _byteEnd;
    }
    void reportOutside(const char* what, uint32_t byteIndex, uint32_t size) const;

    template <typename T>
    T read(uint32_t byteIndex) const {
        if (!inView(byteIndex, sizeof(T))) [[unlikely]] {
            reportOutside("read", byteIndex, sizeof(T));
            return T{};
        }
        T value;
        std::memcpy(&value, _data + _byteOffset + byteIndex, sizeof(T));
        return value;
    }
    template <typename T>
    void write(uint32_t byteIndex, T value) {
        if (!inView(byteIndex, sizeof(T))) [[unlikely]] {
            reportOutside("write", byteIndex, sizeof(T));
            return;
        }
        std::memcpy(_data + _byteOffset + byteIndex, &value, sizeof(T));
    }
    void assign(ArrayBuffer* buffer, uint64_t byteOffset, uint64_t byteEnd);

    IntrusivePtr<ArrayBuffer> _buffer;
    uint8_t* _data{nullptr};
    uint32_t _byteOffset{0};
    uint32_t _byteEnd{0};
};

} // namespace ks
