// Unpacking a 50 MB package: AssetsManagerEx::decompress against a bare minizip loop that
// reads and writes the same entries, in the same run.
#include "bench/RatioReporter.h"
#include "extensions/assets-manager/AssetsManagerEx.h"
#include "kestrel/platform/apple/FileUtilsApple.h"

#include <unzip.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// 50 entries of 1,048,576 bytes make 52,428,800 unpacked bytes, the figure both benchmarks report
// for each iteration.
constexpr size_t ENTRIES = 50;
constexpr size_t ENTRY_SIZE = 1 << 20; // 50 entries of 1 MiB

// Holds the one archive both benchmarks unpack, together with the file utilities that
// decompressWith needs. The archive lies in a fresh folder of its own, because both loops write
// the entries beside it and the destructor deletes that whole folder.
struct Package {
    fs::path dir;
    fs::path zip;
    std::unique_ptr<ks::FileUtilsApple> files;
    Package() {
        // mkdtemp overwrites the X characters in place, so the pattern has to be a writable array,
        // not a pointer to a literal.
        char pattern[] = "/tmp/ks-bench-unzip-XXXXXX";
        dir = mkdtemp(pattern);
        zip = dir / "package.zip";
        files = std::make_unique<ks::FileUtilsApple>();
        zipFile out = zipOpen64(zip.c_str(), APPEND_STATUS_CREATE);
        std::vector<char> content(ENTRY_SIZE);
        // A fixed start value gives the same content, and so the same compression work, in each
        // run.
        uint32_t state = 12345;
        for (size_t e = 0; e < ENTRIES; ++e) {
            // Half random, half repeated: compresses like typical assets.
            for (size_t i = 0; i < ENTRY_SIZE; ++i) {
                state = state * 1664525u + 1013904223u;
                // Blocks of 4096 bytes alternate: offsets 0 to 4095 take the top byte of the
                // generator, offsets 4096 to 8191 the letters a to g in turn.
                content[i] = (i / 4096) % 2 ? char('a' + i % 7) : char(state >> 24);
            }
            zip_fileinfo info{};
            // Entry 7 becomes assets/dir2/f7; the 50 entries spread over five folders of ten
            // files.
            const std::string name =
                "assets/dir" + std::to_string(e % 5) + "/f" + std::to_string(e);
            zipOpenNewFileInZip64(out, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                  Z_DEFLATED, Z_DEFAULT_COMPRESSION, 1);
            zipWriteInFileInZip(out, content.data(), unsigned(content.size()));
            zipCloseFileInZip(out);
        }
        zipClose(out, nullptr);
    }
    ~Package() { fs::remove_all(dir); }
};

Package& package() {
    // Built on the first call, outside the timed loops, and destroyed at normal program exit,
    // which removes the folder.
    static Package p;
    return p;
}

void BM_Unzip_Baseline(benchmark::State& state) {
    Package& p = package();
    std::vector<char> buffer(8192);
    for (auto _ : state) {
        // Each iteration opens the archive anew and overwrites the files of the one before, as
        // decompressWith does in the other benchmark.
        unzFile zip = unzOpen64(p.zip.c_str());
        int status = unzGoToFirstFile(zip);
        while (status == UNZ_OK) {
            char name[512];
            unz_file_info64 info{};
            unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
            const fs::path target = p.dir / name;
            fs::create_directories(target.parent_path());
            unzOpenCurrentFile(zip);
            FILE* out = std::fopen(target.c_str(), "wb");
            // A read returns 0 at the end of the entry and a negative number on an error; both end
            // the loop.
            for (int n;
                 (n = unzReadCurrentFile(zip, buffer.data(), unsigned(buffer.size()))) > 0;) {
                std::fwrite(buffer.data(), 1, size_t(n), out);
            }
            std::fclose(out);
            unzCloseCurrentFile(zip);
            status = unzGoToNextFile(zip);
        }
        unzClose(zip);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(ENTRIES * ENTRY_SIZE));
}

void BM_Unzip_Ours(benchmark::State& state) {
    Package& p = package();
    for (auto _ : state) {
        if (!ks::extension::AssetsManagerEx::decompressWith(p.files.get(), p.zip.string())) {
            state.SkipWithError("decompress failed");
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(ENTRIES * ENTRY_SIZE));
}

} // namespace

BENCHMARK(BM_Unzip_Baseline)
    ->Name("unzip_50mb/baseline")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_Unzip_Ours)
    ->Name("unzip_50mb/ours")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

int main(int argc, char** argv) { return ks::bench::runWithRatios(argc, argv); }
