/*
 * Keeps a length and a terminated buffer in step, with the buffer owned by one string at a time.
 * Copies get their own block, adopted text is taken as it is, and release is the one place that
 * frees.
 */
#include "kestrel/editor-support/spine/SpineString.h"

#include "kestrel/editor-support/spine/SpineExtension.h"

#include <cstring>

namespace spine {

String::String() = default;

String::String(const char* chars, bool own) {
    if (chars == nullptr) return;
    _length = std::strlen(chars);
    if (own) {
        // Adopted text must come from the extension's allocator, because release hands it back
        // there.
        _buffer = const_cast<char*>(chars);
    } else {
        copyFrom(chars, _length);
    }
}

String::String(const String& other) : SpineObject() {
    if (other._buffer != nullptr) copyFrom(other._buffer, other._length);
}

String::~String() { release(); }

// Overwrites the buffer pointer without freeing it, so callers release first or start from a new
// string.
void String::copyFrom(const char* chars, size_t length) {
    _length = length;
    _buffer = SpineExtension::calloc<char>(length + 1, __FILE__, __LINE__);
    std::memcpy(_buffer, chars, length);
    _buffer[length] = 0;
}

void String::release() {
    if (_buffer != nullptr) SpineExtension::free(_buffer, __FILE__, __LINE__);
    _buffer = nullptr;
    _length = 0;
}

void String::own(const char* chars) {
    // Adopting the current buffer again must stop here, or release would free the text being
    // adopted.
    if (chars == _buffer) return;
    release();
    if (chars == nullptr) return;
    _length = std::strlen(chars);
    _buffer = const_cast<char*>(chars);
}

void String::unown() {
    _buffer = nullptr;
    _length = 0;
}

String& String::operator=(const String& other) {
    // Self-assignment would otherwise free the source before copying it.
    if (this == &other) return *this;
    release();
    if (other._buffer != nullptr) copyFrom(other._buffer, other._length);
    return *this;
}

String& String::operator=(const char* chars) {
    if (chars == _buffer) return *this;
    release();
    if (chars != nullptr) copyFrom(chars, std::strlen(chars));
    return *this;
}

String& String::append(const String& other) {
    if (other._buffer == nullptr) return *this;
    const size_t otherLength = other._length;
    // Appending to itself reads from the reallocated block.
    const bool self = &other == this;
    const char* source = other._buffer;
    // One extra char holds the terminator: appending "ab" to itself asks for 5, copies 2 chars to
    // offset 2 and ends at offset 4.
    char* grown = SpineExtension::realloc(_buffer, _length + otherLength + 1, __FILE__, __LINE__);
    if (self) source = grown;
    std::memcpy(grown + _length, source, otherLength);
    _buffer = grown;
    _length += otherLength;
    _buffer[_length] = 0;
    return *this;
}

String& String::append(const char* chars) {
    if (chars == nullptr) return *this;
    // The temporary copy keeps the text alive if chars points into this string's buffer, which
    // append may move.
    const String other(chars);
    return append(other);
}

bool operator==(const String& a, const String& b) {
    if (a._buffer == b._buffer) return true;
    if (a._length != b._length) return false;
    // A string with no buffer equals only another with none, not one holding an empty text.
    if (a._buffer == nullptr || b._buffer == nullptr) return false;
    return std::memcmp(a._buffer, b._buffer, a._length) == 0;
}

} // namespace spine
