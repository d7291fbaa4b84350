#pragma once

#include "kestrel/editor-support/spine/SpineObject.h"

#include <cstddef>

namespace spine {

// Owned text whose buffer comes from the extension; an empty string that never held text has
// no buffer.
class String : public SpineObject {
public:
    String();
    String(const char* chars, bool own = false);
    String(const String& other);
    ~String() override;

    size_t length() const { return _length; }
    bool isEmpty() const { return _length == 0; }
    const char* buffer() const { return _buffer; }

    // Adopts chars as the buffer (freed later through the extension).
    void own(const char* chars);
    // Gives up the buffer without freeing it; the string becomes empty.
    void unown();

    String& operator=(const String& other);
    String& operator=(const char* chars);
    String& append(const String& other);
    String& append(const char* chars);

    friend bool operator==(const String& a, const String& b);
    friend bool operator!=(const String& a, const String& b) { return !(a == b); }

private:
    void copyFrom(const char* chars, size_t length);
    void release();

    size_t _length = 0;
    char* _buffer = nullptr;
};

} // namespace spine
