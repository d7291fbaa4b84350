// Hot update: reading and diffing two large manifests against a bare RapidJSON parse of the same
// texts, and the md5 check of a large package against reading it without hashing.
#include "bench/RatioReporter.h"
#include "extensions/assets-manager/FileDigest.h"
#include "extensions/assets-manager/Manifest.h"
#include "kestrel/foundation/IntrusivePtr.h"

#include <rapidjson/document.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Release 2 also adds this count to some asset numbers, which puts them above every number release
// 1 uses, so a moved key can't collide with an existing one.
constexpr int ASSET_COUNT = 10000;
constexpr size_t PACKAGE_SIZE = 50u * 1024u * 1024u;

// A release of ASSET_COUNT assets; every tenth md5 differs by release, a few keys are only in one.
std::string manifestText(int release) {
    std::string text = "{\"version\": \"1." + std::to_string(release) +
                       "\", \"packageUrl\": \"http://127.0.0.1/pkg\", \"assets\": {";
    for (int i = 0; i < ASSET_COUNT; ++i) {
        // In release 2 every hundredth asset moves out of the common range: i = 300 becomes key
        // 10300, so asset300 is only in release 1 and asset10300 only in release 2. That makes 100
        // removed and 100 added names for the diff.
        const int key = i + (release == 2 && i % 100 == 0 ? ASSET_COUNT : 0);
        char md5[33];
        // Four groups of eight hex digits fill 32 characters, and the 33rd holds the terminator.
        // The second group carries the release for every tenth asset: i = 10 ends its second group
        // in 1 or 2, while i = 5 gives the same text in both releases.
        std::snprintf(md5, sizeof md5, "%08x%08x%08x%08x", key, i % 10 == 0 ? release : 0, 7, 9);
        if (i > 0) text += ",";
        text += "\"res/asset" + std::to_string(key) + ".png\": {\"md5\": \"" + md5 +
                "\", \"size\": " + std::to_string(1000 + i) + "}";
    }
    return text + "}, \"searchPaths\": [\"res\"]}";
}

const std::string& localText() {
    static const std::string text = manifestText(1);
    return text;
}

const std::string& remoteText() {
    static const std::string text = manifestText(2);
    return text;
}

void BM_ParseBaseline(benchmark::State& state) {
    for (auto _ : state) {
        rapidjson::Document local;
        rapidjson::Document remote;
        // Parse leaves the shared text untouched, unlike an in-situ parse, so each iteration reads
        // the same input.
        local.Parse(localText().c_str());
        remote.Parse(remoteText().c_str());
        if (!local.IsObject() || !remote.IsObject()) state.SkipWithError("parse");
        benchmark::DoNotOptimize(local.MemberCount() + remote.MemberCount());
    }
}

void BM_ParseAndDiff(benchmark::State& state) {
    for (auto _ : state) {
        // Both manifests are built and let go inside the iteration, as the two documents of the
        // baseline are, so teardown is timed on both sides.
        ks::IntrusivePtr<ks::extension::Manifest> local(
            new ks::extension::Manifest(localText(), "/tmp/hot/"));
        ks::IntrusivePtr<ks::extension::Manifest> remote(
            new ks::extension::Manifest(remoteText(), "/tmp/hot/"));
        const auto diff = local->diffWith(*remote);
        // The two texts are built to differ, so an empty diff means that the comparison did not do
        // its work.
        if (diff.empty()) state.SkipWithError("no difference");
        benchmark::DoNotOptimize(diff.size());
    }
}

// A package on disk, written once (the page cache then serves both sides alike).
class Package {
public:
    Package() {
        // mkstemp replaces the X characters in place, so this has to be a writable array;
        // afterwards it holds the real file name.
        char pattern[] = "/tmp/ks-bench-package-XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd < 0) return;
        std::vector<unsigned char> chunk(1 << 20);
        for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<unsigned char>(i * 131);
        // PACKAGE_SIZE is a whole multiple of the 1 MiB chunk, so 50 full writes give exactly the
        // wanted size.
        for (size_t written = 0; written < PACKAGE_SIZE; written += chunk.size()) {
            if (write(fd, chunk.data(), chunk.size()) != ssize_t(chunk.size())) break;
        }
        close(fd);
        // The path stays empty if no file could be created, and the destructor then has nothing to
        // unlink. It is set even after a short write, so that file is removed too.
        _path = pattern;
    }
    ~Package() {
        if (!_path.empty()) unlink(_path.c_str());
    }
    const std::string& path() const { return _path; }

private:
    std::string _path;
};

const Package& package() {
    static const Package instance;
    return instance;
}

void BM_ReadBaseline(benchmark::State& state) {
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[64 * 1024]);
    for (auto _ : state) {
        FILE* file = std::fopen(package().path().c_str(), "rb");
        if (file == nullptr) {
            // SkipWithError only marks the run as failed and does not leave the loop, hence the
            // break before the null file is used.
            state.SkipWithError("open");
            break;
        }
        size_t total = 0;
        size_t got = 0;
        while ((got = std::fread(buffer.get(), 1, 64 * 1024, file)) > 0) total += got;
        std::fclose(file);
        benchmark::DoNotOptimize(total);
    }
    // The product is taken in 64 bits: at 50 MiB per iteration, 32 signed bits would overflow from
    // the 41st iteration on.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(PACKAGE_SIZE));
}

void BM_Md5(benchmark::State& state) {
    for (auto _ : state) {
        const std::string hex = ks::extension::md5HexOfFile(package().path());
        if (hex.size() != 32) state.SkipWithError("md5");
        benchmark::DoNotOptimize(hex.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(PACKAGE_SIZE));
}

BENCHMARK(BM_ParseBaseline)->Name("manifest/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndDiff)->Name("manifest/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBaseline)->Name("md5/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md5)->Name("md5/ours")->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return ks::bench::runWithRatios(argc, argv); }
