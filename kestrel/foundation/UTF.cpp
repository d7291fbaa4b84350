#include "kestrel/foundation/UTF.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace ks::utf {

namespace {

constexpr uint64_t HIGH_BITS = 0x8080808080808080ULL;

inline uint64_t load64(const void* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// True when the 8 bytes at p are all ASCII; the caller guarantees 8 readable bytes.
inline bool eightAscii(const unsigned char* p) { return (load64(p) & HIGH_BITS) == 0; }

// The same for 16 bytes.
inline bool sixteenAscii(const unsigned char* p) {
    return ((load64(p) | load64(p + 8)) & HIGH_BITS) == 0;
}

// Eight ASCII bytes widened to eight UTF-16 units, four per 64-bit word.
inline void widenEightAscii(const unsigned char* p, char16_t* out) {
    if constexpr (std::endian::native == std::endian::little) {
        const uint64_t word = load64(p);
        for (int half = 0; half < 2; ++half) {
            uint64_t units = (word >> (32 * half)) & 0xFFFFFFFFULL;
            units = (units | (units << 16)) & 0x0000FFFF0000FFFFULL;
            units = (units | (units << 8)) & 0x00FF00FF00FF00FFULL;
            std::memcpy(out + 4 * half, &units, sizeof units);
        }
    } else {
        for (int k = 0; k < 8; ++k) out[k] = p[k];
    }
}

// Number of bytes of word whose top bit is set; mask holds only top bits.
inline size_t countHighBits(uint64_t mask) {
    return size_t(((mask >> 7) * 0x0101010101010101ULL) >> 56);
}

inline bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed sequence of two to four bytes at p[i] and its code point, or 0
// when it is not one: a stray continuation byte, an overlong form, a surrogate, a value above
// U+10FFFF or a sequence cut short.
inline size_t readMultiByte(const unsigned char* p, size_t i, size_t length, uint32_t& cp) {
    const unsigned char lead = p[i];
    if (lead < 0xC2) return 0;
    if (lead < 0xE0) {
        if (length - i < 2 || !isContinuation(p[i + 1])) return 0;
        cp = ((lead & 0x1Fu) << 6) | (p[i + 1] & 0x3Fu);
        return 2;
    }
    if (lead < 0xF0) {
        if (length - i < 3) return 0;
        const unsigned char c1 = p[i + 1];
        const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;  // overlong
        const unsigned char high = lead == 0xED ? 0x9F : 0xBF; // surrogates
        if (c1 < low || c1 > high || !isContinuation(p[i + 2])) return 0;
        cp = ((lead & 0x0Fu) << 12) | ((c1 & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu);
        return 3;
    }
    if (lead < 0xF5) {
        if (length - i < 4) return 0;
        const unsigned char c1 = p[i + 1];
        const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;  // overlong
        const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF; // above U+10FFFF
        if (c1 < low || c1 > high || !isContinuation(p[i + 2]) || !isContinuation(p[i + 3]))
            return 0;
        cp = ((lead & 0x07u) << 18) | ((c1 & 0x3Fu) << 12) | ((p[i + 2] & 0x3Fu) << 6) |
             (p[i + 3] & 0x3Fu);
        return 4;
    }
    return 0;
}

// One code point as UTF-16: one unit, or a surrogate pair above U+FFFF.
inline char16_t* writeCodePoint(uint32_t cp, char16_t* out) {
    if (cp < 0x10000) {
        *out++ = char16_t(cp);
        return out;
    }
    const uint32_t v = cp - 0x10000;
    *out++ = char16_t(0xD800 + (v >> 10));
    *out++ = char16_t(0xDC00 + (v & 0x3FF));
    return out;
}

// An ASCII byte at p[i]: widens it, or the eight bytes from it when all are ASCII.
inline void widenAscii(const unsigned char* p, size_t& i, size_t length, char16_t*& out) {
    if (i + 8 <= length && eightAscii(p + i)) {
        widenEightAscii(p + i, out);
        out += 8;
        i += 8;
    } else {
        *out++ = p[i];
        ++i;
    }
}
} // namespace

bool validateUTF8(const char* input, size_t length) {
    const auto* p = reinterpret_cast<const unsigned char*>(input);
    size_t i = 0;
    while (i < length) {
        const unsigned char lead = p[i];
        if (lead < 0x80) {
            // An ASCII byte may start a run: take it by words while it lasts.
            if (i + 16 <= length && sixteenAscii(p + i)) {
                i += 16;
            } else if (i + 8 <= length && eightAscii(p + i)) {
                i += 8;
            } else {
                ++i;
            }
            continue;
        }
        uint32_t cp;
        const size_t n = readMultiByte(p, i, length, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

size_t utf16LengthFromUTF8(const char* input, size_t length) {
    const auto* p = reinterpret_cast<const unsigned char*>(input);
    size_t count = 0;
    size_t i = 0;
    // Every byte but a continuation byte starts one unit; a 4-byte lead adds the second unit of
    // its pair. Eight bytes at a time: shifting a word left by k brings bit 7-k of each byte
    // into that byte's top bit.
    for (; i + 8 <= length; i += 8) {
        const uint64_t word = load64(p + i);
        if ((word & HIGH_BITS) == 0) { // all ASCII: one unit each
            count += 8;
            continue;
        }
        const uint64_t continuation = word & ~(word << 1) & HIGH_BITS;
        const uint64_t fourByteLead = word & (word << 1) & (word << 2) & (word << 3) & HIGH_BITS;
        count += 8 - countHighBits(continuation) + countHighBits(fourByteLead);
    }
    for (; i < length; ++i) {
        count += !isContinuation(p[i]);
        count += p[i] >= 0xF0;
    }
    return count;
}

size_t convertValidUTF8ToUTF16(const char* input, size_t length, char16_t* output) {
    const auto* p = reinterpret_cast<const unsigned char*>(input);
    char16_t* out = output;
    size_t i = 0;
    while (i < length) {
        const unsigned char lead = p[i];
        if (lead < 0x80) {
            widenAscii(p, i, length, out);
        } else if (lead < 0xE0) {
            *out++ = char16_t(((lead & 0x1F) << 6) | (p[i + 1] & 0x3F));
            i += 2;
        } else if (lead < 0xF0) {
            *out++ = char16_t(((lead & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F));
            i += 3;
        } else {
            const uint32_t cp = ((lead & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12) |
                                ((p[i + 2] & 0x3Fu) << 6) | (p[i + 3] & 0x3Fu);
            out = writeCodePoint(cp, out);
            i += 4;
        }
    }
    return size_t(out - output);
}

size_t convertUTF8ToUTF16(const char* input, size_t length, char16_t* output) {
    const auto* p = reinterpret_cast<const unsigned char*>(input);
    char16_t* out = output;
    size_t i = 0;
    while (i < length) {
        const unsigned char lead = p[i];
        if (lead < 0x80) {
            widenAscii(p, i, length, out);
            continue;
        }
        uint32_t cp;
        const size_t n = readMultiByte(p, i, length, cp);
        if (n == 0) return INVALID_UTF8;
        out = writeCodePoint(cp, out);
        i += n;
    }
    return size_t(out - output);
}

bool validateUTF16(const char16_t* input, size_t length) {
    size_t i = 0;
    while (i < length) {
        // Skip blocks without any surrogate quickly: the common case by far. Units below 0x8000
        // (ASCII, Latin, most scripts) are told apart four at a time by their top bits.
        if (i + 8 <= length) {
            if (((load64(input + i) | load64(input + i + 4)) & 0x8000800080008000ULL) == 0) {
                i += 8;
                continue;
            }
            unsigned surrogates = 0;
            for (size_t k = 0; k < 8; ++k) surrogates |= unsigned(input[i + k] - 0xD800u) < 0x800u;
            if (surrogates == 0) {
                i += 8;
                continue;
            }
        }
        const char16_t unit = input[i];
        if (unit < 0xD800 || unit > 0xDFFF) {
            ++i;
            continue;
        }
        if (unit > 0xDBFF) return false; // low surrogate without a high one
        if (i + 1 >= length || input[i + 1] < 0xDC00 || input[i + 1] > 0xDFFF) return false;
        i += 2;
    }
    return true;
}

void appendUTF8(std::string& out, char32_t codePoint) {
    const auto c = static_cast<uint32_t>(codePoint);
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::u16string utf8ToUTF16Replacing(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
    const size_t n = utf8.size();
    size_t i = 0;
    while (i < n) {
        const uint8_t b = s[i];
        char32_t c = 0xFFFD;
        size_t len = 1;
        char32_t min = 0;
        if (b < 0x80) {
            c = b;
        } else if (b >= 0xC2 && b <= 0xDF) {
            len = 2, c = b & 0x1F, min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3, c = b & 0x0F, min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4, c = b & 0x07, min = 0x10000;
        }
        if (len > 1) {
            size_t k = 1;
            for (; k < len && i + k < n && (s[i + k] & 0xC0) == 0x80; ++k) {
                c = (c << 6) | (s[i + k] & 0x3F);
            }
            // Truncated, overlong, surrogate or out-of-range forms: one replacement for the
            // units read, and the next byte starts afresh.
            if (k < len || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
                c = 0xFFFD;
                len = k;
            }
        }
        if (c >= 0x10000) {
            out.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(char16_t(c));
        }
        i += len;
    }
    return out;
}

std::string utf16ToUTF8Replacing(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (size_t i = 0; i < utf16.size();) {
        const char16_t unit = utf16[i];
        char32_t c = unit;
        size_t units = 1;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(utf16[i + 1]) - 0xDC00);
            units = 2;
        }
        if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD; // an unpaired surrogate
        i += units;
        appendUTF8(out, c);
    }
    return out;
}

} // namespace ks::utf
