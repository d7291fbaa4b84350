// libFuzzer target: encrypted script images (".jsc") through xxtea_decrypt and the bounded
// inflate, plus the module rewrite over the same bytes. The input is used twice: decrypted as
// it is (almost always refused), and as a plain payload that this target encrypts with a key
// from the input, so that decryption succeeds and the gzip path is reached too.
#include "kestrel/bindings/manual/detail/ModuleRewrite.h"
#include "kestrel/bindings/manual/detail/ScriptInflate.h"
#include "kestrel/bindings/manual/xxtea.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

constexpr uint32_t DELTA = 0x9E3779B9U;
constexpr uint32_t INFLATE_LIMIT = 16U << 20; // keeps one run's memory small

unsigned char g_sink; // a global, so the reads below are not optimised away

std::vector<uint8_t> encrypt(const uint8_t* plain, size_t length, const uint8_t key[16]) {
    std::vector<uint32_t> v((length + 3) / 4 + 1, 0);
    for (size_t i = 0; i < length; ++i) v[i / 4] |= uint32_t(plain[i]) << (8 * (i % 4));
    v.back() = static_cast<uint32_t>(length);
    uint32_t k[4];
    for (int i = 0; i < 4; ++i) {
        k[i] = uint32_t(key[4 * i]) | uint32_t(key[4 * i + 1]) << 8 |
               uint32_t(key[4 * i + 2]) << 16 | uint32_t(key[4 * i + 3]) << 24;
    }
    const auto n = static_cast<uint32_t>(v.size());
    uint32_t rounds = 6 + 52 / n, sum = 0, z = v[n - 1], y = 0;
    while (rounds-- > 0) {
        sum += DELTA;
        const uint32_t e = (sum >> 2) & 3;
        for (uint32_t p = 0; p < n; ++p) {
            y = v[(p + 1) % n];
            z = v[p] += (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^
                        ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
        }
    }
    std::vector<uint8_t> out(v.size() * 4);
    for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(v[i / 4] >> (8 * (i % 4)));
    return out;
}

void inflateIfGzip(const unsigned char* plain, uint32_t length) {
    if (length < 2 || plain[0] != 0x1f || plain[1] != 0x8b) return;
    unsigned char* inflated = nullptr;
    const uint32_t inflatedLength =
        ks::bindings::inflateScript(plain, length, &inflated, INFLATE_LIMIT);
    if (inflatedLength > 0) g_sink ^= inflated[inflatedLength - 1];
    std::free(inflated);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > UINT32_MAX / 2) return 0;
    const uint32_t keyLength = size > 0 ? data[0] % 21 : 0; // 0 to 20: short, exact, long keys
    const uint8_t* key = size > 0 ? data + 1 : data;
    const uint32_t usableKey = keyLength <= size - (size > 0 ? 1 : 0)
                                   ? keyLength
                                   : static_cast<uint32_t>(size > 0 ? size - 1 : 0);

    uint32_t length = 0;
    unsigned char* plain =
        xxtea_decrypt(data, static_cast<uint32_t>(size), key, usableKey, &length);
    if (plain) {
        g_sink ^= plain[length]; // the terminator must be readable
        inflateIfGzip(plain, length);
    }
    std::free(plain);

    if (size > 0) {
        uint8_t fullKey[16] = {};
        std::memcpy(fullKey, key, usableKey < 16 ? usableKey : 16);
        const std::vector<uint8_t> image = encrypt(data, size, fullKey);
        plain = xxtea_decrypt(image.data(), static_cast<uint32_t>(image.size()), key, usableKey,
                              &length);
        // What was encrypted must come back unchanged.
        if (plain == nullptr || length != size || std::memcmp(plain, data, size) != 0) abort();
        inflateIfGzip(plain, length);
        std::free(plain);
    }

    const std::string rewritten = ks::bindings::rewriteRequireModuleCalls(
        std::string_view(reinterpret_cast<const char*>(data), size));
    if (!rewritten.empty()) g_sink ^= static_cast<unsigned char>(rewritten.back());
    return 0;
}
