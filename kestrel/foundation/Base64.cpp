#include "kestrel/foundation/Base64.h"

#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace ks {

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int8_t NOT_IN_ALPHABET = -1;

constexpr std::array<int8_t, 256> makeDecodeTable() {
    std::array<int8_t, 256> table{};
    for (auto& entry : table) entry = NOT_IN_ALPHABET;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(ALPHABET[i])] = int8_t(i);
    return table;
}

constexpr std::array<int8_t, 256> DECODE_TABLE = makeDecodeTable();

} // namespace

int base64Decode(const char* in, unsigned int inLength, unsigned char* out,
                 unsigned int* outLength) {
    unsigned int written = 0;
    uint32_t bits = 0;
    int pending = 0; // alphabet characters in the current group
    bool padded = false;
    for (unsigned int i = 0; i < inLength; ++i) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        if (c == '=') {
            padded = true;
            break;
        }
        const int8_t value = DECODE_TABLE[c];
        if (value == NOT_IN_ALPHABET) continue; // line breaks, blanks and the like
        bits = (bits << 6) | uint32_t(value);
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
