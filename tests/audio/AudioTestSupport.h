#pragma once

#include "kestrel/core/platform/FileUtils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>

namespace ks {
class BaseApplication;
class Scheduler;
} // namespace ks

namespace kstest {

// The sample of channel `channel` at frame `frame` in the WAV fixtures: distinct per channel and
// frame, so a wrong channel or a shifted frame shows.
int16_t fixtureSample(uint32_t frame, uint32_t channel);

// A 16-bit PCM WAV file. `claimedFrames` (when not 0) is what the data chunk's size says, which
// may exceed the frames actually written.
void writeWav(const std::filesystem::path& path, uint32_t channels, uint32_t sampleRate,
              uint32_t frames, uint32_t claimedFrames = 0);
// A WAV file cut inside its header.
void writeTruncatedHeaderWav(const std::filesystem::path& path);

// File utilities over plain POSIX existence tests, rooted at a folder.
class PosixFileUtils final : public ks::FileUtils {
public:
    explicit PosixFileUtils(const std::string& root);
    bool fileExistsAt(const std::string& path) const override;
    bool createDirectory(const std::string&) override { return false; }
    bool removeDirectory(const std::string&) override { return false; }
};

// Holds the four audio workers in tasks until `gate` opens, so what is queued next waits.
void holdAudioWorkers(const std::shared_future<void>& gate);

// A temporary resource folder with the file utilities over it, and a current application whose
// engine has a scheduler (the audio back end takes its timer and main-thread posts from there).
// Audio is ended after every test.
class AudioTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A fixture file in the resource folder; answers its relative name.
    std::string wav(const std::string& name, uint32_t channels, uint32_t sampleRate,
                    uint32_t frames, uint32_t claimedFrames = 0);
    std::string fullPath(const std::string& name) const { return (_root / name).string(); }

    // Runs the scheduler's timers (0.05 s steps) and posted functions until `done` or 10 s.
    bool pump(const std::function<bool()>& done, double seconds = 10.0);
    ks::Scheduler& scheduler() const;

    std::filesystem::path _root;
    std::unique_ptr<PosixFileUtils> _files;
    std::shared_ptr<ks::BaseApplication> _application;
};

} // namespace kstest
