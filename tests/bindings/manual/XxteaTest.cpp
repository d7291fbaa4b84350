/*
 * Checks the two steps that turn a packed script back into text: XXTEA decryption and bounded gzip
 * inflation. Input is made by the test support's encryptScript and gzipBytes, then read back by
 * the functions under test. Both hand out a buffer to be released with std::free, and both report
 * refusal as a null buffer with length 0.
 */
#include "kestrel/bindings/manual/detail/ScriptInflate.h"
#include "kestrel/bindings/manual/xxtea.h"
#include "tests/bindings/manual/ManualTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Owns the returned buffer and frees it with std::free. The length starts at an arbitrary nonzero
// number, so a refusal that forgets to write 0 is noticed. text() turns a null buffer into
// "<null>", so a failed decryption shows as a plain mismatch and not as a crash.
struct Decrypted {
    std::unique_ptr<unsigned char, decltype(&std::free)> bytes{nullptr, &std::free};
    uint32_t length{12345};
    std::string text() const {
        return bytes ? std::string(reinterpret_cast<const char*>(bytes.get()), length) : "<null>";
    }
};

Decrypted decrypt(const std::vector<uint8_t>& data, const std::string& key) {
    Decrypted out;
    out.bytes.reset(xxtea_decrypt(data.data(), static_cast<uint32_t>(data.size()),
                                  reinterpret_cast<const unsigned char*>(key.data()),
                                  static_cast<uint32_t>(key.size()), &out.length));
    return out;
}

} // namespace

TEST(Xxtea, DecryptsEveryLengthAndTerminatesTheText) {
    // 1 to 40 bytes: every padding of the last data word and word counts from 2 to 11.
    std::string plain;
    for (int length = 1; length <= 40; ++length) {
        // The text grows by one letter each round, from "b" at length 1, so each length is tried
        // with different content.
        plain.push_back(static_cast<char>('a' + length % 26));
        SCOPED_TRACE(length);
        const Decrypted out =
            decrypt(kstest::encryptScript(plain, "0123456789abcdef"), "0123456789abcdef");
        ASSERT_NE(out.bytes, nullptr);
        EXPECT_EQ(out.text(), plain);
        // The terminator lies just past the reported length and is not counted in it.
        EXPECT_EQ(out.bytes.get()[out.length], 0); // a terminator after the plain bytes
    }
}

TEST(Xxtea, KeysAreZeroCompletedOrCutTo16Bytes) {
    const std::string plain = "var answer = 42;";
    struct Case {
        const char* what;
        std::string writtenWith;
        std::string readWith;
    };
    // Each pair uses two different spellings of one 16-byte key: "abc" is filled up with 13 zero
    // bytes, and the "WXYZ" after the sixteenth byte is ignored.
    const Case cases[] = {
        {"empty key is 16 zero bytes", "", std::string(16, '\0')},
        {"three bytes are zero-completed", "abc", std::string("abc") + std::string(13, '\0')},
        {"twenty bytes act as their first 16", "0123456789abcdefWXYZ", "0123456789abcdef"},
        {"and the other way round", "0123456789abcdef", "0123456789abcdef!!!!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decrypt(kstest::encryptScript(plain, c.writtenWith), c.readWith).text(), plain);
    }
}

TEST(Xxtea, RefusesDataThatIsNoEncryptedScript) {
    const std::vector<uint8_t> good = kstest::encryptScript("console.log('hello');", "key");
    // Cuts exactly one four-byte word, so the rest still consists of whole words and must be
    // refused for its content.
    std::vector<uint8_t> truncated(good.begin(), good.end() - 4);
    std::vector<uint8_t> flipped = good;
    // A single changed bit is enough for refusal. The plain text case below has the same size as
    // the good data, so size alone cannot explain its refusal.
    flipped[2] ^= 0x40;
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        std::string key;
    };
    const Case cases[] = {
        {"empty", {}, "key"},         {"one word", {1, 2, 3, 4}, "key"},
        {"wrong key", good, "other"}, {"truncated", truncated, "key"},
        {"damaged", flipped, "key"},  {"plain text", std::vector<uint8_t>(good.size(), 'x'), "key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Decrypted out = decrypt(c.data, c.key);
        EXPECT_EQ(out.bytes, nullptr);
        EXPECT_EQ(out.length, 0U);
    }
}

TEST(ScriptInflate, InflatesGzipWithinTheBoundOnly) {
    // Exactly as long as the bound passed below, which shows that the bound itself is still
    // allowed.
    const std::string text(1 << 20, 'z'); // 1 MiB that packs into about a kilobyte
    const std::vector<uint8_t> packed = kstest::gzipBytes(text);
    unsigned char* out = nullptr;
    const uint32_t length = ks::bindings::inflateScript(
        packed.data(), static_cast<uint32_t>(packed.size()), &out, 1 << 20);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), length), text);
    std::free(out);

    // One byte over the bound: refused without growing further.
    EXPECT_EQ(ks::bindings::inflateScript(packed.data(), static_cast<uint32_t>(packed.size()), &out,
                                          (1 << 20) - 1),
              0U);
    // The pointer still held the freed buffer's address before this call, so null here proves that
    // a refusal writes it too.
    EXPECT_EQ(out, nullptr);
    // Truncated stream.
    EXPECT_EQ(ks::bindings::inflateScript(packed.data(), static_cast<uint32_t>(packed.size() / 2),
                                          &out, 1 << 20),
              0U);
    EXPECT_EQ(out, nullptr);
}
