// Base64 decoding of 1 MiB through ks::base64Decode against the plain way to write it: a table
// loop taking four characters per step, with padding handled only at the end.
#include "kestrel/foundation/Base64.h"

#include "bench/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr size_t DECODED_BYTES = 1 << 20;
constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string encode(const std::vector<uint8_t>& bytes) {
    std::string text;
    size_t i = 0;
    // Written as i + 3 <= size because size - 3 would wrap round for inputs under three bytes. The
    // loop leaves 0, 1 or 2 bytes for the branches below.
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t group =
            uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        // Cuts 24 bits into four 6-bit indices, highest first: the bytes of "Man", 0x4D616E, give
        // 19, 22, 5, 46, which is "TWFu".
        for (int shift = 18; shift >= 0; shift -= 6) text += ALPHABET[(group >> shift) & 63];
    }
    if (bytes.size() - i == 1) {
        // Eight bits fill one character and part of a second, the rest being zero: 0x4D gives 19
        // and 16, so "TQ==".
        const uint32_t group = uint32_t(bytes[i]) << 16;
        text += {ALPHABET[group >> 18], ALPHABET[(group >> 12) & 63], '=', '='};
    } else if (bytes.size() - i == 2) {
        const uint32_t group = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8;
        text +=
            {ALPHABET[group >> 18], ALPHABET[(group >> 12) & 63], ALPHABET[(group >> 6) & 63], '='};
    }
    return text;
}

const std::string& text() {
    static const std::string encoded = [] {
        std::vector<uint8_t> bytes(DECODED_BYTES + 1); // one byte over: the text ends in "=="
        // A fixed seed gives the same bytes on every run. The top byte is taken below because the
        // low bits of a generator that wraps at 2^32 repeat after short periods.
        uint32_t state = 1;
        for (uint8_t& b : bytes) {
            state = state * 1664525u + 1013904223u;
            b = uint8_t(state >> 24);
        }
        return encode(bytes);
    }();
    return encoded;
}

// Built at compile time. Valid characters map to 0..63 and everything else, '=' included, to 0xFF,
// so bit 7 alone marks a bad character.
constexpr std::array<uint8_t, 256> TABLE = [] {
    std::array<uint8_t, 256> table{};
    for (auto& entry : table) entry = 0xFF;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(ALPHABET[i])] = uint8_t(i);
    return table;
}();

// The baseline: strict input (no foreign characters), four characters per step, one check per
// group; the last group may be padded.
bool tableDecode(const std::string& in, uint8_t* out, size_t* outLength) {
    // Unsigned, so that bytes from 0x80 up index the table's upper half instead of becoming
    // negative.
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    size_t n = in.size();
    if (n % 4 != 0) return false;
    size_t padding = 0;
    // Empty input passes the check above, so n >= 4 is what keeps these reads inside the text.
    if (n >= 4 && p[n - 1] == '=') padding = p[n - 2] == '=' ? 2 : 1;
    // A padded group stays out of the main loop, where its '=' would look up as 0xFF and be
    // rejected.
    const size_t full = padding ? n - 4 : n;
    size_t w = 0;
    for (size_t i = 0; i < full; i += 4) {
        const uint32_t a = TABLE[p[i]], b = TABLE[p[i + 1]], c = TABLE[p[i + 2]],
                       d = TABLE[p[i + 3]];
        if ((a | b | c | d) & 0x80) return false;
        const uint32_t group = a << 18 | b << 12 | c << 6 | d;
        out[w] = uint8_t(group >> 16);
        out[w + 1] = uint8_t(group >> 8);
        out[w + 2] = uint8_t(group);
        w += 3;
    }
    if (padding) {
        const uint32_t a = TABLE[p[full]], b = TABLE[p[full + 1]];
        // With two '=' there is no third character, so c is 0 and only one byte is written below;
        // with one '=' two bytes are.
        const uint32_t c = padding == 1 ? TABLE[p[full + 2]] : 0;
        if ((a | b | c) & 0x80) return false;
        const uint32_t group = a << 18 | b << 12 | c << 6;
        out[w++] = uint8_t(group >> 16);
        if (padding == 1) out[w++] = uint8_t(group >> 8);
    }
    *outLength = w;
    // Only success sets outLength; a failed call may already have written some groups to out.
    return true;
}

template <bool OURS>
void BM_Decode(benchmark::State& state) {
    const std::string& in = text();
    // The 1048577 bytes encode to 1398104 characters, which makes this 1048579 bytes, enough for
    // every group at its full three.
    std::vector<uint8_t> out(in.size() / 4 * 3 + 1);
    for (auto _ : state) {
        bool ok;
        if constexpr (OURS) {
            unsigned int length = 0;
            ok = ks::base64Decode(in.data(), unsigned(in.size()), out.data(), &length) == 0 &&
                 length == DECODED_BYTES + 1;
        } else {
            size_t length = 0;
            ok = tableDecode(in, out.data(), &length) && length == DECODED_BYTES + 1;
        }
        if (!ok) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Throughput counts the encoded characters read, not the bytes produced.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK_TEMPLATE(BM_Decode, false)->Name("base64_decode_1mib/baseline");
BENCHMARK_TEMPLATE(BM_Decode, true)->Name("base64_decode_1mib/ours");

} // namespace

int main(int argc, char** argv) { return ks::bench::runWithRatios(argc, argv); }
