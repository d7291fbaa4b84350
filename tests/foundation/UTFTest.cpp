#include "kestrel/foundation/UTF.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ks::utf {
namespace {

// The one-pass converter must accept exactly what the validator accepts and write what the
// converter of valid text writes. Every sequence of up to four bytes drawn from the boundary
// bytes of each form, alone and behind an ASCII run (which takes the word-at-a-time path).
TEST(UTF, OnePassConversionAgreesWithValidateThenConvert) {
    const std::vector<unsigned char> bytes = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                              0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                              0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
    const std::string prefixes[] = {"", "ascii run"};
    std::vector<std::string> inputs;
    for (unsigned char a : bytes) {
        inputs.push_back({char(a)});
        for (unsigned char b : bytes) {
            inputs.push_back({char(a), char(b)});
            for (unsigned char c : bytes) {
                inputs.push_back({char(a), char(b), char(c)});
                for (unsigned char d : {0x80, 0xBF, 0x41, 0xC0}) {
                    inputs.push_back({char(a), char(b), char(c), char(d)});
                }
            }
        }
    }
    size_t valid = 0;
    for (const std::string& prefix : prefixes) {
        for (const std::string& tail : inputs) {
            const std::string text = prefix + tail + prefix;
            std::u16string expected(text.size(), u'\0');
            std::u16string actual(text.size(), u'\0');
            const bool ok = validateUTF8(text.data(), text.size());
            const size_t written = convertUTF8ToUTF16(text.data(), text.size(), actual.data());
            ASSERT_EQ(written != INVALID_UTF8, ok) << testing::PrintToString(text);
            if (!ok) continue;
            ++valid;
            expected.resize(convertValidUTF8ToUTF16(text.data(), text.size(), expected.data()));
            ASSERT_EQ(written, utf16LengthFromUTF8(text.data(), text.size()));
            actual.resize(written);
            ASSERT_EQ(actual, expected) << testing::PrintToString(text);
        }
    }
    EXPECT_GT(valid, 1000U); // the table reaches every valid form, not only the refusals
}

} // namespace
} // namespace ks::utf
