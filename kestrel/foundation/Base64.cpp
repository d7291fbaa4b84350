#include "kestrel/foundation/Base64.h"

#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace ks {

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Table entries with the high bit set are not alphabet values: the padding character, or a
// character that is skipped.
constexpr uint8_t SKIPPED = 0xFF;
constexpr uint8_t PADDING = 0xFE;
constexpr uint8_t NOT_A_VALUE = 0x80;

constexpr std::array<uint8_t, 256> makeDecodeTable() {
    std::array<uint8_t, 256> table{};
    for (auto& entry : table) entry = SKIPPED;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(ALPHABET[i])] = uint8_t(i);
    table[static_cast<unsigned char>('=')] = PADDING;
    return table;
}

constexpr std::array<uint8_t, 256> DECODE_TABLE = makeDecodeTable();

} // namespace

int base64Decode(const char* in, unsigned int inLength, unsigned char* out,
                 unsigned int* outLength) {
    const auto* text = reinterpret_cast<const unsigned char*>(in);
    unsigned int i = 0;
    unsigned int written = 0;
    uint32_t bits = 0;
    int pending = 0; // alphabet characters in the current group
    bool padded = false;
    while (i < inLength) {
        if (pending == 0) {
            // Whole groups of four alphabet characters, the common case, one step each. A group
            // holding anything else is left to the character loop below.
            const unsigned char* from = text + i;
            const unsigned char* const end = text + inLength;
            unsigned char* to = out + written;
            while (end - from >= 4) {
                const uint32_t a = DECODE_TABLE[from[0]];
                const uint32_t b = DECODE_TABLE[from[1]];
                const uint32_t c = DECODE_TABLE[from[2]];
                const uint32_t d = DECODE_TABLE[from[3]];
                if ((a | b | c | d) & NOT_A_VALUE) break;
                const uint32_t group = a << 18 | b << 12 | c << 6 | d;
                to[0] = static_cast<unsigned char>(group >> 16);
                to[1] = static_cast<unsigned char>(group >> 8);
                to[2] = static_cast<unsigned char>(group);
                to += 3;
                from += 4;
            }
            i = static_cast<unsigned int>(from - text);
            written = static_cast<unsigned int>(to - out);
            if (i == inLength) break;
        }
        const uint8_t value = DECODE_TABLE[text[i++]];
        if (value == PADDING) {
            padded = true;
            break;
        }
        if (value == SKIPPED) continue; // line breaks, blanks and the like
        bits = (bits << 6) | value;
        if (++pending == 4) {
            out[written++] = static_cast<unsigned char>(bits >> 16);
            out[written++] = static_cast<unsigned char>(bits >> 8);
            out[written++] = static_cast<unsigned char>(bits);
            bits = 0;
            pending = 0;
        }
    }

    // Without padding an unfinished last group is dropped silently.
    if (padded) {
        switch (pending) {
        case 1:
            fprintf(stderr, "base64Decode: encoding incomplete: at least 2 bits missing\n");
            *outLength = written;
            return 1;
        case 2: out[written++] = static_cast<unsigned char>(bits >> 4); break;
        case 3:
            out[written++] = static_cast<unsigned char>(bits >> 10);
            out[written++] = static_cast<unsigned char>(bits >> 2);
            break;
        default: break;
        }
    }
    *outLength = written;
    return 0;
}

int base64DecodeAlloc(const char* in, unsigned int inLength, unsigned char** out) {
    *out = nullptr;
    const size_t capacity = size_t(inLength) / 4 * 3 + 1;
    if (capacity > size_t(INT_MAX)) return 0; // the length would not fit the result
    auto* buffer = static_cast<unsigned char*>(malloc(capacity));
    if (buffer == nullptr) return 0;
    unsigned int length = 0;
    if (base64Decode(in, inLength, buffer, &length) != 0) {
        free(buffer);
        return 0;
    }
    *out = buffer;
    return int(length);
}

} // namespace ks
