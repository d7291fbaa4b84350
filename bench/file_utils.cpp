// Full-path resolution: a cached name against a name that resolves nowhere (every search path
// asks the bundle) and a name resolved afresh after the cache is purged.

#include "kestrel/platform/apple/FileUtilsApple.h"

#include "platform-shims/foundation/Bundle.h"

#include "bench/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

// A bundle with the game's layout: data/, Resources/ and a top-level file.
struct BenchBundle {
    BenchBundle() {
        char pattern[] = "/tmp/ks-bench-files-XXXXXX";
        if (mkdtemp(pattern)) root = pattern;
        fs::create_directories(root / "data/src");
        fs::create_directories(root / "Resources");
        std::ofstream(root / "data/src/main.js") << "main";
        std::ofstream(root / "top.json") << "{}";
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


} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ks::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto hit = reporter.timeNs.find("fullPathForFilename/hit");
    if (hit != reporter.timeNs.end() && hit->second > 0.0) {
        for (const char* other : {"fullPathForFilename/miss", "fullPathForFilename/cold"}) {
            const auto found = reporter.timeNs.find(other);
            if (found != reporter.timeNs.end()) {
                std::printf("%s: time/hit = %.1fx\n", other, found->second / hit->second);
            }
        }
    }
    benchmark::Shutdown();
}
