// UTF-8 to UTF-16 conversion with validation: our converter against the plain loop that sizes
// the output once for the worst case and then decodes one code point per step, on ASCII text and
// on mixed-script text.
#include "kestrel/foundation/StringHelper.h"

#include "bench/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

namespace {

constexpr size_t TEXT_BYTES = 1 << 20;

std::string makeText(bool mixed) {
    // Game text: mostly ASCII, or ASCII mixed with accented Latin, CJK and emoji.
    const char* const ascii = "The quick brown fox jumps over the lazy dog. 0123456789\n";
    const char* const parts[] = {"Caf\xC3\xA9 ",
                                 "\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xB8\x96\xE7\x95\x8C ",
                                 "\xF0\x9F\x98\x80 ", "level 12 ", "\xC3\xBC\xC3\xB6\xC3\xA4 "};
    std::string text;
    size_t i = 0;
    while (text.size() < TEXT_BYTES) {
        text += mixed ? parts[i++ % 5] : ascii;
    }
    return text;
}

// Sizes the output once (never more units than bytes), then decodes and checks one code point
// per step, writing through a pointer; the size is trimmed at the end.
bool plainUTF8ToUTF16(const std::string& in, std::u16string& out) {
    out.resize(in.size());
    char16_t* to = out.data();
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const size_t n = in.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            *to++ = c;
            ++i;
            continue;
        }
        uint32_t cp;
        size_t length;
        if ((c >> 5) == 0x6) {
            cp = c & 0x1F;
            length = 2;
        } else if ((c >> 4) == 0xE) {
            cp = c & 0x0F;
            length = 3;
        } else if ((c >> 3) == 0x1E) {
            cp = c & 0x07;
            length = 4;
        } else {
            out.clear();
            return false;
        }
        if (length > n - i) {
            out.clear();
            return false;
        }
        for (size_t k = 1; k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) {
                out.clear();
                return false;
            }
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        const bool overlong = (length == 2 && cp < 0x80) || (length == 3 && cp < 0x800) ||
                              (length == 4 && cp < 0x10000);
        if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
            out.clear();
            return false;
        }
        if (cp >= 0x10000) {
            *to++ = char16_t(0xD800 + ((cp - 0x10000) >> 10));
            *to++ = char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            *to++ = char16_t(cp);
        }
        i += length;
    }
    out.resize(size_t(to - out.data()));
    return true;
}

template <bool OURS, bool MIXED>
void BM_UTF8ToUTF16(benchmark::State& state) {
    const std::string text = makeText(MIXED);
    std::u16string out;
    for (auto _ : state) {
        bool ok;
        if constexpr (OURS) {
            ok = ks::StringHelper::UTF8ToUTF16(text, out);
        } else {
            ok = plainUTF8ToUTF16(text, out);
        }
        if (!ok) state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

BENCHMARK_TEMPLATE(BM_UTF8ToUTF16, false, false)->Name("utf8_to_utf16/ascii/baseline");
BENCHMARK_TEMPLATE(BM_UTF8ToUTF16, true, false)->Name("utf8_to_utf16/ascii/ours");
BENCHMARK_TEMPLATE(BM_UTF8ToUTF16, false, true)->Name("utf8_to_utf16/mixed/baseline");
BENCHMARK_TEMPLATE(BM_UTF8ToUTF16, true, true)->Name("utf8_to_utf16/mixed/ours");

} // namespace

int main(int argc, char** argv) { return ks::bench::runWithRatios(argc, argv); }
