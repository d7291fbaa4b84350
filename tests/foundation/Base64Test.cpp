/*
 * Checks the Base64 decoder in two ways: against fixed examples, and against a slow decoder
 * written here that handles one character at a time. Both decoders yield a Decoded, so status and
 * bytes can be compared directly. The decoder reports a broken group on stderr, so the tests
 * capture that stream and compare its text too.
 */
#include "kestrel/foundation/Base64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const INCOMPLETE = "base64Decode: encoding incomplete: at least 2 bits missing\n";

struct Decoded {
    int status;
    std::string bytes;
};

// Calls the decoder that writes into a caller's buffer and trims the result to the reported
// length.
Decoded decode(const std::string& text) {
    // Three bytes for each whole group, plus one for a cut group closed by a single padding: "QQ="
    // has 3 characters, 3 / 4 * 3 + 1 = 1, and yields 1 byte.
    std::string out(text.size() / 4 * 3 + 1, '\0');
    // A value no test text can produce, so a decoder that leaves the length unset shows up as a
    // wrong size.
    unsigned int length = 12345;
    const int status = ks::base64Decode(text.data(), unsigned(text.size()),
                                        reinterpret_cast<unsigned char*>(out.data()), &length);
    out.resize(length);
    return {status, out};
}

} // namespace

TEST(Base64, DecodesGroupsPaddingAndSkipsForeignCharacters) {
    struct Case {
        const char* text;
        const char* bytes;
    };
    const Case cases[] = {
        {"", ""},
        {"TWFu", "Man"},
        {"TWE=", "Ma"},
        {"TQ==", "M"},
        {"TWF", ""}, // an unpadded cut group is dropped
        {"TWFuTWE", "Man"},
        {"TW\nFu\r\n TWE=", "ManMa"}, // line breaks and blanks skipped
        {"TWFu=TWFu", "Man"},         // decoding stops at the first padding
        {"+/+/", "\xFB\xFF\xBF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        testing::internal::CaptureStderr();
        const Decoded d = decode(c.text);
        // Dropping a cut group or skipping a foreign character must stay silent.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(d.status, 0);
        EXPECT_EQ(d.bytes, c.bytes);
    }
}

TEST(Base64, OneCharacterBeforePaddingFails) {
    testing::internal::CaptureStderr();
    // "TWFu" gives "Man"; the lone T then carries 6 bits, 2 short of a byte.
    const Decoded d = decode("TWFuT===");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), INCOMPLETE);
    EXPECT_EQ(d.status, 1);
    EXPECT_EQ(d.bytes, "Man"); // the bytes emitted before the broken group
}

TEST(Base64, AllocDecodesIntoAFreshBuffer) {
    // Neither null nor a real buffer, so the checks show that the call itself assigned the
    // pointer.
    unsigned char* out = reinterpret_cast<unsigned char*>(1);
    const std::string text = "aGVsbG8gd29ybGQ=";
    const int length = ks::base64DecodeAlloc(text.data(), unsigned(text.size()), &out);
    ASSERT_EQ(length, 11);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::memcmp(out, "hello world", 11), 0);
    // The caller owns the buffer and releases it with free, not delete.
    free(out);

    testing::internal::CaptureStderr();
    out = reinterpret_cast<unsigned char*>(1);
    // Decoding ends at the first padding after one byte, so the stray "Q=" behind it is no error.
    EXPECT_EQ(ks::base64DecodeAlloc("QQ==Q=", 6, &out), 1);
    free(out);
    // A failure gives length 0 and a null pointer, leaving nothing to free.
    EXPECT_EQ(ks::base64DecodeAlloc("Q=", 2, &out), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), INCOMPLETE);
}

namespace {

// The decoding rules one character at a time: the oracle for the grouped decoder.
Decoded decodeByCharacter(const std::string& text, int& failures) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // bits collects 6 bits for each character, and pending counts the characters of the open
    // group, 0 to 3 between rounds.
    uint32_t bits = 0;
    int pending = 0;
    for (const char c : text) {
        if (c == '=') {
            if (pending == 1) {
                ++failures;
                return {1, out};
            }
            // Two characters hold 12 bits, the low 4 unused: "TQ" is 1232, and 1232 >> 4 = 77,
            // 'M'.
            if (pending == 2) out += char(bits >> 4);
            // Three hold 18 bits, the low 2 unused. The conversion to char keeps the low 8 bits of
            // each shift.
            if (pending == 3) out += {char(bits >> 10), char(bits >> 2)};
            return {0, out};
        }
        const size_t value = alphabet.find(c);
        if (value == std::string::npos) continue;
        bits = (bits << 6) | uint32_t(value);
        if (++pending == 4) {
            out += {char(bits >> 16), char(bits >> 8), char(bits)};
            bits = 0;
            pending = 0;
        }
    }
    // Without padding an open group is dropped and is no failure.
    return {0, out};
}

} // namespace

// Every text of up to 5 characters over alphabet, padding, foreign characters and a zero byte,
// then longer texts where foreign characters and padding fall inside and across whole groups.
TEST(Base64, GroupedDecodingMatchesTheCharacterRules) {
    // The explicit length keeps the final zero byte, which would otherwise end the string.
    const std::string pieces("Az+/=\n*\0", 8);
    int expectedFailures = 0;
    testing::internal::CaptureStderr();
    std::string text;
    for (size_t length = 0; length <= 5; ++length) {
        size_t total = 1;
        for (size_t k = 0; k < length; ++k) total *= pieces.size();
        for (size_t n = 0; n < total; ++n) {
            text.clear();
            // Reads n as a base-8 number, lowest digit first, so each n spells a different text:
            // with length 2, n = 10 gives digits 2 and 1, "+z".
            for (size_t k = 0, rest = n; k < length; ++k, rest /= pieces.size()) {
                text += pieces[rest % pieces.size()];
            }
            const Decoded expected = decodeByCharacter(text, expectedFailures);
            const Decoded actual = decode(text);
            ASSERT_EQ(actual.status, expected.status) << testing::PrintToString(text);
            ASSERT_EQ(actual.bytes, expected.bytes) << testing::PrintToString(text);
        }
    }
    // A fixed seed makes each run produce the same texts.
    uint32_t seed = 12345;
    for (int round = 0; round < 20000; ++round) {
        // Takes 4 to 32 characters; the literal has exactly 32, so a larger range would read past
        // its end.
        text.assign("QUJDREVGR0hJSktMTU5PUFFSU1RVVldY", 4 + round % 29);
        for (int k = 0; k < 3; ++k) {
            seed = seed * 1664525u + 1013904223u;
            // The + 1 allows an insertion behind the last character.
            const size_t at = (seed >> 8) % (text.size() + 1);
            text.insert(at, 1, pieces[(seed >> 24) % pieces.size()]);
        }
        const Decoded expected = decodeByCharacter(text, expectedFailures);
        const Decoded actual = decode(text);
        ASSERT_EQ(actual.status, expected.status) << testing::PrintToString(text);
        ASSERT_EQ(actual.bytes, expected.bytes) << testing::PrintToString(text);
    }
    const std::string printed = testing::internal::GetCapturedStderr();
    std::string expectedPrinted;
    // The decoder must print its message once for each failure the oracle counted.
    for (int k = 0; k < expectedFailures; ++k) expectedPrinted += INCOMPLETE;
    // Guards against a run in which the failing path never occurred.
    EXPECT_GT(expectedFailures, 0);
    EXPECT_EQ(printed, expectedPrinted);
}
