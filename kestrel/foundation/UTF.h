#pragma once

#include <cstddef>

// Scalar UTF-8 / UTF-16 validation and conversion. Validation is strict: no overlong forms,
// no surrogate code points in UTF-8, nothing above U+10FFFF, no unpaired surrogates in UTF-16.
namespace ks::utf {

bool validateUTF8(const char* input, size_t length);

// Number of UTF-16 units that valid UTF-8 input converts to.
size_t utf16LengthFromUTF8(const char* input, size_t length);

// Converts UTF-8 that validateUTF8 accepted; output needs utf16LengthFromUTF8 units.
// Returns the number of units written.
size_t convertValidUTF8ToUTF16(const char* input, size_t length, char16_t* output);

bool validateUTF16(const char16_t* input, size_t length);

} // namespace ks::utf
