/*
 * Builds WAV fixtures in memory and gives audio tests a temporary resource folder, file utilities
 * over it, and an application whose scheduler they drive by hand. The sample formula is shared by
 * the writer and the tests, so decoded audio can be checked against it. SetUp makes the folder
 * before the file utilities and the application. TearDown ends audio before the application goes
 * and removes the folder last.
 */
#include "tests/audio/AudioTestSupport.h"

#include "kestrel/audio/AudioEngine.h"
#include "kestrel/core/platform/ApplicationRegistry.h"
#include "kestrel/core/platform/BaseEngine.h"
#include "kestrel/foundation/Scheduler.h"
#include "platform-shims/audiotoolbox/ExtAudioFile.h"
#include "tests/support/SchedulerOnlyApplication.h"
#include "tests/support/TempDir.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

namespace kstest {

namespace {

void put32(std::vector<uint8_t>& out, uint32_t value) {
    // Low byte first, as WAV needs: 0x01020304 is appended as 04 03 02 01.
    for (int shift = 0; shift < 32; shift += 8) out.push_back(uint8_t(value >> shift));
}
void put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

std::vector<uint8_t> wavBytes(uint32_t channels, uint32_t sampleRate, uint32_t frames,
                              uint32_t claimedFrames) {
    const uint32_t blockAlign = 2 * channels;
    // A claim of 0 means the real count: 100 stereo frames give 100 * 4 = 400 bytes. A larger
    // claim changes only the size fields, not the samples written.
    const uint32_t claimedBytes = (claimedFrames ? claimedFrames : frames) * blockAlign;
    std::vector<uint8_t> out;
    out.reserve(44 + size_t(frames) * blockAlign);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own 8-byte chunk head, so the 44-byte header counts as 36.
    put32(out, 36 + claimedBytes);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(out, 16);
    put16(out, 1);
    put16(out, uint16_t(channels));
    put32(out, sampleRate);
    put32(out, sampleRate * blockAlign);
    put16(out, uint16_t(blockAlign));
    put16(out, 16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put32(out, claimedBytes);
    for (uint32_t frame = 0; frame < frames; ++frame) {
        for (uint32_t channel = 0; channel < channels; ++channel) {
            put16(out, uint16_t(fixtureSample(frame, channel)));
        }
    }
    return out;
}

} // namespace

int16_t fixtureSample(uint32_t frame, uint32_t channel) {
    // The ramp restarts at frame 16000. Frame 16001 gives 1 on channel 0 and -2 on channel 1,
    // while channel 2 holds 20002 throughout.
    const auto base = int16_t(frame % 16000);
    return channel == 0 ? base : channel == 1 ? int16_t(-base - 1) : int16_t(20000 + channel);
}

void writeWav(const std::filesystem::path& path, uint32_t channels, uint32_t sampleRate,
              uint32_t frames, uint32_t claimedFrames) {
    writeBytes(path, wavBytes(channels, sampleRate, frames, claimedFrames));
}

void writeTruncatedHeaderWav(const std::filesystem::path& path) {
    std::vector<uint8_t> bytes = wavBytes(2, 44100, 100, 0);
    // Twenty bytes end just after the fmt chunk's size field, before the first format value.
    bytes.resize(20);
    writeBytes(path, bytes);
}

PosixFileUtils::PosixFileUtils(const std::string& root) {
    init();
    setDefaultResourceRootPath(root);
}

bool PosixFileUtils::fileExistsAt(const std::string& path) const {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void AudioTest::SetUp() {
    _root = makeTempDir("ks-audio");
    ASSERT_FALSE(_root.empty());
    _files = std::make_unique<PosixFileUtils>(_root.string());
    _application =
        ks::ApplicationRegistry::getInstance()->createApplication<SchedulerOnlyApplication>(
            0, nullptr);
}

void AudioTest::TearDown() {
    ks::AudioEngine::end();
    ks::AudioEngine::setMaxAudioInstance(24);
    ks::AudioEngine::setVolumeFactor(1.0f);
    ks::AudioEngine::setEnabled(true);
    shim::AudioFileLengthOverrides::clear();
    _application.reset();
    ks::ApplicationRegistry::getInstance()->releaseAllApplications();
    _files.reset();
    std::filesystem::remove_all(_root);
}

std::string AudioTest::wav(const std::string& name, uint32_t channels, uint32_t sampleRate,
                           uint32_t frames, uint32_t claimedFrames) {
    writeWav(_root / name, channels, sampleRate, frames, claimedFrames);
    return name;
}

ks::Scheduler& AudioTest::scheduler() const { return *_application->getEngine()->getScheduler(); }

// Scheduler time runs ahead of the clock: each pass adds 0.05 s but sleeps 5 ms. `done` is asked
// once more after the deadline, so even a zero timeout checks it.
bool AudioTest::pump(const std::function<bool()>& done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
    while (std::chrono::steady_clock::now() < deadline) {
        scheduler().update(0.05f);
        scheduler().runPostedFunctions();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

void holdAudioWorkers(const std::shared_future<void>& gate) {
    std::atomic<int> blocked{0};
    for (int index = 0; index < 4; ++index) {
        // The gate is captured by value because the tasks go on waiting after this function
        // returns. The caller has to open it to get the workers back.
        ks::AudioEngine::queueTask([gate, &blocked] {
            ++blocked; // the last use of `blocked`: this function waits for all four
            gate.wait();
        });
    }
    while (blocked < 4) std::this_thread::yield();
}

} // namespace kstest
