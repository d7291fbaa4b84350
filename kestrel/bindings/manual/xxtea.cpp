/*
 * Decrypts an encrypted image inside a single heap buffer. Key and data are loaded as
 * little-endian words, the words are decrypted in place, and the last one is then checked as the
 * plain length before the words are turned back into bytes.
 */
#include "kestrel/bindings/manual/xxtea.h"

#include <bit>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t DELTA = 0x9E3779B9U;
constexpr uint32_t KEY_SIZE = 16;

uint32_t fromLittleEndian(uint32_t word) {
    if constexpr (std::endian::native == std::endian::big) return __builtin_bswap32(word);
    return word;
}

// The standard XXTEA decryption of n >= 2 words in place.
void decryptWords(uint32_t* v, uint32_t n, const uint32_t key[4]) {
    // Short inputs get more rounds: n = 2 gives 6 + 26 = 32, while n = 53 or more gives 6.
    uint32_t rounds = 6 + 52 / n;
    // Decryption starts from the final sum of encryption, modulo 2^32, and steps it back by DELTA
    // each round.
    uint32_t sum = rounds * DELTA;
    uint32_t y = v[0];
    uint32_t z = 0;
    while (rounds-- > 0) {
        const uint32_t e = (sum >> 2) & 3;
        // Runs from the top down, because each word is undone with its right neighbour y already
        // restored; for the last word, y is v[0] from before this round's update.
        for (uint32_t p = n - 1; p > 0; --p) {
            z = v[p - 1];
            y = v[p] -= (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^
                        ((sum ^ y) + (key[(p & 3) ^ e] ^ z));
        }
        z = v[n - 1];
        y = v[0] -= (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (key[e] ^ z));
        sum -= DELTA;
    }
}

} // namespace

unsigned char* xxtea_decrypt(const unsigned char* data, uint32_t dataLength,
                             const unsigned char* key, uint32_t keyLength, uint32_t* retLength) {
    if (retLength) *retLength = 0;
    if (retLength == nullptr || (data == nullptr && dataLength > 0)) return nullptr;

    unsigned char keyBytes[KEY_SIZE] = {};
    if (key) std::memcpy(keyBytes, key, keyLength < KEY_SIZE ? keyLength : KEY_SIZE);
    uint32_t keyWords[4];
    for (uint32_t i = 0; i < 4; ++i) {
        std::memcpy(&keyWords[i], keyBytes + 4 * i, 4);
        keyWords[i] = fromLittleEndian(keyWords[i]);
    }

    // 64-bit: a length near 4 GiB must not wrap to a small word count.
    const uint64_t wordCount = (uint64_t(dataLength) + 3) / 4;
    // Up to 4 bytes make at most one word, which leaves no room for data beside the length; 5
    // bytes make two.
    if (wordCount < 2) return nullptr;
    const auto n = static_cast<uint32_t>(wordCount);

    // One buffer serves as the words and as the result: m + 1 <= 4n - 3 always fits.
    auto* words = static_cast<uint32_t*>(std::malloc(size_t(n) * 4));
    if (words == nullptr) return nullptr;
    words[n - 1] = 0; // zero-completes a trailing partial word
    std::memcpy(words, data, dataLength);
    for (uint32_t i = 0; i < n; ++i) words[i] = fromLittleEndian(words[i]);

    decryptWords(words, n, keyWords);

    const uint32_t plainLength = words[n - 1];
    const uint64_t maxLength = uint64_t(n) * 4 - 4;
    const uint64_t minLength = uint64_t(n) * 4 - 7;
    // Padding is at most 3 bytes, so with n = 3 only lengths 5 to 8 pass. A wrong key usually
    // fails here.
    if (plainLength < minLength || plainLength > maxLength) {
        std::free(words);
        return nullptr;
    }
    for (uint32_t i = 0; i < n; ++i) words[i] = fromLittleEndian(words[i]); // back to bytes
    auto* bytes = reinterpret_cast<unsigned char*>(words);
    bytes[plainLength] = 0;
    *retLength = plainLength;
    return bytes;
}
