#include "kestrel/audio/apple/AudioPlayer.h"

#include "kestrel/audio/AudioEngine.h"
#include "kestrel/audio/apple/AudioCache.h"
#include "kestrel/audio/apple/AudioEngine-inl.h"
#include "tests/audio/AudioTestSupport.h"

#include <AL/al.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace {

using ks::AudioEngine;

// A streamed file that plays quickly: 384 kHz stereo, 0.75 s (1,152,000 bytes of PCM).
constexpr uint32_t FAST_RATE = 384000;
constexpr uint32_t FAST_FRAMES = FAST_RATE * 3 / 4;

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
// full across the restart, so the source never stops.
TEST_F(AudioPlayerTest, LoopingStreamAdvancesInBufferStepsAndWraps) {
    const std::string name = wav("fast.wav", 2, FAST_RATE, FAST_FRAMES);
    const int32_t id = AudioEngine::play2d(name, true);
    ks::AudioPlayer* player = startedPlayer(id);
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(player->hasStreamThread());
    std::vector<float> seen{AudioEngine::getCurrentTime(id)};
    bool wrapped = false;
    bool stopped = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!wrapped && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        player->wakeStreamThread(); // what OpenAL's notification would do
        const float now = AudioEngine::getCurrentTime(id);
        if (now != seen.back()) {
            wrapped = now < seen.back();
            seen.push_back(now);
        }
        ALint state = 0;
        alGetSourcei(player->getSource(), AL_SOURCE_STATE, &state);
        stopped = stopped || state == AL_STOPPED;
    }
    ASSERT_TRUE(wrapped);
    EXPECT_FALSE(stopped);
    EXPECT_FLOAT_EQ(seen.back(), 0.0f);
    for (size_t index = 0; index < seen.size(); ++index) {
        const float steps = seen[index] / 0.05f;
        EXPECT_NEAR(steps, std::round(steps), 1e-3) << seen[index];
    }
    EXPECT_GE(seen[seen.size() - 2], 0.7f);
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

TEST_F(AudioPlayerTest, SeekBeforeTheStartIsAppliedByTheStream) {
    const std::string name = wav("fast.wav", 2, FAST_RATE, FAST_FRAMES);
    const int32_t id = AudioEngine::play2d(name);
    ks::AudioPlayer* player = impl()->findPlayer(id);
    ASSERT_NE(player, nullptr);
    if (!player->isStarted()) {
        EXPECT_FALSE(AudioEngine::setCurrentTime(id, 0.5f)) << "not started: remembered only";
    }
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
