#pragma once

// What the audio benchmarks share: file utilities that read the real file system, and a
// 16-bit stereo WAV written once per program into the temporary folder.

#include "kestrel/core/platform/FileUtils.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ks::bench {

constexpr uint32_t WAV_RATE = 44100;

class BenchFileUtils final : public ks::FileUtils {
public:
    BenchFileUtils() { init(); }
    bool fileExistsAt(const std::string& path) const override {
        struct stat st {};
        return stat(path.c_str(), &st) == 0;
    }
    bool createDirectory(const std::string&) override { return false; }
    bool removeDirectory(const std::string&) override { return false; }
};

// Writes `frames` stereo frames of a saw-like ramp to `name` in the temporary folder.
inline std::string writeStereoWav(const char* name, uint32_t frames) {
    const std::string file = (std::filesystem::temp_directory_path() / name).string();
    SF_INFO info{};
    info.samplerate = WAV_RATE;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
    std::vector<short> pcm(size_t(frames) * 2);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = short((i * 37) & 0x7FFF);
    sf_writef_short(out, pcm.data(), frames);
    sf_close(out);
    return file;
}

} // namespace ks::bench
