// Inflate throughput (MB/s of unpacked bytes): ks::ZipUtils against zlib's one-shot uncompress
// into a buffer of the known size, the floor for the same stream.
#include "kestrel/core/platform/ZipUtils.h"

#include "bench/RatioReporter.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Has to fit in 32 bits for the header of kszBytes, and in a signed int32_t for the check in
// BM_InflateKsz.
constexpr size_t PLAIN_SIZE = 4 << 20;

// Texture-like data: smooth runs with sparse noise, so it compresses a few times over.
const Bytes& plainBytes() {
    static const Bytes bytes = [] {
        Bytes b(PLAIN_SIZE);
        uint32_t state = 12345;
        for (size_t i = 0; i < b.size(); ++i) {
            state = state * 1664525u + 1013904223u;
            // Only every eighth byte gets noise, three bits of the state or 0 to 7; the other
            // bytes keep the run smooth.
            const uint32_t noise = i % 8 == 0 ? (state >> 28) & 7 : 0;
            // The base value holds for 64 bytes and starts again at 0 after 200 steps, or 12800
            // bytes. Byte 130 is 130 / 64 = 2 with no noise. The largest sum is 199 + 7 = 206, so
            // the cast loses nothing.
            b[i] = static_cast<unsigned char>((i / 64) % 200 + noise);
        }
        return b;
    }();
    return bytes;
}

const Bytes& packedBytes() {
    static const Bytes bytes = [] {
        const Bytes& plain = plainBytes();
        // The size goes in as the worst-case capacity and comes back from compress2 as the length
        // written. The resize then cuts the unused tail, so that packed.size() is the true stream
        // length.
        uLongf size = compressBound(plain.size());
        Bytes b(size);
        compress2(b.data(), &size, plain.data(), plain.size(), Z_DEFAULT_COMPRESSION);
        b.resize(size);
        return b;
    }();
    return bytes;
}

const Bytes& kszBytes() {
    static const Bytes bytes = [] {
        // A 16-byte header: four letters, eight zero bytes, then the unpacked size with its high
        // byte first. 4194304 is 0x00400000, so the last four bytes are 0, 64, 0, 0.
        Bytes b = {'K',
                   'S',
                   'Z',
                   '!',
                   0,
                   0,
                   0,
                   0,
                   0,
                   0,
                   0,
                   0,
                   static_cast<unsigned char>(PLAIN_SIZE >> 24),
                   static_cast<unsigned char>(PLAIN_SIZE >> 16),
                   static_cast<unsigned char>(PLAIN_SIZE >> 8),
                   static_cast<unsigned char>(PLAIN_SIZE)};
        // Both iterators belong to the same vector because packedBytes returns a reference to one
        // static object.
        b.insert(b.end(), packedBytes().begin(), packedBytes().end());
        return b;
    }();
    return bytes;
}

void BM_InflateBaseline(benchmark::State& state) {
    const Bytes& packed = packedBytes();
    for (auto _ : state) {
        auto* out = static_cast<unsigned char*>(malloc(PLAIN_SIZE));
        // Set anew in each iteration, since uncompress reads it as the capacity and overwrites it
        // with the length produced.
        uLongf size = PLAIN_SIZE;
        const int err = uncompress(out, &size, packed.data(), packed.size());
        if (err != Z_OK) state.SkipWithError("zlib");
        benchmark::DoNotOptimize(out);
        free(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(PLAIN_SIZE));
}

void BM_InflateMemory(benchmark::State& state) {
    const Bytes& packed = packedBytes();
    for (auto _ : state) {
        // The callee supplies the buffer through this pointer and the caller releases it with
        // free, so allocation is timed here as in the baseline.
        unsigned char* out = nullptr;
        const uint32_t size =
            ks::ZipUtils::inflateMemory(packed.data(), uint32_t(packed.size()), &out);
        if (size != PLAIN_SIZE) state.SkipWithError("inflateMemory");
        benchmark::DoNotOptimize(out);
        free(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(PLAIN_SIZE));
}

// Same stream with the unpacked size known up front, as a KSZ header gives it.
void BM_InflateKsz(benchmark::State& state) {
    const Bytes& ksz = kszBytes();
    for (auto _ : state) {
        unsigned char* out = nullptr;
        const int32_t size = ks::ZipUtils::inflateKSZBuffer(ksz.data(), uint32_t(ksz.size()), &out);
        // The result is signed, so the expected size is cast to match; a negative value can't pass
        // as a size.
        if (size != int32_t(PLAIN_SIZE)) state.SkipWithError("inflateKSZBuffer");
        benchmark::DoNotOptimize(out);
        free(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(PLAIN_SIZE));
}

BENCHMARK(BM_InflateBaseline)->Name("inflate/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateMemory)->Name("inflate/ours")->Unit(benchmark::kMillisecond);
// The same baseline function is registered again under the ksz prefix, so that ksz/ours has a
// counterpart of its own name.
BENCHMARK(BM_InflateBaseline)->Name("ksz/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateKsz)->Name("ksz/ours")->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    const int result = ks::bench::runWithRatios(argc, argv);
    std::printf("packed %zu bytes -> %zu bytes\n", packedBytes().size(), PLAIN_SIZE);
    return result;
}
