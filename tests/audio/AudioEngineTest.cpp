/*
 * Tests the static AudioEngine calls that game code uses: limits and profiles, volumes, pausing in
 * the background, uncaching, preloading and PCM queries. Where a call has an effect below the
 * front end, the tests look at the back end's player or cache as well. Most sounds loop, so that
 * none ends by itself while a test is counting instances or comparing states. Ids start again from
 * 0 with each new back end, so anything remembered by id must not outlive end().
 */
#include "kestrel/audio/AudioEngine.h"

#include "kestrel/audio/apple/AudioEngine-inl.h"
#include "kestrel/audio/apple/AudioPlayer.h"
#include "kestrel/foundation/Events.h"
#include "platform-shims/audiotoolbox/ExtAudioFile.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/support/LogLines.h"
#include "tests/support/WrongThread.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

using ks::AudioEngine;
using ks::AudioInstanceState;
using kstest::logLines;

class AudioEngineTest : public kstest::AudioTest {
protected:
    // The base class is set up first, because wav() belongs to it and the files are written here.
    void SetUp() override {
        AudioTest::SetUp();
        _tone = wav("tone.wav", 1, 8000, 16000); // 2 s
        _stereo = wav("stereo.wav", 2, 44100, 1000);
    }
    ks::AudioPlayer* player(int32_t id) const { return AudioEngine::getImpl()->findPlayer(id); }

    std::string _tone;
    std::string _stereo;
};

TEST_F(AudioEngineTest, MaxAudioInstanceAcceptsOneToTwentyFour) {
    // 0 and 25 lie just outside the accepted range, 1 and 24 on its edges. A refused value must
    // leave the earlier limit in force.
    const std::pair<int32_t, bool> cases[] = {{0, false}, {25, false}, {-1, false},
                                              {1, true},  {24, true},  {2, true}};
    for (const auto& [value, accepted] : cases) {
        SCOPED_TRACE(value);
        const int32_t before = AudioEngine::getMaxAudioInstance();
        EXPECT_EQ(AudioEngine::setMaxAudioInstance(value), accepted);
        EXPECT_EQ(AudioEngine::getMaxAudioInstance(), accepted ? value : before);
    }
}

TEST_F(AudioEngineTest, LimitsRefuseWithTheirLines) {
    ASSERT_TRUE(AudioEngine::setMaxAudioInstance(2));
    const int32_t first = AudioEngine::play2d(_tone, true);
    ASSERT_GE(AudioEngine::play2d(_tone, true), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(AudioEngine::play2d(_tone, true), -1);
    EXPECT_EQ(logLines(testing::internal::GetCapturedStdout()),
              std::vector<std::string>{
                  "[INFO]: Fail to play tone.wav cause by limited max instance of AudioEngine"});
    // The stop frees its place at once: the next play is accepted without any update running in
    // between.
    AudioEngine::stop(first);
    EXPECT_GE(AudioEngine::play2d(_tone, true), 0);
    AudioEngine::stopAll();
    AudioEngine::setMaxAudioInstance(24);

    // Named profiles outlive AudioEngine::end (only the default one goes), so each run of this
    // test names its own: a repeated run would otherwise meet the last run's play times.
    static int run = 0;
    const std::string suffix = std::to_string(++run);
    ks::AudioProfile limited;
    limited.name = "limited" + suffix;
    limited.maxInstances = 1;
    ks::AudioProfile slow;
    slow.name = "slow" + suffix;
    slow.minDelay = 60.0;
    ks::AudioProfile noDelay;
    noDelay.name = "noDelay" + suffix;
    noDelay.minDelay = 0.0001;
    ASSERT_GE(AudioEngine::play2d(_tone, true, 1.0f, &limited), 0);
    ASSERT_GE(AudioEngine::play2d(_tone, true, 1.0f, &slow), 0) << "a first play is never late";
    ASSERT_GE(AudioEngine::play2d(_tone, true, 1.0f, &noDelay), 0);
    ASSERT_GE(AudioEngine::play2d(_tone, true, 1.0f, &noDelay), 0) << "0.0001 disables the delay";
    // The limited profile already holds its one looping sound, and slow was last played far less
    // than 60 s ago, so each second play meets its own limit and logs its own reason.
    testing::internal::CaptureStdout();
    EXPECT_EQ(AudioEngine::play2d(_tone, true, 1.0f, &limited), -1);
    EXPECT_EQ(AudioEngine::play2d(_tone, true, 1.0f, &slow), -1);
    EXPECT_EQ(logLines(testing::internal::GetCapturedStdout()),
              (std::vector<std::string>{
                  "[INFO]: Fail to play tone.wav cause by limited max instance of AudioProfile",
                  "[INFO]: Fail to play tone.wav cause by limited minimum delay"}));
    // Playing with a profile registers it under its name, so it can be looked up afterwards; an
    // unknown name gives null.
    EXPECT_EQ(AudioEngine::getProfile(limited.name)->maxInstances, 1u);
    EXPECT_EQ(AudioEngine::getProfile("missing"), nullptr);
}

TEST_F(AudioEngineTest, DefaultProfileCountsOnlyOnceRequested) {
    // Played before the default profile is first asked for, this sound belongs to no profile. It
    // therefore does not use up the single instance allowed below: the next play is accepted and
    // only the one after it is refused.
    const int32_t before = AudioEngine::play2d(_tone, true);
    EXPECT_EQ(AudioEngine::getProfile(before), nullptr);
    ks::AudioProfile* profile = AudioEngine::getDefaultProfile();
    ASSERT_NE(profile, nullptr);
    profile->maxInstances = 1;
    const int32_t after = AudioEngine::play2d(_tone, true);
    ASSERT_GE(after, 0);
    EXPECT_EQ(AudioEngine::getProfile(after), profile);
    EXPECT_EQ(AudioEngine::play2d(_tone, true, 1.0f, profile), -1);
}

TEST_F(AudioEngineTest, VolumesAreClampedAndKeptWithoutTheFactor) {
    // Values above 1 become 1 and values below 0 become 0. NaN compares false with everything, so
    // it needs a rule of its own, and it ends as full volume.
    const std::pair<float, float> cases[] = {{3.0f, 1.0f},
                                             {-1.0f, 0.0f},
                                             {std::numeric_limits<float>::quiet_NaN(), 1.0f},
                                             {0.25f, 0.25f}};
    for (const auto& [given, kept] : cases) {
        SCOPED_TRACE(given);
        const int32_t id = AudioEngine::play2d(_tone, true, given);
        ASSERT_GE(id, 0);
        EXPECT_EQ(AudioEngine::getVolume(id), kept);
        EXPECT_EQ(player(id)->getVolume(), kept);
    }
    AudioEngine::stopAll();

    AudioEngine::setVolumeFactor(0.5f);
    const int32_t id = AudioEngine::play2d(_tone, true, 1.0f);
    EXPECT_FLOAT_EQ(player(id)->getVolume(), 0.5f) << "the factor applies from the start";
    // The player gets 0.8 * 0.5 = 0.4, while getVolume still answers 0.8. A caller can thus read a
    // volume and set it again without the factor being applied twice.
    AudioEngine::setVolume(id, 0.8f);
    EXPECT_FLOAT_EQ(player(id)->getVolume(), 0.4f);
    EXPECT_FLOAT_EQ(AudioEngine::getVolume(id), 0.8f);
    // A new factor reaches sounds that are already playing as well as those started later.
    AudioEngine::setVolumeFactor(0.0f);
    EXPECT_FLOAT_EQ(player(id)->getVolume(), 0.0f);
    const int32_t muted = AudioEngine::play2d(_tone, true, 1.0f);
    EXPECT_FLOAT_EQ(player(muted)->getVolume(), 0.0f) << "a muted game starts no sound loud";

    testing::internal::CaptureStdout();
    // Queries on an unknown id give a neutral answer, 0 or false, and log one line each that names
    // the call.
    EXPECT_EQ(AudioEngine::getVolume(99), 0.0f);
    EXPECT_FALSE(AudioEngine::isLoop(99));
    EXPECT_EQ(logLines(testing::internal::GetCapturedStdout()),
              (std::vector<std::string>{
                  "[INFO]: AudioEngine::getVolume-->The audio instance 99 is non-existent",
                  "[INFO]: AudioEngine::isLoop-->The audio instance 99 is non-existent"}));
}

TEST_F(AudioEngineTest, BackgroundPausesOnlyPlayingSoundsAndForegroundResumesThose) {
    const int32_t playing = AudioEngine::play2d(_tone, true);
    const int32_t pausedByScript = AudioEngine::play2d(_tone, true);
    // This pause comes from the caller, so the return to the foreground must not undo it. Only
    // sounds that the background event itself paused are resumed.
    AudioEngine::pause(pausedByScript);
    AudioEngine::resume(playing); // resuming a playing sound does nothing
    EXPECT_EQ(AudioEngine::getState(playing), AudioInstanceState::PLAYING);

    ks::events::EnterBackground::broadcast();
    EXPECT_EQ(AudioEngine::getState(playing), AudioInstanceState::PAUSED);
    EXPECT_EQ(AudioEngine::getState(pausedByScript), AudioInstanceState::PAUSED);
    ks::events::EnterForeground::broadcast();
    EXPECT_EQ(AudioEngine::getState(playing), AudioInstanceState::PLAYING);
    EXPECT_EQ(AudioEngine::getState(pausedByScript), AudioInstanceState::PAUSED);

    // After end, the bus events reach nothing and start nothing.
    ks::events::EnterBackground::broadcast();
    // Ending between the two events leaves a sound paused by the background with no foreground to
    // resume it. Its remembered id must be dropped here, since the next back end gives the same
    // number to an unrelated sound, which would then be resumed by mistake.
    AudioEngine::end();
    ks::events::EnterForeground::broadcast();
    EXPECT_EQ(AudioEngine::getImpl(), nullptr);
    const int32_t fresh = AudioEngine::play2d(_tone, true);
    EXPECT_EQ(fresh, playing) << "the new back end gives out the same id again";
    AudioEngine::pause(fresh);
    ks::events::EnterForeground::broadcast(); // the id paused before end is not this sound
    EXPECT_EQ(AudioEngine::getState(fresh), AudioInstanceState::PAUSED);
}

TEST_F(AudioEngineTest, StopUncacheAndDisableForgetInstances) {
    const int32_t a = AudioEngine::play2d(_tone, true);
    const int32_t b = AudioEngine::play2d(_stereo, true);
    EXPECT_EQ(AudioEngine::getPlayingAudioCount(), 2);
    // Uncaching a file stops the sounds that use it and drops its cache; sounds of other files
    // play on.
    AudioEngine::uncache(_tone);
    EXPECT_EQ(AudioEngine::getState(a), AudioInstanceState::UNKNOWN);
    EXPECT_EQ(AudioEngine::getState(b), AudioInstanceState::PLAYING);
    EXPECT_EQ(AudioEngine::getImpl()->findCache(_tone), nullptr);
    // Disabling stops all sounds, and play2d answers -1 until the engine is enabled again. The
    // missing file below is refused even while it is enabled.
    AudioEngine::setEnabled(false);
    EXPECT_EQ(AudioEngine::getPlayingAudioCount(), 0);
    EXPECT_EQ(AudioEngine::play2d(_tone), -1);
    AudioEngine::setEnabled(true);
    EXPECT_EQ(AudioEngine::play2d("missing.wav"), -1);
}

TEST_F(AudioEngineTest, PreloadAnswersItsCallback) {
    std::vector<std::pair<std::string, bool>> answers;
    auto recorder = [&](const std::string& what) {
        // The label is captured by value because the callback runs after recorder has returned,
        // when its parameter no longer exists; answers outlives the callbacks and can be held by
        // reference.
        return [&answers, what](bool ok) { answers.emplace_back(what, ok); };
    };
    AudioEngine::preload("missing.wav", recorder("missing"));
    AudioEngine::setEnabled(false);
    AudioEngine::preload(_tone, recorder("disabled"));
    AudioEngine::setEnabled(true);
    AudioEngine::preload(_tone, recorder("tone"));
    AudioEngine::preload(_tone); // without a callback: nothing to answer
    // Three answers for four preloads, as the last one has no callback. A refused preload must
    // still answer false, or a caller waiting for it would wait for ever.
    ASSERT_TRUE(pump([&] { return answers.size() == 3; }));
    EXPECT_EQ(answers, (std::vector<std::pair<std::string, bool>>{
                           {"missing", false}, {"disabled", false}, {"tone", true}}));
}

TEST_F(AudioEngineTest, PcmQueries) {
    // The first pass asks with nothing preloaded, the second once the file is in the cache. Both
    // must give the same header, for instance 2 channels * 2 bytes = 4 bytes per frame.
    for (bool cached : {false, true}) {
        SCOPED_TRACE(cached);
        if (cached) {
            bool loaded = false;
            AudioEngine::preload(_stereo, [&](bool) { loaded = true; });
            ASSERT_TRUE(pump([&] { return loaded; }));
        }
        const ks::PCMHeader header = AudioEngine::getPCMHeader(_stereo);
        EXPECT_EQ(header.totalFrames, 1000u);
        EXPECT_EQ(header.bytesPerFrame, 4u);
        EXPECT_EQ(header.sampleRate, 44100u);
        EXPECT_EQ(header.channelCount, 2u);
        EXPECT_EQ(header.audioFormat, 3u);
    }
    const ks::PCMHeader none = AudioEngine::getPCMHeader("missing.wav");
    EXPECT_EQ(none.totalFrames + none.bytesPerFrame + none.audioFormat, 0u);

    const std::vector<uint8_t> right = AudioEngine::getOriginalPCMBuffer(_stereo, 1);
    // One channel is taken out of the interleaved stereo data: 1000 frames * 2 bytes = 2000 bytes.
    ASSERT_EQ(right.size(), 2000u);
    for (uint32_t frame : {0u, 1u, 999u}) {
        int16_t sample = 0;
        // Copied byte by byte, since a byte buffer promises no alignment for int16_t. Frame 999 is
        // the last one and takes bytes 1998 and 1999.
        std::memcpy(&sample, right.data() + 2 * frame, 2);
        EXPECT_EQ(sample, kstest::fixtureSample(frame, 1));
    }

    testing::internal::CaptureStdout();
    // Channels count from 0, so channel 1 does not exist in a mono file; the result is an empty
    // buffer and two error lines.
    EXPECT_TRUE(AudioEngine::getOriginalPCMBuffer(_tone, 1).empty());
    const std::vector<std::string> lines = logLines(testing::internal::GetCapturedStdout());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[ERROR]: [ERROR] file kestrel/audio/apple/AudioEngine-inl.cpp: line 702 ");
    EXPECT_EQ(lines[1], "[ERROR]: channelID invalid, total channel count is 1 but 1 is required");

    // Frames past the reported end belong to the buffer too.
    shim::AudioFileLengthOverrides::setReportedLength(fullPath(_stereo), 600);
    // With a reported length of 600 frames a buffer sized from it would hold 1200 bytes. 2000
    // shows that all 1000 frames actually read are returned.
    EXPECT_EQ(AudioEngine::getOriginalPCMBuffer(_stereo, 0).size(), 2000u);
}

TEST_F(AudioEngineTest, UnknownIdsAreIgnored) {
    // The calls without a result only have to return normally; those with one each have their own
    // answer for an unknown id, such as -1 for the duration but 0 for the current time.
    AudioEngine::setLoop(5, true);
    AudioEngine::setVolume(5, 0.5f);
    AudioEngine::pause(5);
    AudioEngine::resume(5);
    AudioEngine::stop(5);
    AudioEngine::setFinishCallback(5, [](int32_t, const std::string&) {});
    EXPECT_EQ(AudioEngine::getState(5), AudioInstanceState::UNKNOWN);
    EXPECT_FALSE(AudioEngine::setCurrentTime(5, 1.0f));
    EXPECT_EQ(AudioEngine::getCurrentTime(5), 0.0f);
    EXPECT_EQ(AudioEngine::getDuration(5), -1.0f);
    EXPECT_EQ(AudioEngine::getProfile(5), nullptr);
}

#ifndef NDEBUG
// The front end is the main thread's: a call from a worker stops the program, naming the entry.
TEST(AudioEngineDeathTest, EntriesFailOnAWorkerThread) {
    // The threadsafe style runs the test program afresh for each death test instead of continuing
    // in a plain fork, which is unreliable when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Lambdas without captures convert to plain function pointers, which lets them share one
    // array.
    const std::pair<const char*, void (*)()> entries[] = {
        {"AudioEngine::play2d", [] { AudioEngine::play2d("tone.wav"); }},
        {"AudioEngine::stopAll", [] { AudioEngine::stopAll(); }},
        {"AudioEngine::preload", [] { AudioEngine::preload("tone.wav"); }},
        {"AudioEngine::uncacheAll", [] { AudioEngine::uncacheAll(); }},
    };
    for (const auto& [entry, call] : entries) {
        // Each call dies in a child process, so the loop can go on to the next entry. The expected
        // message is built from the entry's name, so a check that reports another function's name
        // fails.
        EXPECT_DEATH(kstest::callOnWorker(call), kstest::onWorkerFailure(entry)) << entry;
    }
}
#endif

} // namespace
