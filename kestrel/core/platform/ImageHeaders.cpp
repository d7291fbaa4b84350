/*
 * Checks container headers and reads their fields straight from the file's bytes, with no state
 * kept between calls. PKM fields are big-endian, CMIP and ASTC fields little-endian, and both are
 * put together byte by byte, so neither the host's byte order nor the pointer's alignment matters.
 * The CMIP functions check the length again on every call, while the ETC and ASTC getters index
 * fixed offsets at once and rely on an earlier isValid on the same bytes.
 */
#include "kestrel/core/platform/ImageHeaders.h"

#include <cstdlib>
#include <cstring>

namespace {

uint16_t readBigEndian16(const unsigned char* p) { return uint16_t((p[0] << 8) | p[1]); }

uint32_t readLittleEndian32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// ASTC stores its sizes in three bytes: 00 04 00 reads as 1024.
uint32_t readLittleEndian24(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
}

// Both PKM versions share the header; only the version text and the accepted data types differ.
bool isValidPkm(const unsigned char* data, uint32_t length, const char* version, bool etc2) {
    // Must come first: the fields below reach up to byte 15.
    if (data == nullptr || length < 16) return false;
    if (std::memcmp(data, "PKM ", 4) != 0 || std::memcmp(data + 4, version, 2) != 0) return false;
    const uint16_t type = readBigEndian16(data + 6);
    if (etc2 ? (type != ks::etc2::FORMAT_RGB && type != ks::etc2::FORMAT_RGBA) : type != 0) {
        return false;
    }
    const uint16_t paddedWidth = readBigEndian16(data + 8);
    const uint16_t paddedHeight = readBigEndian16(data + 10);
    const uint16_t width = readBigEndian16(data + 12);
    const uint16_t height = readBigEndian16(data + 14);
    // Padding may add 0 to 3 pixels a side: width 30 passes with a padded width of 32, but not
    // with 34 or 28. The uint16_t values promote to int, so the subtraction cannot wrap.
    return paddedWidth >= width && paddedWidth - width < 4 && paddedHeight >= height &&
           paddedHeight - height < 4;
}

bool isAstcBlockWidthOrHeight(uint8_t size) {
    return size == 4 || size == 5 || size == 6 || size == 8 || size == 10 || size == 12;
}

} // namespace

namespace ks::cmip {

bool isValid(const unsigned char* data, uint32_t length) {
    return data != nullptr && length >= 4 && std::memcmp(data, "CMIP", 4) == 0;
}

uint32_t getImageCount(const unsigned char* data, uint32_t length) {
    if (!isValid(data, length) || length < HEADER_SIZE) return 0;
    return readLittleEndian32(data + 4);
}

uint32_t getImageSize(const unsigned char* data, uint32_t length, uint32_t index) {
    if (index >= getImageCount(data, length)) return 0;
    // Widened before multiplying: in 32 bits an index of 0x40000000 times 4 would wrap to 0 and
    // read the first entry instead.
    const uint64_t entry = HEADER_SIZE + uint64_t(index) * 4;
    if (entry + 4 > length) return 0;
    return readLittleEndian32(data + entry);
}

// Adds each length to the end of the table and stops at the first image that overruns. Two images
// of 10 and 20 bytes end at 16 + 10 + 20 = 46, so 45 bytes fail; extra bytes after the last image
// are accepted, and so is a count of 0.
bool isLayoutInside(const unsigned char* data, uint32_t length) {
    const uint32_t count = getImageCount(data, length);
    uint64_t end = HEADER_SIZE + uint64_t(count) * 4;
    if (!isValid(data, length) || length < HEADER_SIZE || end > length) return false;
    for (uint32_t i = 0; i < count; ++i) {
        end += readLittleEndian32(data + HEADER_SIZE + uint64_t(i) * 4);
        if (end > length) return false;
    }
    return true;
}

unsigned char* copyImageData(const unsigned char* data, uint32_t length, uint32_t index) {
    const uint32_t count = getImageCount(data, length);
    if (index >= count) return nullptr;
    uint64_t offset = HEADER_SIZE + uint64_t(count) * 4;
    // With the whole table known to be inside the data, the length reads below need no check of
    // their own.
    if (offset > length) return nullptr;
    // The table holds lengths, not offsets, so an image's start is the sum of those before it.
    for (uint32_t i = 0; i < index; ++i) {
        offset += readLittleEndian32(data + HEADER_SIZE + uint64_t(i) * 4);
    }
    const uint32_t size = readLittleEndian32(data + HEADER_SIZE + uint64_t(index) * 4);
    if (offset + size > length) return nullptr;
    // malloc(0) may return null, which callers would take for a failure, so an empty image still
    // gets one byte.
    auto* copy = static_cast<unsigned char*>(malloc(size > 0 ? size : 1));
    if (copy != nullptr && size > 0) std::memcpy(copy, data + offset, size);
    return copy;
}

} // namespace ks::cmip

namespace ks::etc1 {

bool isValid(const unsigned char* data, uint32_t length) {
    return isValidPkm(data, length, "10", false);
}
uint16_t getWidth(const unsigned char* data) { return readBigEndian16(data + 12); }
uint16_t getHeight(const unsigned char* data) { return readBigEndian16(data + 14); }
uint16_t getPaddedWidth(const unsigned char* data) { return readBigEndian16(data + 8); }
uint16_t getPaddedHeight(const unsigned char* data) { return readBigEndian16(data + 10); }

} // namespace ks::etc1

namespace ks::etc2 {

bool isValid(const unsigned char* data, uint32_t length) {
    return isValidPkm(data, length, "20", true);
}
uint16_t getWidth(const unsigned char* data) { return readBigEndian16(data + 12); }
uint16_t getHeight(const unsigned char* data) { return readBigEndian16(data + 14); }
uint16_t getPaddedWidth(const unsigned char* data) { return readBigEndian16(data + 8); }
uint16_t getPaddedHeight(const unsigned char* data) { return readBigEndian16(data + 10); }
uint16_t getFormat(const unsigned char* data) { return readBigEndian16(data + 6); }

} // namespace ks::etc2

namespace ks::astc {

bool isValid(const unsigned char* data, uint32_t length) {
    if (data == nullptr || length < HEADER_SIZE) return false;
    if (readLittleEndian32(data) != 0x5CA1AB13u) return false;
    const uint8_t w = data[4], h = data[5], d = data[6];
    // Block depth picks the rule: 4x4x4 passes as a 3D block and 8x5x1 as a flat one, while 8x8x4
    // fits neither.
    const bool cube = w >= 3 && w <= 6 && h >= 3 && h <= 6 && d >= 3 && d <= 6;
    return cube || (d == 1 && isAstcBlockWidthOrHeight(w) && isAstcBlockWidthOrHeight(h));
}
uint32_t getWidth(const unsigned char* data) { return readLittleEndian24(data + 7); }
uint32_t getHeight(const unsigned char* data) { return readLittleEndian24(data + 10); }
uint8_t getBlockWidth(const unsigned char* data) { return data[4]; }
uint8_t getBlockHeight(const unsigned char* data) { return data[5]; }
uint8_t getBlockDepth(const unsigned char* data) { return data[6]; }

} // namespace ks::astc
