/*
 * Exercises the OpenAL back end, partly through the static AudioEngine calls and partly on the
 * AudioEngineImpl behind them. Most tests write a WAV file, play it, and then run pump() until a
 * decode or an update has shown its effect, because play2d returns before the file has been read.
 * impl() fetches the current back end on each call, which matters once AudioEngine::end() has
 * dropped the old one. Log lines are captured from stdout, so a capture has to begin before the
 * call whose output is checked.
 */
#include "kestrel/audio/apple/AudioEngine-inl.h"

#include "kestrel/audio/AudioEngine.h"
#include "kestrel/audio/apple/AudioCache.h"
#include "kestrel/audio/apple/AudioPlayer.h"
#include "tests/audio/AudioTestSupport.h"

#include <AL/al.h>

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace {

using ks::AudioEngine;
using ks::AudioInstanceState;

class AudioEngineImplTest : public kstest::AudioTest {
protected:
    ks::AudioEngineImpl* impl() const { return AudioEngine::getImpl(); }
    // Looks the player up again on each pass instead of keeping a pointer, so a player that is
    // removed while waiting reads as not started and is never touched after it has gone.
    bool started(int32_t id) {
        return pump([&] {
            ks::AudioPlayer* player = impl()->findPlayer(id);
            return player && player->isStarted();
        });
    }
};

TEST_F(AudioEngineImplTest, PinnedLines) {
    testing::internal::CaptureStdout();
    ASSERT_TRUE(AudioEngine::lazyInit());
    // The whole output is compared, so the number in brackets, the final newline and the absence
    // of further lines are pinned as well as the words.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "I/AudioEngine-inl (276): OpenAL was initialized successfully!\n");

    // A player whose cache is not ready refuses to start.
    ks::AudioCache cache;
    ks::AudioPlayer player;
    player.setCache(&cache);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(player.play2d());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "E/AudioPlayer (151): alBuffer isn't ready for play!\n");
    // The refused start also marks the player for removal, so that it does not linger as a sound
    // that never began.
    EXPECT_TRUE(player.isRemoveRequested());
    cache.markReadSkipped(); // never read: let its destruction go on
}

TEST_F(AudioEngineImplTest, IdsCountFromZeroAndSourcesAreReusedLeastRecentlyUsedFirst) {
    const std::string name = wav("tone.wav", 1, 8000, 8000);
    ASSERT_TRUE(AudioEngine::lazyInit());
    const uint32_t* sources = impl()->getSources();
    // The set drops duplicates, so a size of 24 proves that all source names differ.
    EXPECT_EQ(std::set<uint32_t>(sources, sources + 24).size(), 24u);
    EXPECT_EQ(impl()->getFreeSources().size(), 24u);

    // Free sources are handed out from the front of the list in the order of the array: id 0 gets
    // sources[0] and id 1 gets sources[1].
    EXPECT_EQ(AudioEngine::play2d(name), 0);
    EXPECT_EQ(AudioEngine::play2d(name), 1);
    EXPECT_EQ(impl()->findPlayer(0)->getSource(), sources[0]);
    EXPECT_EQ(impl()->findPlayer(1)->getSource(), sources[1]);
    EXPECT_TRUE(impl()->isUpdateScheduled());

    // A stopped sound's source goes to the back of the free list. With sources[2] to sources[23]
    // still ahead of it, the next play takes sources[2], and sources[0] comes round again only
    // after those 22.
    AudioEngine::stop(0);
    EXPECT_EQ(impl()->getFreeSources().back(), sources[0]);
    EXPECT_EQ(AudioEngine::play2d(name), 2);
    EXPECT_EQ(impl()->findPlayer(2)->getSource(), sources[2]);

    // The sources pointer came from the back end that ends here, so it must not be read below this
    // point.
    AudioEngine::end();
    EXPECT_EQ(AudioEngine::play2d(name), 0) << "a new back end counts from 0 again";
}

TEST_F(AudioEngineImplTest, AllSourcesInUseRefusesSilently) {
    const std::string name = wav("tone.wav", 1, 8000, 8000);
    ASSERT_TRUE(AudioEngine::lazyInit());
    // Plays directly on the back end, so it is the supply of 24 sources that runs out and not the
    // front end's instance limit, which would log a line. Looping keeps each sound from ending and
    // giving its source back.
    for (int index = 0; index < 24; ++index) ASSERT_EQ(impl()->play2d(name, true, 1.0f), index);
    testing::internal::CaptureStdout();
    EXPECT_EQ(impl()->play2d(name, true, 1.0f), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    impl()->stopAll();
    // Stopping everything has to return all the sources and also cancel the scheduled update, as
    // no sound is left to watch.
    EXPECT_EQ(impl()->getFreeSources().size(), 24u);
    EXPECT_FALSE(impl()->isUpdateScheduled());
}

TEST_F(AudioEngineImplTest, FinishCallbackComesOnceOnTheMainThreadWithThePathAsGiven) {
    const std::string name = wav("short.wav", 1, 44100, 2205); // 50 ms
    const int32_t id = AudioEngine::play2d(name);
    ASSERT_EQ(id, 0);
    std::vector<std::pair<int32_t, std::string>> finished;
    const std::thread::id mainThread = std::this_thread::get_id();
    // Setting the callback after play2d is early enough: it is delivered on this thread, which is
    // busy here until pump() runs.
    AudioEngine::setFinishCallback(id, [&](int32_t audioId, const std::string& path) {
        EXPECT_EQ(std::this_thread::get_id(), mainThread);
        finished.emplace_back(audioId, path);
    });
    ASSERT_TRUE(pump([&] { return !finished.empty(); }));
    EXPECT_EQ(AudioEngine::getState(id), AudioInstanceState::UNKNOWN);
    // The condition is false on purpose, so that pump() runs for the full 0.2 s and a second
    // callback would have time to arrive.
    pump([] { return false; }, 0.2);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0], std::make_pair(0, name));
    EXPECT_FALSE(impl()->isUpdateScheduled()) << "the last update removes the timer";

    // Stopped sounds never report a finish.
    const int32_t looping = AudioEngine::play2d(name, true);
    AudioEngine::setFinishCallback(looping, [&](int32_t audioId, const std::string& path) {
        finished.emplace_back(audioId, path);
    });
    // The first looping sound is stopped after it has started, the second right after play2d, so
    // stop and stopAll are tried at different stages of a sound's life.
    ASSERT_TRUE(started(looping));
    AudioEngine::stop(looping);
    const int32_t other = AudioEngine::play2d(name, true);
    AudioEngine::setFinishCallback(other, [&](int32_t audioId, const std::string& path) {
        finished.emplace_back(audioId, path);
    });
    AudioEngine::stopAll();
    pump([] { return false; }, 0.2);
    EXPECT_EQ(finished.size(), 1u);
}

TEST_F(AudioEngineImplTest, FailedDecodeReadsPlayingUntilTheNextUpdateAndNeverFinishes) {
    // A file with three channels is one the decoder rejects, so play2d succeeds and the failure
    // only shows later.
    const std::string name = wav("three.wav", 3, 44100, 1000);
    testing::internal::CaptureStdout();
    const int32_t id = AudioEngine::play2d(name);
    ASSERT_GE(id, 0);
    bool finished = false;
    AudioEngine::setFinishCallback(id, [&](int32_t, const std::string&) { finished = true; });
    // The id is given out before the decode result is known, hence PLAYING. The instance becomes
    // UNKNOWN once an update has dropped it, without its finish callback being called.
    EXPECT_EQ(AudioEngine::getState(id), AudioInstanceState::PLAYING);
    ASSERT_TRUE(pump([&] { return AudioEngine::getState(id) == AudioInstanceState::UNKNOWN; }));
    pump([] { return false; }, 0.1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(finished);
    EXPECT_NE(out.find("E/AudioDecoder (65)"), std::string::npos);
    EXPECT_NE(out.find("D/AudioEngine-inl (364): AudioEngineImpl::play2dImpl, cache was "
                       "destroyed or not ready!"),
              std::string::npos);
}

TEST_F(AudioEngineImplTest, WholeBufferSoundsSeekAndReportOpenALErrors) {
    const std::string name = wav("loop.wav", 1, 8000, 16000); // 2 s
    const int32_t id = AudioEngine::play2d(name, true);
    ASSERT_TRUE(started(id));
    EXPECT_FLOAT_EQ(AudioEngine::getDuration(id), 2.0f);
    EXPECT_TRUE(AudioEngine::setCurrentTime(id, 1.5f));
    // The sound goes on playing and wraps at 2 s, so this reading must come within half a second
    // of the seek to 1.5 s.
    EXPECT_GE(AudioEngine::getCurrentTime(id), 1.4f);

    testing::internal::CaptureStdout();
    EXPECT_FALSE(AudioEngine::setCurrentTime(id, -1.0f)) << "OpenAL refused the offset";
    // The id is 0 because this is the first sound of a new back end, and a003 is AL_INVALID_VALUE
    // in hexadecimal.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "E/AudioEngine-inl (550): bool ks::AudioEngineImpl::setCurrentTime(int, float): "
              "audio id = 0, error = a003\n");
    EXPECT_GE(AudioEngine::getCurrentTime(id), 1.0f) << "the position did not move";

    ALint looping = 0;
    alGetSourcei(impl()->findPlayer(id)->getSource(), AL_LOOPING, &looping);
    EXPECT_EQ(looping, AL_TRUE);
}

TEST_F(AudioEngineImplTest, LoopSetBeforeTheDecodeEndsIsTakenAtTheStart) {
    const std::string name = wav("loop.wav", 2, 44100, 44100 * 5);
    const int32_t id = AudioEngine::play2d(name);
    // Five seconds of stereo give the decode some work, so the flag is normally set before the
    // player starts. It must then be kept and handed to the source at the start.
    AudioEngine::setLoop(id, true);
    ASSERT_TRUE(started(id));
    ALint looping = 0;
    alGetSourcei(impl()->findPlayer(id)->getSource(), AL_LOOPING, &looping);
    EXPECT_EQ(looping, AL_TRUE);
}

TEST_F(AudioEngineImplTest, StopWaitsForTheDecode) {
    const std::string name = wav("big.wav", 2, 44100, 44100 * 5);
    const int32_t id = AudioEngine::play2d(name);
    // The cache is fetched before the stop and read after it: stopping a sound removes its player
    // but leaves the cache of its file.
    ks::AudioCache* cache = impl()->findCache(name);
    // Before its read starts a cache has nothing to wait for (and the read may start right
    // after the stop); once it has started, the stop returns only after the read ends.
    while (cache->getState() == ks::AudioCache::State::INITIAL) std::this_thread::yield();
    AudioEngine::stop(id);
    EXPECT_TRUE(cache->isLoadingFinished());
    EXPECT_EQ(impl()->findPlayer(id), nullptr);
}

TEST_F(AudioEngineImplTest, DurationFromFile) {
    const std::string name = wav("d.wav", 1, 8000, 4000);
    // The first query starts the load and answers -1, meaning not known yet. After the load it is
    // 4000 frames / 8000 Hz = 0.5 s. A file that failed to load answers 0 instead, so the two
    // cases can be told apart.
    EXPECT_FLOAT_EQ(AudioEngine::getDurationFromFile(name), -1.0f);
    ASSERT_TRUE(pump([&] { return impl()->findCache(name)->isLoadingFinished(); }));
    EXPECT_FLOAT_EQ(AudioEngine::getDurationFromFile(name), 0.5f);

    testing::internal::CaptureStdout();
    EXPECT_FLOAT_EQ(AudioEngine::getDurationFromFile("nowhere.wav"), -1.0f);
    ASSERT_TRUE(pump([&] { return impl()->findCache("nowhere.wav")->isLoadingFinished(); }));
    EXPECT_FLOAT_EQ(AudioEngine::getDurationFromFile("nowhere.wav"), 0.0f);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("E/AudioDecoder (49)"),
              std::string::npos);
}

// The decoder's line sees only the empty full path: the back end names the file the script
// asked for, once per cache (every later call is answered by the failed cache), and only for a
// file that is not there.
TEST_F(AudioEngineImplTest, AMissingFileIsNamedOnceBesideTheDecodersLine) {
    const std::string present = wav("here.wav", 1, 8000, 800);
    struct Case {
        std::string path;
        size_t namingLines;
    };
    const Case cases[] = {{"sounds/nowhere.wav", 1}, {present, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        testing::internal::CaptureStdout();
        AudioEngine::getDurationFromFile(c.path);
        ASSERT_TRUE(pump([&] { return impl()->findCache(c.path)->isLoadingFinished(); }));
        // This query and the preload below find a cache that has already finished, so neither may
        // add another naming line.
        AudioEngine::getDurationFromFile(c.path);
        impl()->preload(c.path, nullptr);
        const std::string out = testing::internal::GetCapturedStdout();
        size_t naming = 0;
        const std::string line =
            "AudioEngine: file " + c.path + " not found, the sound is not loaded\n";
        // Searching on from at + 1 counts every occurrence, so a repeated line gives 2 and fails
        // the test.
        for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) {
            ++naming;
        }
        EXPECT_EQ(naming, c.namingLines) << out;
        // The decoder's own line stays as it was.
        EXPECT_EQ(out.find("E/AudioDecoder (49): (path == nullptr || strlen(path) == 0) failed, "
                           "message: Invalid path!\n") != std::string::npos,
                  c.namingLines != 0)
            << out;
    }
}

} // namespace
