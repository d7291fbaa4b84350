/*
 * Formats text printf-style, splits it at delimiters, and converts or filters Unicode text. The
 * two conversion directions are built differently: UTF8ToUTF16 hands the whole job to the utf
 * converter, while UTF16ToUTF8 runs this class's own convertUTF16ToUTF8 in strict mode over a
 * scratch buffer. dropInvalidUTF8 takes a length from getNumBytesForUTF8 and asks
 * isLegalUTF8Sequence before it keeps the bytes. No method keeps state between calls.
 */
#include "kestrel/foundation/StringHelper.h"

#include "kestrel/foundation/UTF.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace ks {

namespace {
constexpr size_t FORMAT_BUFFER_SIZE = 4096;
constexpr size_t FORMAT_LARGE_BUFFER_SIZE = 102400;
} // namespace

// Text that is too long is not an error: vsnprintf then returns the full length it wanted, and the
// cut text is kept. The result is read as a C string, so a zero character written through %c ends
// it early.
std::string StringHelper::format(const char* format, ...) {
    char buffer[FORMAT_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    // One byte short of the buffer: at most 4094 characters and the terminator.
    const int written = vsnprintf(buffer, FORMAT_BUFFER_SIZE - 1, format, args);
    va_end(args);
    // After a failed vsnprintf the buffer cannot be relied on to hold a terminated string, so it
    // is emptied before being read.
    if (written < 0) buffer[0] = '\0';
    return std::string(buffer);
}

// Works like format, but in a heap block taken for each call. The result is copied out before the
// block is freed.
std::string StringHelper::formatLarge(const char* format, ...) {
    char* buffer = static_cast<char*>(malloc(FORMAT_LARGE_BUFFER_SIZE));
    if (buffer == nullptr) return {};
    va_list args;
    va_start(args, format);
    const int written = vsnprintf(buffer, FORMAT_LARGE_BUFFER_SIZE, format, args);
    va_end(args);
    if (written < 0) buffer[0] = '\0';
    std::string result(buffer);
    free(buffer);
    return result;
}

// With delimiters ",;" the text "a,,b;c" gives "a", "b", "c"; with maxSplits 1 it gives "a" and
// "b;c". A delimiter run at the very start uses up one split although it adds no field. Empty
// delimiters match nothing, so the whole text comes back as one field.
std::vector<std::string> StringHelper::split(const std::string& text, const std::string& delimiters,
                                             uint32_t maxSplits) {
    std::vector<std::string> fields;
    if (text.empty()) return fields;
    fields.reserve(maxSplits == 0 ? 16 : size_t(maxSplits) + 1);

    size_t start = 0;
    uint32_t splits = 0;
    while (true) {
        const size_t pos = text.find_first_of(delimiters, start);
        // Also true when both are npos: in "a," the search after the comma finds no further text,
        // start becomes npos, and the loop ends without an empty last field.
        if (pos == start) {
            // An empty field (a delimiter run, or nothing left at all) adds nothing.
            if (pos == std::string::npos) break;
            start = pos + 1;
        } else if (pos == std::string::npos || (maxSplits != 0 && splits == maxSplits)) {
            fields.push_back(text.substr(start));
            break;
        } else {
            fields.push_back(text.substr(start, pos - start));
            start = pos + 1;
        }
        // Jumps over the rest of a delimiter run, so the next field starts on a real character, or
        // at npos when none is left.
        start = text.find_first_not_of(delimiters, start);
        ++splits;
        if (pos == std::string::npos) break;
    }
    return fields;
}

bool StringHelper::UTF8ToUTF16(const std::string& utf8, std::u16string& outUtf16) {
    // One pass: sized for the worst case (a unit per byte), checked while converting, trimmed.
    outUtf16.resize(utf8.size());
    // The converter is given no output size, so the resize above must come first. A sequence never
    // yields more units than it has bytes: three bytes make one unit, four make two.
    const size_t written = utf::convertUTF8ToUTF16(utf8.data(), utf8.size(), outUtf16.data());
    if (written == utf::INVALID_UTF8) {
        // Units converted before the bad byte are dropped too.
        outUtf16.clear();
        return false;
    }
    outUtf16.resize(written);
    return true;
}

bool StringHelper::UTF16ToUTF8(const std::u16string& utf16, std::string& outUtf8) {
    if (utf16.empty()) {
        outUtf8.clear();
        return true;
    }
    // Four bytes per unit always suffice: a single unit needs at most three and a surrogate pair,
    // two units, needs four. The conversion therefore cannot stop for lack of room.
    std::string work(utf16.size() * 4, '\0');
    const char16_t* source = utf16.data();
    auto* targetBegin = reinterpret_cast<unsigned char*>(work.data());
    unsigned char* target = targetBegin;
    const ConversionResult result = convertUTF16ToUTF8(&source, source + utf16.size(), &target,
                                                       targetBegin + work.size(), false);
    if (result != CONVERSION_OK) return false;
    work.resize(size_t(target - targetBegin));
    // Assigned only after full success, which is what keeps the caller's string unchanged on
    // failure.
    outUtf8 = std::move(work);
    return true;
}

// out is not cleared first. text must not view out's own storage, because append may reallocate
// it.
void StringHelper::dropInvalidUTF8(std::string_view text, std::string& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    size_t i = 0;
    while (i < size) {
        const size_t length = size_t(getNumBytesForUTF8(p[i]));
        // A sequence cut by the end of the text is never examined past the end.
        if (length <= size - i && isLegalUTF8Sequence(p + i, p + i + length)) {
            out.append(text.data() + i, length);
            i += length;
        } else {
            // Skips one byte rather than the announced length, so a good character behind a broken
            // lead survives: E2 41 drops E2 and keeps "A".
            ++i;
        }
    }
}

// Both positions move by whole characters. After TARGET_EXHAUSTED the caller can go on from them
// with more room, as nothing of the refused character was written.
StringHelper::ConversionResult StringHelper::convertUTF16ToUTF8(const char16_t** sourceStart,
                                                                const char16_t* sourceEnd,
                                                                unsigned char** targetStart,
                                                                unsigned char* targetEnd,
                                                                bool lenient) {
    const char16_t* source = *sourceStart;
    unsigned char* target = *targetStart;
    ConversionResult result = CONVERSION_OK;
    while (source < sourceEnd) {
        const char16_t* unitStart = source;
        uint32_t ch = *source++;
        if (ch >= 0xD800 && ch <= 0xDBFF) {
            // Reported in lenient mode as well: the matching low surrogate may still follow in a
            // later piece of the source.
            if (source >= sourceEnd) {
                source = unitStart;
                result = SOURCE_EXHAUSTED;
                break;
            }
            const uint32_t next = *source;
            if (next >= 0xDC00 && next <= 0xDFFF) {
                // D83D DE00 becomes (3D << 10) + 200 + 10000 = 1F600 in hex. If next is no low
                // surrogate, lenient mode leaves it unread and encodes ch alone.
                ch = ((ch - 0xD800) << 10) + (next - 0xDC00) + 0x10000;
                ++source;
            } else if (!lenient) {
                source = unitStart;
                result = SOURCE_ILLEGAL;
                break;
            }
        } else if (!lenient && ch >= 0xDC00 && ch <= 0xDFFF) {
            source = unitStart;
            result = SOURCE_ILLEGAL;
            break;
        }

        const size_t bytes = ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4;
        // Checked before any byte is written. Going back to unitStart gives back both units of a
        // pair.
        if (size_t(targetEnd - target) < bytes) {
            source = unitStart;
            result = TARGET_EXHAUSTED;
            break;
        }
        // The lead byte carries the length mark and the top bits, each later byte six more bits:
        // U+20AC becomes E2 82 AC.
        switch (bytes) {
        case 1: target[0] = static_cast<unsigned char>(ch); break;
        case 2:
            target[0] = static_cast<unsigned char>(0xC0 | (ch >> 6));
            target[1] = static_cast<unsigned char>(0x80 | (ch & 0x3F));
            break;
        case 3:
            target[0] = static_cast<unsigned char>(0xE0 | (ch >> 12));
            target[1] = static_cast<unsigned char>(0x80 | ((ch >> 6) & 0x3F));
            target[2] = static_cast<unsigned char>(0x80 | (ch & 0x3F));
            break;
        default:
            target[0] = static_cast<unsigned char>(0xF0 | (ch >> 18));
            target[1] = static_cast<unsigned char>(0x80 | ((ch >> 12) & 0x3F));
            target[2] = static_cast<unsigned char>(0x80 | ((ch >> 6) & 0x3F));
            target[3] = static_cast<unsigned char>(0x80 | (ch & 0x3F));
            break;
        }
        target += bytes;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

// Judges only the first sequence; bytes after it are ignored, but end must leave room for all of
// it.
bool StringHelper::isLegalUTF8Sequence(const unsigned char* start, const unsigned char* end) {
    if (end <= start) return false; // nothing to read
    const int length = getNumBytesForUTF8(*start);
    const int trailing = length - 1;
    if (end - start <= trailing) return false;
    const unsigned char lead = *start;
    // A stray continuation byte (80 to BF) also has length 1 and is refused here.
    if (trailing == 0) return lead < 0x80;
    if (length > 4) return false;
    for (int k = 1; k < length; ++k) {
        if (start[k] < 0x80 || start[k] > 0xBF) return false;
    }
    // C0 and C1 could only encode values below 80, which have a one-byte form.
    if (lead >= 0x80 && lead <= 0xC1) return false;
    if (lead >= 0xF5) return false;
    const unsigned char second = start[1];
    // These leads narrow the second byte: E0 and F0 exclude overlong forms, ED excludes surrogates
    // (ED A0 80 would be U+D800), and F4 excludes values above U+10FFFF.
    switch (lead) {
    case 0xE0: return second >= 0xA0;
    case 0xED: return second < 0xA0;
    case 0xF0: return second >= 0x90;
    case 0xF4: return second < 0x90;
    default: return true;
    }
}

// Looks at the lead byte alone and proves nothing about validity: continuation bytes give 1, and 5
// and 6 are lengths isLegalUTF8Sequence refuses.
int StringHelper::getNumBytesForUTF8(unsigned char leadByte) {
    if (leadByte >= 0xFC) return 6;
    if (leadByte >= 0xF8) return 5;
    if (leadByte >= 0xF0) return 4;
    if (leadByte >= 0xE0) return 3;
    if (leadByte >= 0xC0) return 2;
    return 1;
}

} // namespace ks
