#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Scalar UTF-8 / UTF-16 validation and conversion. Validation is strict: no overlong forms,
// no surrogate code points in UTF-8, nothing above U+10FFFF, no unpaired surrogates in UTF-16.
namespace ks::utf {

bool validateUTF8(const char* input, size_t length);

// Number of UTF-16 units that valid UTF-8 input converts to.
size_t utf16LengthFromUTF8(const char* input, size_t length);

// Converts UTF-8 that validateUTF8 accepted; output needs utf16LengthFromUTF8 units.
// Returns the number of units written.
size_t convertValidUTF8ToUTF16(const char* input, size_t length, char16_t* output);

// Checks and converts in one pass, with the checks of validateUTF8; output needs `length`
// units (never more units than bytes). Returns the units written, or INVALID_UTF8.
inline constexpr size_t INVALID_UTF8 = static_cast<size_t>(-1);
size_t convertUTF8ToUTF16(const char* input, size_t length, char16_t* output);

bool validateUTF16(const char16_t* input, size_t length);

// Appends the UTF-8 form of one code point (at most U+10FFFF).
void appendUTF8(std::string& out, char32_t codePoint);

// Lenient conversions for text typed or read from files, never failing: a malformed UTF-8
// sequence (truncated, overlong, a surrogate, above U+10FFFF) becomes one U+FFFD for the bytes
// read and the next byte starts afresh; an unpaired UTF-16 surrogate becomes U+FFFD.
std::u16string utf8ToUTF16Replacing(std::string_view utf8);
std::string utf16ToUTF8Replacing(std::u16string_view utf16);

} // namespace ks::utf
