#include "kestrel/foundation/Base64.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const INCOMPLETE = "base64Decode: encoding incomplete: at least 2 bits missing\n";

struct Decoded {
    int status;
    std::string bytes;
};

Decoded decode(const std::string& text) {
    std::string out(text.size() / 4 * 3 + 1, '\0');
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
        {"TWF", ""},             // an unpadded cut group is dropped
        {"TWFuTWE", "Man"},
        {"TW\nFu\r\n TWE=", "ManMa"}, // line breaks and blanks skipped
        {"TWFu=TWFu", "Man"},    // decoding stops at the first padding
        {"+/+/", "\xFB\xFF\xBF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        testing::internal::CaptureStderr();
        const Decoded d = decode(c.text);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(d.status, 0);
        EXPECT_EQ(d.bytes, c.bytes);
    }
}

TEST(Base64, OneCharacterBeforePaddingFails) {
    testing::internal::CaptureStderr();
    const Decoded d = decode("TWFuT===");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), INCOMPLETE);
    EXPECT_EQ(d.status, 1);
    EXPECT_EQ(d.bytes, "Man"); // the bytes emitted before the broken group
}

TEST(Base64, AllocDecodesIntoAFreshBuffer) {
    unsigned char* out = reinterpret_cast<unsigned char*>(1);
    const std::string text = "aGVsbG8gd29ybGQ=";
    const int length = ks::base64DecodeAlloc(text.data(), unsigned(text.size()), &out);
    ASSERT_EQ(length, 11);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::memcmp(out, "hello world", 11), 0);
    free(out);

    testing::internal::CaptureStderr();
    out = reinterpret_cast<unsigned char*>(1);
    EXPECT_EQ(ks::base64DecodeAlloc("QQ==Q=", 6, &out), 1);
    free(out);
    EXPECT_EQ(ks::base64DecodeAlloc("Q=", 2, &out), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), INCOMPLETE);
}
