// Hot-update manifests of 10k assets: parsing two of them and diffing them through Manifest,
// set as a cost against a bare RapidJSON parse of the same two texts (which builds no manifest
// and diffs nothing). And the md5 check of a 50 MB package against OpenSSL's MD5 of the same
// file read in the same blocks.
#include "extensions/assets-manager/Manifest.h"
#include "bench/RatioReporter.h"
#include "extensions/assets-manager/AssetsManagerEx.h"
#include "kestrel/foundation/IntrusivePtr.h"

#include <openssl/evp.h>
#include <rapidjson/document.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int ASSETS = 10000;

// Builds a manifest of ASSETS entries as JSON text. With changedEvery 0, asset i gets md5 i,
// written as 32 hex digits. Otherwise each asset whose index divides by changedEvery gets i + 1
// instead: with 7, asset 7 ends in 8 and asset 8 keeps its 8. Paths and sizes stay the same, so
// two texts made with different arguments differ in their assets by md5 alone.
std::string manifestText(const char* version, int changedEvery) {
    std::string json = std::string("{\"version\":\"") + version +
                       "\",\"packageUrl\":\"http://127.0.0.1/pkg\",\"assets\":{";
    // The longest entry, for asset 9999, stays below 100 characters. A longer format must still
    // fit here, since snprintf would cut it off and leave broken JSON.
    char entry[256];
    for (int i = 0; i < ASSETS; ++i) {
        std::snprintf(entry, sizeof entry,
                      "%s\"res/dir%d/file%d.png\":{\"md5\":\"%032x\",\"size\":%d}", i ? "," : "",
                      i % 50, i, changedEvery && i % changedEvery == 0 ? i + 1 : i, 1000 + i);
        json += entry;
    }
    // Closes the assets object and then the manifest itself.
    return json + "}}";
}

const std::string& localText() {
    // Built on the first call and kept, so the parses share one string.
    static const std::string text = manifestText("1.0", 0);
    return text;
}
const std::string& remoteText() {
    static const std::string text = manifestText("1.1", 7);
    return text;
}

void BM_Manifest_Baseline(benchmark::State& state) {
    for (auto _ : state) {
        rapidjson::Document a;
        rapidjson::Document b;
        a.Parse(localText().c_str(), localText().size());
        b.Parse(remoteText().c_str(), remoteText().size());
        benchmark::DoNotOptimize(a.IsObject() && b.IsObject());
    }
}

void BM_Manifest_Ours(benchmark::State& state) {
    for (auto _ : state) {
        // Both manifests are released at the end of the iteration, so the time includes tearing
        // them down.
        ks::IntrusivePtr<ks::extension::Manifest> local(
            new ks::extension::Manifest(localText(), "/l/"));
        ks::IntrusivePtr<ks::extension::Manifest> remote(
            new ks::extension::Manifest(remoteText(), "/r/"));
        auto diff = local->diffWith(remote.get());
        // Every seventh index from 0 differs: 0, 7, ... 9996, which is 1429 assets, and (10000 +
        // 6) / 7 rounds down to 1429. Changing the 7 in remoteText means changing it here too.
        if (diff.size() != (ASSETS + 6) / 7) state.SkipWithError("unexpected difference");
        benchmark::DoNotOptimize(diff.size());
    }
}

// Owns a temporary folder holding one 50 MB file, and removes both when destroyed.
struct Package {
    std::string path;
    Package() {
        char pattern[] = "/tmp/ks-bench-md5-XXXXXX";
        path = std::string(mkdtemp(pattern)) + "/package.zip";
        std::vector<char> block(1 << 20);
        uint32_t s = 7;
        // Takes the top byte of a 32-bit generator whose unsigned overflow wraps. The low bits of
        // such a generator repeat after short periods. The fixed start value makes the file's
        // contents the same in each run.
        for (char& c : block) c = static_cast<char>((s = s * 1664525u + 1013904223u) >> 24);
        FILE* out = std::fopen(path.c_str(), "wb");
        for (int i = 0; i < 50; ++i) std::fwrite(block.data(), 1, block.size(), out);
        std::fclose(out);
    }
    // Removes the folder that holds the file, not just the file.
    ~Package() { std::filesystem::remove_all(std::filesystem::path(path).parent_path()); }
};

Package& package() {
    // Made on first use, so a run filtered to the manifest benchmarks writes no file. It is
    // destroyed at program exit.
    static Package p;
    return p;
}

void BM_Md5_Baseline(benchmark::State& state) {
    std::vector<unsigned char> buffer(64 * 1024);
    for (auto _ : state) {
        FILE* in = std::fopen(package().path.c_str(), "rb");
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        EVP_DigestInit_ex(context, EVP_md5(), nullptr);
        // A short last block is hashed by its real length n. A count of zero ends the loop.
        for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0;) {
            EVP_DigestUpdate(context, buffer.data(), n);
        }
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context, digest, &length);
        EVP_MD_CTX_free(context);
        std::fclose(in);
        // Two digits per byte and one terminator. Each snprintf writes two digits and a
        // terminator, which the next one overwrites; MD5's 16 bytes end as 32 characters.
        char hex[2 * EVP_MAX_MD_SIZE + 1];
        for (unsigned int i = 0; i < length; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
        benchmark::DoNotOptimize(hex);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (50 << 20));
}

void BM_Md5_Ours(benchmark::State& state) {
    for (auto _ : state) {
        const std::string md5 = ks::extension::AssetsManagerEx::md5OfFile(package().path);
        if (md5.size() != 32) state.SkipWithError("no md5");
    }
    // Must match the 50 blocks of 1 << 20 bytes that Package writes.
    state.SetBytesProcessed(int64_t(state.iterations()) * (50 << 20));
}

} // namespace

BENCHMARK(BM_Manifest_Baseline)
    ->Name("manifest_10k_parse_diff/floor")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Manifest_Ours)->Name("manifest_10k_parse_diff/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md5_Baseline)->Name("md5_50mb/baseline")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Md5_Ours)->Name("md5_50mb/ours")->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) { return ks::bench::runWithRatios(argc, argv); }
