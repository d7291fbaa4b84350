// libFuzzer target: compressed data. Each input is written as "pkg.zip" into a fresh folder and
// unpacked as a hot update's zip package (AssetsManagerEx::decompress) next to itself; an
// extracted path outside that folder aborts the run. The same bytes then go through the zlib and
// gzip unpackers scripts reach (jsb.zipUtils: in memory and from the file), whose result must
// stay within the unpack limit. The folder is removed after each input.
#include "extensions/assets-manager/AssetsManagerEx.h"
#include "kestrel/core/platform/FileUtils.h"
#include "kestrel/core/platform/ZipUtils.h"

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

// Above the part the unpackers keep before they count, so both ways run, yet small enough that a
// bomb costs little time per input.
constexpr uint32_t UNPACK_LIMIT = 24u << 20;
const bool gLimitSet = ks::ZipUtils::setMaxInflateLength(UNPACK_LIMIT);

unsigned char gSink; // the unpacked bytes are read, so the reads are checked

void checkUnpacked(unsigned char* out, int64_t length) {
    if (length > int64_t(UNPACK_LIMIT)) std::abort();
    if (length > 0) gSink ^= out[0] ^ out[length - 1];
    free(out);
}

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
    if (!gLimitSet) std::abort();
    unsigned char* out = nullptr;
    const uint32_t inMemory = ks::ZipUtils::inflateMemoryWithHint(
        data, static_cast<uint32_t>(size), &out, 1 + static_cast<uint32_t>(size & 1023));
    checkUnpacked(out, inMemory);
    out = nullptr;
    const int32_t fromFile = ks::ZipUtils::inflateGZipFile(zip.c_str(), &out);
    checkUnpacked(out, fromFile);

    ks::extension::AssetsManagerEx::decompressWith(gFiles, zip.string());
    // Everything extracted lies below the package's folder.
    for (const auto& entry : fs::directory_iterator(gBase, code)) {
        if (entry.path() != folder) std::abort();
    }
    fs::remove_all(gBase, code);
    return 0;
}
