/*
 * Encodes values into a list of byte strings and lays that list out as one file on demand. The add
 * methods build a marker byte plus payload and end in addRaw, which returns the index that
 * containers and build take. build writes the header, the objects, their offset table and the
 * trailer, and leaves the writer unchanged, so the same objects can be built again with another
 * top.
 */
#pragma once

// A small writer of "bplist00" documents, so tests make their binary property-list fixtures
// themselves. Objects are added bottom-up; containers name their children by index.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kstest {

class BinaryPlistWriter {
public:
    uint64_t addInt(int64_t value) {
        // Non-negative values take the smallest of 1, 2 or 4 bytes: 255 gives 10 FF and 256 gives
        // 11 01 00. Negative values fail all three tests and go out as 8 bytes of two's
        // complement.
        if (value >= 0 && value <= 0xFF) return add(0x10, bigEndian(uint64_t(value), 1));
        if (value >= 0 && value <= 0xFFFF) return add(0x11, bigEndian(uint64_t(value), 2));
        if (value >= 0 && value <= 0xFFFFFFFFLL) return add(0x12, bigEndian(uint64_t(value), 4));
        return add(0x13, bigEndian(static_cast<uint64_t>(value), 8));
    }
    uint64_t addBool(bool value) { return add(value ? 0x09 : 0x08, {}); }
    uint64_t addFloat(float value) {
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        return add(0x22, bigEndian(bits, 4));
    }
    uint64_t addDouble(double value) {
        uint64_t bits;
        std::memcpy(&bits, &value, 8);
        return add(0x23, bigEndian(bits, 8));
    }
    uint64_t addDate(double seconds) {
        uint64_t bits;
        std::memcpy(&bits, &seconds, 8);
        return add(0x33, bigEndian(bits, 8));
    }
    uint64_t addAscii(const std::string& text) {
        std::vector<uint8_t> body = countPrefix(0x50, text.size());
        body.insert(body.end(), text.begin(), text.end());
        return addRaw(body);
    }
    uint64_t addUtf16(const std::u16string& text) {
        // The count is in 16-bit units, not bytes or characters, so a surrogate pair counts as
        // two.
        std::vector<uint8_t> body = countPrefix(0x60, text.size());
        for (char16_t unit : text) {
            body.push_back(uint8_t(unit >> 8));
            body.push_back(uint8_t(unit & 0xFF));
        }
        return addRaw(body);
    }
    uint64_t addData(const std::vector<uint8_t>& bytes) {
        std::vector<uint8_t> body = countPrefix(0x40, bytes.size());
        body.insert(body.end(), bytes.begin(), bytes.end());
        return addRaw(body);
    }
    uint64_t addArray(const std::vector<uint64_t>& children) {
        std::vector<uint8_t> body = countPrefix(0xA0, children.size());
        for (uint64_t child : children) appendRef(body, child);
        return addRaw(body);
    }
    uint64_t addDict(const std::vector<uint64_t>& keys, const std::vector<uint64_t>& values) {
        // The count comes from keys alone and all key references precede all value references, so
        // a well-formed dictionary needs values of the same length and in the same order.
        std::vector<uint8_t> body = countPrefix(0xD0, keys.size());
        for (uint64_t key : keys) appendRef(body, key);
        for (uint64_t value : values) appendRef(body, value);
        return addRaw(body);
    }
    // An object whose bytes the test writes itself (for malformed fixtures).
    uint64_t addRaw(const std::vector<uint8_t>& body) {
        _objects.push_back(body);
        return _objects.size() - 1;
    }

    std::vector<uint8_t> build(uint64_t top) const {
        std::vector<uint8_t> out = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
        std::vector<uint64_t> offsets;
        for (const auto& object : _objects) {
            // Offsets count from the start of the file, so the first object is at 8, just after
            // the header.
            offsets.push_back(out.size());
            out.insert(out.end(), object.begin(), object.end());
        }
        const uint64_t tableOffset = out.size();
        for (uint64_t offset : offsets) append(out, bigEndian(offset, OFFSET_SIZE));
        // The trailer is 32 bytes: six zeros, the two field widths, then three 8-byte numbers.
        // Readers find it by its distance from the end, so it must come last.
        std::vector<uint8_t> trailer(6, 0);
        trailer.push_back(OFFSET_SIZE);
        trailer.push_back(REF_SIZE);
        append(trailer, bigEndian(_objects.size(), 8));
        append(trailer, bigEndian(top, 8));
        append(trailer, bigEndian(tableOffset, 8));
        append(out, trailer);
        return out;
    }

    static constexpr uint8_t OFFSET_SIZE = 4;
    // Two bytes per reference leave room for indexes up to 65535.
    static constexpr uint8_t REF_SIZE = 2;

    static std::vector<uint8_t> bigEndian(uint64_t value, size_t size) {
        std::vector<uint8_t> bytes(size);
        // Fills from the last byte backwards and keeps only the low size bytes: 0x0102 in 4 bytes
        // gives 00 00 01 02. The size must not exceed 8, the width of value.
        for (size_t i = 0; i < size; ++i) bytes[size - 1 - i] = uint8_t(value >> (8 * i));
        return bytes;
    }

private:
    static void append(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    static std::vector<uint8_t> countPrefix(uint8_t high, size_t count) {
        // Counts up to 14 fit the marker's low half: three ASCII characters give 53. From 15 on
        // that half is F and an 8-byte integer follows, so 15 gives 5F 13 and then the count.
        if (count < 15) return {uint8_t(high | count)};
        std::vector<uint8_t> prefix = {uint8_t(high | 0x0F), 0x13};
        append(prefix, bigEndian(count, 8));
        return prefix;
    }
    static void appendRef(std::vector<uint8_t>& out, uint64_t ref) {
        append(out, bigEndian(ref, REF_SIZE));
    }
    uint64_t add(uint8_t markerByte, const std::vector<uint8_t>& payload) {
        std::vector<uint8_t> body = {markerByte};
        append(body, payload);
        return addRaw(body);
    }

    std::vector<std::vector<uint8_t>> _objects;
};

} // namespace kstest
