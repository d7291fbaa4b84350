#include "kestrel/audio/apple/AudioPlayer.h"

#include "kestrel/audio/AudioEngine.h"
#include "kestrel/audio/apple/AudioCache.h"
#include "kestrel/audio/apple/AudioEngine-inl.h"
#include "tests/audio/AudioTestSupport.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <thread>
#include <vector>

namespace {

using ks::AudioEngine;

// A streamed file that plays quickly: 384 kHz stereo, 0.75 s (1,152,000 bytes of PCM).
constexpr uint32_t FAST_RATE = 384000;
constexpr uint32_t FAST_FRAMES = FAST_RATE * 3 / 4;

// Stops the OpenAL device's mixer, so that a playing stream consumes its buffers only when a test
// moves the source on by hand: what the stream thread does no longer depends on how soon it runs.
class PausedDevice {
public:
    PausedDevice() {
        AudioEngine::lazyInit();
        _device = alcGetContextsDevice(alcGetCurrentContext());
        if (_device == nullptr || !alcIsExtensionPresent(_device, "ALC_SOFT_pause_device")) return;
        _pause = reinterpret_cast<Call>(alcGetProcAddress(_device, "alcDevicePauseSOFT"));
        _resume = reinterpret_cast<Call>(alcGetProcAddress(_device, "alcDeviceResumeSOFT"));
        if (_pause == nullptr || _resume == nullptr) return;
        _pause(_device);
        _paused = true;
    }
    ~PausedDevice() {
        if (_paused) _resume(_device);
    }
    bool paused() const { return _paused; }

private:
    using Call = void (*)(ALCdevice*);
    ALCdevice* _device{nullptr};
    Call _pause{nullptr};
    Call _resume{nullptr};
    bool _paused{false};
};

class AudioPlayerTest : public kstest::AudioTest {
protected:
    ks::AudioEngineImpl* impl() const { return AudioEngine::getImpl(); }
    ks::AudioPlayer* startedPlayer(int32_t id) {
        ks::AudioPlayer* player = nullptr;
        pump([&] {
            player = impl()->findPlayer(id);
            return player && player->isStarted();
        });
        return player && player->isStarted() ? player : nullptr;
    }
    // With the device paused: the source finishes its current buffer (an offset at the start of
    // the next one), and the stream thread is woken until it has put a refilled buffer back.
    // False when it never does (a stream past the end of its file leaves the buffer processed).
    static bool consumeOneBuffer(ks::AudioPlayer* player) {
        const ALuint source = player->getSource();
        alSourcei(source, AL_SAMPLE_OFFSET,
                  static_cast<ALint>(player->getCache()->getQueueBufferFrames()));
        ALint processed = 0;
        alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
        if (processed != 1) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            player->wakeStreamThread(); // what OpenAL's notification would do
            ALint queued = 0;
            alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
            alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
            if (processed == 0 && queued == ks::AudioPlayer::QUEUEBUFFER_NUM) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    static ALint sourceState(const ks::AudioPlayer* player) {
        ALint state = 0;
        alGetSourcei(player->getSource(), AL_SOURCE_STATE, &state);
        return state;
    }
};

TEST_F(AudioPlayerTest, SeekToRefusesTimesOutsideTheFile) {
    const std::string name = wav("fast.wav", 2, FAST_RATE, FAST_FRAMES);
    const int32_t id = AudioEngine::play2d(name, true);
    ks::AudioPlayer* player = startedPlayer(id);
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(player->isStreaming());
    struct Case {
        float seconds;
        bool accepted;
    };
    const Case cases[] = {
        {-1.0f, false}, {std::numeric_limits<float>::quiet_NaN(), false},
        {0.75f, false}, {10.0f, false},
        {0.0f, true},   {0.5f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(AudioEngine::setCurrentTime(id, c.seconds), c.accepted);
    }
    AudioEngine::stop(id);
}

// Each consumed buffer moves the time by 0.05 s; a looping stream wraps to 0 and keeps its queue
// full across the restart, so the source never stops. Stepped buffer by buffer, every value shows.
TEST_F(AudioPlayerTest, LoopingStreamAdvancesInBufferStepsAndWraps) {
    const std::string name = wav("fast.wav", 2, FAST_RATE, FAST_FRAMES);
    PausedDevice device;
    if (!device.paused()) GTEST_SKIP() << "OpenAL cannot pause its device here";
    const int32_t id = AudioEngine::play2d(name, true);
    ks::AudioPlayer* player = startedPlayer(id);
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(player->hasStreamThread());
    std::vector<float> seen{AudioEngine::getCurrentTime(id)};
    // The file is 15 buffers long: one whole loop and two buffers into the next.
    for (int step = 0; step < 17; ++step) {
        ASSERT_TRUE(consumeOneBuffer(player)) << "step " << step;
        seen.push_back(AudioEngine::getCurrentTime(id));
        EXPECT_EQ(sourceState(player), AL_PLAYING) << "step " << step;
    }
    ASSERT_EQ(seen.size(), 18U);
    for (size_t index = 0; index < seen.size(); ++index) {
        const float expected = 0.05f * static_cast<float>(index < 15 ? index : index - 15);
        EXPECT_NEAR(seen[index], expected, 1e-5f) << "buffer " << index;
    }
    AudioEngine::stop(id);
}

TEST_F(AudioPlayerTest, NonLoopingStreamEndsAndFinishes) {
    const std::string name = wav("fast.wav", 2, FAST_RATE, FAST_FRAMES);
    const int32_t id = AudioEngine::play2d(name);
    int finished = 0;
    AudioEngine::setFinishCallback(id, [&](int32_t, const std::string&) { ++finished; });
    ASSERT_TRUE(pump([&] { return finished == 1; }));
    EXPECT_EQ(AudioEngine::getState(id), ks::AudioInstanceState::UNKNOWN);
}

// A stream thread that comes late (a stall longer than its queued audio) finds its source stopped
// with every buffer processed: looping or not, the sound plays on from the refilled queue, and the
// engine's update does not take the stop for the end of the sound.
TEST_F(AudioPlayerTest, StreamThatRanDryPlaysOn) {
    const std::string name = wav("fast.wav", 2, FAST_RATE, FAST_FRAMES);
    PausedDevice device;
    if (!device.paused()) GTEST_SKIP() << "OpenAL cannot pause its device here";
    for (const bool loop : {true, false}) {
        SCOPED_TRACE(loop);
        const int32_t id = AudioEngine::play2d(name, loop);
        int finished = 0;
        AudioEngine::setFinishCallback(id, [&](int32_t, const std::string&) { ++finished; });
        ks::AudioPlayer* player = startedPlayer(id);
        ASSERT_NE(player, nullptr);
        ASSERT_TRUE(player->hasStreamThread());
        ASSERT_TRUE(consumeOneBuffer(player));
        alSourceStop(player->getSource()); // as the mixer does when the queue runs out
        ASSERT_TRUE(pump([&] {
            player->wakeStreamThread();
            ALint processed = 0;
            alGetSourcei(player->getSource(), AL_BUFFERS_PROCESSED, &processed);
            return sourceState(player) == AL_PLAYING && processed == 0;
        }));
        EXPECT_EQ(finished, 0);
        EXPECT_EQ(AudioEngine::getState(id), ks::AudioInstanceState::PLAYING);
        EXPECT_EQ(impl()->findPlayer(id), player);
        AudioEngine::stop(id);
    }
}

// A position set while the file is still being read is only remembered (the call answers false);
// the stream starts its clock there, and its first consumed buffer is the one that applies it (the
// clock does not move for it), the next ones advance from it.
TEST_F(AudioPlayerTest, SeekBeforeTheStartIsAppliedByTheStream) {
    const std::string name = wav("fast.wav", 2, FAST_RATE, FAST_FRAMES);
    PausedDevice device;
    if (!device.paused()) GTEST_SKIP() << "OpenAL cannot pause its device here";
    std::promise<void> release;
    kstest::holdAudioWorkers(release.get_future().share());
    const int32_t id = AudioEngine::play2d(name);
    ks::AudioPlayer* player = impl()->findPlayer(id);
    ASSERT_NE(player, nullptr);
    ASSERT_FALSE(player->isStarted());
    EXPECT_FALSE(AudioEngine::setCurrentTime(id, 0.5f)) << "not started: remembered only";
    release.set_value();
    ASSERT_EQ(startedPlayer(id), player);
    ASSERT_TRUE(player->isStreaming());
    EXPECT_FLOAT_EQ(AudioEngine::getCurrentTime(id), 0.5f);
    std::vector<float> seen;
    for (int step = 0; step < 3; ++step) {
        ASSERT_TRUE(consumeOneBuffer(player)) << "step " << step;
        seen.push_back(AudioEngine::getCurrentTime(id));
    }
    ASSERT_EQ(seen.size(), 3U);
    EXPECT_NEAR(seen[0], 0.5f, 1e-5f);
    EXPECT_NEAR(seen[1], 0.55f, 1e-5f);
    EXPECT_NEAR(seen[2], 0.6f, 1e-5f);
    AudioEngine::stop(id);
    EXPECT_EQ(impl()->findPlayer(id), nullptr);
}

TEST_F(AudioPlayerTest, DestroyedPlayerRefusesLoopAndSeek) {
    ks::AudioPlayer player;
    player.destroy();
    EXPECT_TRUE(player.isRemoveRequested());
    EXPECT_FALSE(player.setLoop(true));
    EXPECT_FALSE(player.seekTo(0.0f));
    player.destroy(); // twice is harmless
}

} // namespace
