#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ks {

class StringHelper {
public:
    enum ConversionResult : int32_t {
        CONVERSION_OK = 0,
        SOURCE_EXHAUSTED = 1, // a high surrogate ends the source
        TARGET_EXHAUSTED = 2, // the next character does not fit in the target
        SOURCE_ILLEGAL = 3,   // unpaired surrogate in strict mode
    };

    // Cut at 4094 characters.
    static std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // Cut at 102,399 characters; empty when the work buffer cannot be allocated.
    static std::string formatLarge(const char* format, ...) __attribute__((format(printf, 1, 2)));

    // Runs of delimiters count as one and produce no empty fields; maxSplits 0 means no limit,
    // otherwise the last field keeps the rest of the text.
    static std::vector<std::string> split(const std::string& text, const std::string& delimiters,
                                          uint32_t maxSplits = 0);

    // Both fail on invalid input; UTF8ToUTF16 then leaves the output empty, UTF16ToUTF8 leaves
    // it unchanged.
    static bool UTF8ToUTF16(const std::string& utf8, std::u16string& outUtf16);
    static bool UTF16ToUTF8(const std::u16string& utf16, std::string& outUtf8);

    // Appends the legal sequences of text to out, skipping every byte that starts none.
    static void dropInvalidUTF8(std::string_view text, std::string& out);

    // Converts until the source ends or a stop; both positions are left where it stopped.
    // Lenient mode encodes an unpaired surrogate as a three-byte sequence.
    static ConversionResult convertUTF16ToUTF8(const char16_t** sourceStart,
                                               const char16_t* sourceEnd,
                                               unsigned char** targetStart,
                                               unsigned char* targetEnd, bool lenient);

    static bool isLegalUTF8Sequence(const unsigned char* start, const unsigned char* end);
    // 1 + the trailing bytes the lead byte announces (1 to 6).
    static int getNumBytesForUTF8(unsigned char leadByte);
};

} // namespace ks
