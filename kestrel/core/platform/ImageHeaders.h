#pragma once

#include <cstdint>

// Header readers of the container files the image loader recognises. Each takes the first byte
// of the file and the number of bytes that are really there: nothing past `length` is read, and
// a header too short for its fields is invalid (sizes 0, counts 0, copies null). The field
// readers without a length are only for data that isValid accepted.

namespace ks::cmip {
// Magic "CMIP", a little-endian image count, one little-endian length per image, the images.
constexpr uint32_t HEADER_SIZE = 8;

bool isValid(const unsigned char* data, uint32_t length);
uint32_t getImageCount(const unsigned char* data, uint32_t length);
// 0 when index is past the count or the length table is cut off.
uint32_t getImageSize(const unsigned char* data, uint32_t length, uint32_t index);
// A malloc'd copy of image `index` (the caller frees it), or null when the index is past the
// count or the lengths in the table run past the data.
unsigned char* copyImageData(const unsigned char* data, uint32_t length, uint32_t index);
// True when the whole length table and every image it lists lie inside the data.
bool isLayoutInside(const unsigned char* data, uint32_t length);
} // namespace ks::cmip

namespace ks::etc1 {
constexpr uint32_t HEADER_SIZE = 16;

bool isValid(const unsigned char* data, uint32_t length);
uint16_t getWidth(const unsigned char* data);  // image (not padded) width
uint16_t getHeight(const unsigned char* data); // image (not padded) height
uint16_t getPaddedWidth(const unsigned char* data);
uint16_t getPaddedHeight(const unsigned char* data);
} // namespace ks::etc1

namespace ks::etc2 {
constexpr uint32_t HEADER_SIZE = 16;
constexpr uint16_t FORMAT_RGB = 1;
constexpr uint16_t FORMAT_RGBA = 3;

bool isValid(const unsigned char* data, uint32_t length);
uint16_t getWidth(const unsigned char* data);
uint16_t getHeight(const unsigned char* data);
uint16_t getPaddedWidth(const unsigned char* data);
uint16_t getPaddedHeight(const unsigned char* data);
uint16_t getFormat(const unsigned char* data); // the big-endian data type at offset 6
} // namespace ks::etc2

namespace ks::astc {
constexpr uint32_t HEADER_SIZE = 16;
constexpr uint32_t BLOCK_BYTES = 16; // every ASTC block, whatever its footprint

bool isValid(const unsigned char* data, uint32_t length);
uint32_t getWidth(const unsigned char* data);
uint32_t getHeight(const unsigned char* data);
uint8_t getBlockWidth(const unsigned char* data);
uint8_t getBlockHeight(const unsigned char* data);
uint8_t getBlockDepth(const unsigned char* data);
} // namespace ks::astc
