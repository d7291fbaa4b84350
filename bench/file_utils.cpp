// Full-path resolution: a cached name against a name that resolves nowhere (every search path
// asks the bundle) and a name resolved afresh after the cache is purged. And a 4 MiB file read
// through the file utilities against fopen/fread of the same file into one buffer.

#include "kestrel/platform/apple/FileUtilsApple.h"

#include "platform-shims/foundation/Bundle.h"

#include "bench/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr size_t BIG_FILE_BYTES = 4 << 20;

// A bundle with the game's layout: data/, Resources/ and a top-level file.
struct BenchBundle {
    BenchBundle() {
        char pattern[] = "/tmp/ks-bench-files-XXXXXX";
        if (mkdtemp(pattern)) root = pattern;
        fs::create_directories(root / "data/src");
        fs::create_directories(root / "Resources");
        std::ofstream(root / "data/src/main.js") << "main";
        std::ofstream(root / "top.json") << "{}";
        std::string big(BIG_FILE_BYTES, '\0');
        for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 31);
        std::ofstream(root / "data/big.bin", std::ios::binary) << big;
        ns::Bundle::setMainBundlePath(root.string());
        files = std::make_unique<ks::FileUtilsApple>();
    }
    ~BenchBundle() {
        files.reset();
        ns::Bundle::setMainBundlePath("");
        fs::remove_all(root);
    }
    fs::path root;
    std::unique_ptr<ks::FileUtilsApple> files;
};

BenchBundle& bundle() {
    static BenchBundle instance;
    return instance;
}

void BM_Hit(benchmark::State& state) {
    ks::FileUtils& files = *bundle().files;
    files.fullPathForFilename("src/main.js");
    for (auto _ : state) benchmark::DoNotOptimize(files.fullPathForFilename("src/main.js"));
}
BENCHMARK(BM_Hit)->Name("fullPathForFilename/hit");

void BM_Miss(benchmark::State& state) {
    ks::FileUtils& files = *bundle().files;
    for (auto _ : state) benchmark::DoNotOptimize(files.fullPathForFilename("src/missing.js"));
}
BENCHMARK(BM_Miss)->Name("fullPathForFilename/miss");

void BM_Cold(benchmark::State& state) {
    ks::FileUtils& files = *bundle().files;
    for (auto _ : state) {
        files.purgeCachedEntries();
        benchmark::DoNotOptimize(files.fullPathForFilename("top.json")); // third search path
    }
}
BENCHMARK(BM_Cold)->Name("fullPathForFilename/cold");

// Both sides open, size, read and close the file each time; ours also resolves the name (a cache
// hit after the first read).
template <bool OURS>
void BM_ReadFile(benchmark::State& state) {
    ks::FileUtils& files = *bundle().files;
    const std::string fullPath = (bundle().root / "data/big.bin").string();
    for (auto _ : state) {
        if constexpr (OURS) {
            ks::Data data;
            if (files.getContents("big.bin", &data) != ks::FileUtils::ReadStatus::OK ||
                data.getSize() != BIG_FILE_BYTES) {
                state.SkipWithError("read failed");
            }
            benchmark::DoNotOptimize(data.getBytes());
        } else {
            FILE* file = std::fopen(fullPath.c_str(), "rb");
            if (file == nullptr) {
                state.SkipWithError("open failed");
                break;
            }
            std::fseek(file, 0, SEEK_END);
            const long size = std::ftell(file);
            std::fseek(file, 0, SEEK_SET);
            auto* bytes = static_cast<unsigned char*>(std::malloc(size_t(size)));
            if (std::fread(bytes, 1, size_t(size), file) != BIG_FILE_BYTES) {
                state.SkipWithError("read failed");
            }
            std::fclose(file);
            benchmark::DoNotOptimize(bytes);
            std::free(bytes);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(BIG_FILE_BYTES));
}
BENCHMARK_TEMPLATE(BM_ReadFile, false)->Name("read_4mib/baseline")->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_ReadFile, true)->Name("read_4mib/ours")->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ks::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double hit = reporter.find("fullPathForFilename/hit");
    if (hit > 0.0) {
        for (const char* other : {"fullPathForFilename/miss", "fullPathForFilename/cold"}) {
            const double found = reporter.find(other);
            if (found > 0.0) std::printf("%s: time/hit = %.1fx\n", other, found / hit);
        }
    }
    ks::bench::printRatios(reporter);
    benchmark::Shutdown();
}
