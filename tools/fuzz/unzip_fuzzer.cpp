// libFuzzer target: zip packages from hot updates, through AssetsManagerEx::decompress. Each
// input is written as "pkg.zip" into a fresh folder, unpacked next to itself, and the folder is
// removed; an extracted path outside that folder aborts the run.
#include "extensions/assets-manager/AssetsManagerEx.h"
#include "kestrel/core/platform/FileUtils.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// The file utilities decompress needs, on the real file system.
class FuzzFileUtils final : public ks::FileUtils {
public:
    bool createDirectory(const std::string& dirPath) override {
        std::error_code code;
        fs::create_directories(dirPath, code);
        return fs::is_directory(dirPath, code);
    }
    bool removeDirectory(const std::string& dirPath) override {
        std::error_code code;
        return fs::remove_all(dirPath, code) != static_cast<std::uintmax_t>(-1);
    }
    bool fileExistsAt(const std::string& path) const override {
        std::error_code code;
        return fs::is_regular_file(path, code);
    }
};

FuzzFileUtils* gFiles = new FuzzFileUtils(); // registers itself as the instance
fs::path gBase;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (gBase.empty()) {
        char pattern[] = "/tmp/ks-unzip-fuzz-XXXXXX";
        if (!mkdtemp(pattern)) return 0;
        gBase = pattern;
    }
    const fs::path folder = gBase / "pkg";
    std::error_code code;
    fs::remove_all(gBase, code);
    fs::create_directories(folder, code);
    const fs::path zip = folder / "pkg.zip";
    if (FILE* out = std::fopen(zip.c_str(), "wb")) {
        std::fwrite(data, 1, size, out);
        std::fclose(out);
    }
    ks::extension::AssetsManagerEx::decompressWith(gFiles, zip.string());
    // Everything extracted lies below the package's folder.
    for (const auto& entry : fs::directory_iterator(gBase, code)) {
        if (entry.path() != folder) std::abort();
    }
    fs::remove_all(gBase, code);
    return 0;
}
