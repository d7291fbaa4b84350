/*
 * Checks how an audio cache reads a file, either whole into one buffer or as the first pieces of a
 * stream, and how it reports success or failure to its callbacks. The cache tests mostly run the
 * read task directly on the test thread, which removes timing from the result. Two others hold the
 * audio workers back so that reads stay queued while the engine ends or a file is uncached. The
 * task pool that runs such reads is tested for order, for dropping queued work and for its number
 * of workers.
 */
#include "kestrel/audio/apple/AudioCache.h"

#include "kestrel/audio/AudioEngine.h"
#include "kestrel/audio/AudioTaskPool.h"
#include "kestrel/audio/apple/AudioEngine-inl.h"
#include "platform-shims/audiotoolbox/ExtAudioFile.h"
#include "tests/audio/AudioTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

using kstest::fixtureSample;
using State = ks::AudioCache::State;

class AudioCacheTest : public kstest::AudioTest {
protected:
    // A cache read on this thread, the way the back end's read task runs it.
    std::unique_ptr<ks::AudioCache> readNow(const std::string& name) {
        // The path must be set before the read starts. The cache's own id goes along with the
        // task, as readDataTask() expects.
        auto cache = std::make_unique<ks::AudioCache>();
        cache->setFullPath(fullPath(name));
        cache->readDataTask(cache->getId());
        return cache;
    }
    void SetUp() override {
        AudioTest::SetUp();
        // Has to follow the base SetUp() and come before the first read, because a ready cache may
        // own an OpenAL buffer.
        ASSERT_TRUE(ks::AudioEngine::lazyInit()); // the OpenAL context the buffers need
    }
};

// 44.1 kHz stereo: 6.0 s is 1,058,400 bytes of PCM (streamed), 5.9 s is 1,040,760 (whole).
TEST_F(AudioCacheTest, StreamsAboveOneMebibyteOfPcm) {
    const auto whole = readNow(wav("whole.wav", 2, 44100, 44100 * 59 / 10));
    ASSERT_EQ(whole->getState(), State::READY);
    // Zero queue frames together with a valid buffer id mark a file that was loaded whole. The
    // streamed file below shows the reverse.
    EXPECT_EQ(whole->getQueueBufferFrames(), 0u);
    EXPECT_NE(whole->getBufferId(), ks::AudioCache::INVALID_BUFFER);
    EXPECT_EQ(whole->getFormat(), 0x1103);
    EXPECT_EQ(whole->getFramesRead(), whole->getTotalFrames());

    const auto streamed = readNow(wav("streamed.wav", 2, 44100, 44100 * 6));
    ASSERT_EQ(streamed->getState(), State::READY);
    // 50 ms at 44100 Hz is 2205 frames. At 4 bytes per stereo frame that makes the 8820 bytes
    // expected for each queue buffer.
    EXPECT_EQ(streamed->getQueueBufferFrames(), 2205u);
    EXPECT_EQ(streamed->getBufferId(), ks::AudioCache::INVALID_BUFFER);
    EXPECT_FLOAT_EQ(streamed->getDuration(), 6.0f);
    for (uint32_t index = 0; index < 4; ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(streamed->getQueueBufferSize(index), 8820u);
        // The first 4 x 50 ms of the file, in order.
        const auto* pcm = reinterpret_cast<const int16_t*>(streamed->getQueueBuffer(index));
        // Samples are interleaved: element 0 is channel 0 of the buffer's first frame, and element
        // 2 * 2204 + 1 = 4409 is channel 1 of its last. Buffer 1 starts at frame 2205, so a gap or
        // an overlap between buffers would show here.
        EXPECT_EQ(pcm[0], fixtureSample(index * 2205, 0));
        EXPECT_EQ(pcm[2 * 2204 + 1], fixtureSample(index * 2205 + 2204, 1));
    }

    const auto mono = readNow(wav("mono.wav", 1, 8000, 800));
    EXPECT_EQ(mono->getFormat(), 0x1101);
    EXPECT_EQ(mono->getChannelCount(), 1u);
}

TEST_F(AudioCacheTest, FramesPastTheReportedEndAreKept) {
    const std::string name = wav("long.wav", 1, 8000, 1000);
    // The override is keyed by the full path and must be registered before the read. The file
    // really holds 1000 frames but reports 600.
    shim::AudioFileLengthOverrides::setReportedLength(fullPath(name), 600);
    const auto cache = readNow(name);
    ASSERT_EQ(cache->getState(), State::READY);
    EXPECT_EQ(cache->getTotalFrames(), 1000u);
    EXPECT_EQ(cache->getFramesRead(), 1000u);
    // Taken from the reported length, before the correction.
    EXPECT_FLOAT_EQ(cache->getDuration(), 600.0f / 8000.0f);
}

TEST_F(AudioCacheTest, UnreadableFilesFailAndTellTheirCallbacks) {
    // Covers four ways to fail: too many channels, no frames, a header that is cut short, and a
    // file that does not exist.
    wav("three.wav", 3, 44100, 100);
    wav("empty.wav", 2, 44100, 0);
    kstest::writeTruncatedHeaderWav(_root / "cut.wav");
    for (const char* name : {"three.wav", "empty.wav", "cut.wav", "missing.wav"}) {
        SCOPED_TRACE(name);
        auto cache = std::make_unique<ks::AudioCache>();
        cache->setFullPath(fullPath(name));
        std::vector<bool> loaded;
        int played = 0;
        // Both callbacks are registered before the read, so they have to be stored and called once
        // the outcome is known.
        cache->addLoadCallback([&](bool ok) { loaded.push_back(ok); });
        cache->addPlayCallback([&] { ++played; });
        testing::internal::CaptureStdout();
        cache->readDataTask(cache->getId());
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(cache->getState(), State::FAILED);
        // The play callback has already run when readDataTask() returns, even though the read
        // failed.
        EXPECT_EQ(played, 1);
        // The load callback arrives later and needs pump() to be delivered, unlike the play
        // callback checked above.
        ASSERT_TRUE(pump([&] { return !loaded.empty(); }));
        EXPECT_EQ(loaded, std::vector<bool>{false});

        // Later callbacks get the answer at once.
        cache->addLoadCallback([&](bool ok) { loaded.push_back(ok); });
        cache->addPlayCallback([&] { ++played; });
        EXPECT_EQ(loaded, (std::vector<bool>{false, false}));
        EXPECT_EQ(played, 2);
        // Destroying the cache writes a line of its own, so it is captured separately from the
        // output of the read.
        testing::internal::CaptureStdout();
        cache.reset();
        EXPECT_NE(testing::internal::GetCapturedStdout().find("buffer isn't ready, state=3"),
                  std::string::npos);
    }
}

TEST_F(AudioCacheTest, ReadyCacheAnswersLoadCallbacksAtOnce) {
    const auto cache = readNow(wav("ok.wav", 2, 44100, 1000));
    bool answer = false;
    cache->addLoadCallback([&](bool ok) { answer = ok; });
    // The state is already READY, so the callback runs inside addLoadCallback() and no pump() is
    // needed.
    EXPECT_TRUE(answer);
}

TEST(AudioTaskPool, RunsTasksInOrderAndDropsQueuedOnesAtShutdown) {
    std::vector<int> ran;
    std::mutex ranMutex;
    {
        // With a single worker the tasks cannot overlap, so the order they ran in is the order
        // they were queued in.
        ks::AudioTaskPool pool(1);
        for (int index = 0; index < 20; ++index) {
            pool.addTask([&, index] {
                std::lock_guard<std::mutex> lock(ranMutex);
                ran.push_back(index);
            });
        }
        // Waits for the 20 tasks before the pool goes out of scope, since its destructor would
        // drop those still queued. The lock is released at the end of each pass, which lets the
        // worker add its entry.
        while (true) {
            std::lock_guard<std::mutex> lock(ranMutex);
            if (ran.size() == 20) break;
        }
    }
    for (int index = 0; index < 20; ++index) EXPECT_EQ(ran[size_t(index)], index);

    // Without workers nothing runs; the destructor destroys the queued tasks unrun.
    auto destroyedUnrun = std::make_shared<std::atomic<int>>(0);
    // Counts itself on destruction unless its task ran. It is held through a shared_ptr, so copies
    // of the task share one Probe and it is counted once, when the last owner goes.
    struct Probe {
        std::shared_ptr<std::atomic<int>> count;
        bool ran{false};
        ~Probe() {
            if (!ran) ++*count;
        }
    };
    {
        // No workers, so the three tasks stay queued until the destructor. The local probe pointer
        // ends with each pass, which leaves the queued task as the owner.
        ks::AudioTaskPool idle(0);
        for (int index = 0; index < 3; ++index) {
            auto probe = std::make_shared<Probe>();
            probe->count = destroyedUnrun;
            idle.addTask([probe] { probe->ran = true; });
        }
    }
    EXPECT_EQ(*destroyedUnrun, 3);
}

TEST(AudioTaskPool, RunsUpToFourTasksAtOnce) {
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    std::promise<void> release;
    std::atomic<bool> released{false};
    std::shared_future<void> gate = release.get_future().share();
    // Six tasks for four workers: if the pool ran more than four at once, the peak would rise
    // above 4.
    ks::AudioTaskPool pool; // declared last: its workers are joined before the state goes
    for (int index = 0; index < 6; ++index) {
        pool.addTask([&] {
            const int now = ++running;
            int seen = peak;
            // Raises peak to now unless another task has already set it higher. A failed exchange
            // reloads seen, so the comparison is repeated with the current value.
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {}
            // The fourth task running at once opens the gate. The exchange is needed because
            // running can reach 4 again when the last two tasks start, and a second set_value()
            // would throw.
            if (now == 4 && !released.exchange(true)) release.set_value();
            gate.wait();
            --running;
        });
    }
    gate.wait();
    EXPECT_EQ(peak, 4);
}

// Reads still queued when the audio engine ends are dropped by the pool; their caches must not
// wait for them for ever.
TEST_F(AudioCacheTest, EndWithReadsQueuedReturns) {
    std::promise<void> release;
    // Keeps the workers busy until release is set, so the preloads below stay queued.
    kstest::holdAudioWorkers(release.get_future().share());
    for (int index = 0; index < 6; ++index) {
        const std::string name = wav("queued" + std::to_string(index) + ".wav", 1, 8000, 800);
        ks::AudioEngine::preload(name);
    }
    // The workers are let go while end() runs: the queued reads are dropped, never run.
    std::thread releaser([&release] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        release.set_value();
    });
    testing::internal::CaptureStdout();
    ks::AudioEngine::end();
    const std::string out = testing::internal::GetCapturedStdout();
    // The thread refers to the local promise, so it must be joined before the promise is
    // destroyed.
    releaser.join();
    EXPECT_EQ(ks::AudioEngine::getImpl(), nullptr);
    // State 0 shows that a cache was destroyed before its read had begun.
    EXPECT_NE(out.find("buffer isn't ready, state=0"), std::string::npos) << out;
}

TEST_F(AudioCacheTest, UncachingAQueuedReadSkipsIt) {
    std::promise<void> release;
    kstest::holdAudioWorkers(release.get_future().share());
    const std::string name = wav("later.wav", 1, 8000, 800);
    ks::AudioEngineImpl* impl = ks::AudioEngine::getImpl();
    ks::AudioCache* cache = impl->preload(name, nullptr);
    // The workers are still held, so the read cannot have moved the state on.
    EXPECT_EQ(cache->getState(), State::INITIAL);
    // uncache() blocks this thread until the queued task has run, so another thread has to let the
    // workers go.
    std::thread releaser([&release] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release.set_value();
    });
    testing::internal::CaptureStdout();
    impl->uncache(name); // waits until the task runs and finds the cache destroyed
    testing::internal::GetCapturedStdout();
    releaser.join();
    // Looks the file up by name and leaves the cache pointer alone, because uncache() has ended
    // that object's life.
    EXPECT_EQ(impl->findCache(name), nullptr);
}

} // namespace
