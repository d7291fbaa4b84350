#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The text model of the text inputs: UTF-16 storage as the system keeps it, and the composed
// character sequences (what a user sees as one character) that edits and cuts must not split.
namespace ui {

// A span of UTF-16 units.
struct TextRange {
    size_t location{0};
    size_t length{0};
    size_t end() const { return location + length; }
    bool operator==(const TextRange&) const = default;
};

// The composed character sequence that holds the unit at `index`: a surrogate pair, a base with
// its combining marks, variation selectors and emoji modifiers, an emoji joined by zero-width
// joiners, a flag (two regional indicators), a Hangul syllable from jamo, or CR LF. An index at
// or past the end gives {size, 0}.
TextRange rangeOfComposedCharacterSequenceAtIndex(std::u16string_view text, size_t index);

// Invalid UTF-8 becomes U+FFFD, so text from outside never fails to convert.
std::u16string utf16FromUTF8(std::string_view utf8);
// An unpaired surrogate becomes U+FFFD.
std::string utf8FromUTF16(std::u16string_view utf16);

} // namespace ui
