// Audio: decoding through our decoder against bare libsndfile, and the back end's update over
// 24 playing sounds against the 24 source-state queries it cannot do without.

#include "bench/AudioFixtures.h"
#include "bench/RatioReporter.h"
#include "kestrel/audio/AudioEngine.h"
#include "kestrel/audio/apple/AudioDecoder.h"
#include "kestrel/audio/apple/AudioEngine-inl.h"
#include "kestrel/audio/apple/AudioPlayer.h"
#include "kestrel/core/platform/FileUtils.h"

#include <AL/al.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

using ks::bench::BenchFileUtils;

// Counts frames, not samples: a stereo frame is two 16-bit samples, so a buffer for the whole file
// takes FRAMES * 2 shorts or FRAMES * 4 bytes.
constexpr uint32_t FRAMES = ks::bench::WAV_RATE * 5; // 5 s of stereo

std::string fixturePath() {
    // The static makes the first call write the file; later calls return a copy of the same path,
    // so both decoders and the 24 players read one file.
    static const std::string path = ks::bench::writeStereoWav("ks-bench-audio.wav", FRAMES);
    return path;
}

void BM_Decode_Baseline(benchmark::State& state) {
    const std::string path = fixturePath();
    std::vector<short> pcm(size_t(FRAMES) * 2);
    for (auto _ : state) {
        // Zeroed because libsndfile wants the format field to be 0 when a file is opened for
        // reading.
        SF_INFO info{};
        SNDFILE* in = sf_open(path.c_str(), SFM_READ, &info);
        benchmark::DoNotOptimize(sf_readf_short(in, pcm.data(), FRAMES));
        sf_close(in);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * FRAMES * 4);
}
BENCHMARK(BM_Decode_Baseline)->Name("decode/baseline")->Unit(benchmark::kMillisecond);

void BM_Decode_Ours(benchmark::State& state) {
    const std::string path = fixturePath();
    std::vector<char> pcm(size_t(FRAMES) * 4);
    for (auto _ : state) {
        // Built inside the loop so that opening and tearing down are timed, as sf_open and
        // sf_close are in the baseline.
        ks::AudioDecoder decoder;
        decoder.open(path.c_str());
        benchmark::DoNotOptimize(decoder.readFull(FRAMES, pcm.data()));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * FRAMES * 4);
}
BENCHMARK(BM_Decode_Ours)->Name("decode/ours")->Unit(benchmark::kMillisecond);

// 24 looping sounds, started once for both runs.
ks::AudioEngineImpl* playingBackEnd() {
    // The lambda runs once, on the first call, which both update benchmarks make before their
    // timed loops; start-up is therefore never measured.
    static ks::AudioEngineImpl* impl = [] {
        static BenchFileUtils files;
        const std::string path = fixturePath();
        std::vector<int32_t> ids;
        for (int i = 0; i < 24; ++i) ids.push_back(ks::AudioEngine::play2d(path, true));
        ks::AudioEngineImpl* backEnd = ks::AudioEngine::getImpl();
        for (int32_t id : ids) {
            // Polls until each player reports that it has started; measuring earlier could time an
            // update with fewer than 24 sounds playing.
            while (backEnd && !backEnd->findPlayer(id)->isStarted()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return backEnd;
    }();
    return impl;
}

void BM_Update_Baseline(benchmark::State& state) {
    ks::AudioEngineImpl* impl = playingBackEnd();
    const uint32_t* sources = impl->getSources();
    for (auto _ : state) {
        for (int i = 0; i < 24; ++i) {
            ALint sourceState = 0;
            alGetSourcei(sources[i], AL_SOURCE_STATE, &sourceState);
            benchmark::DoNotOptimize(sourceState);
        }
    }
}
BENCHMARK(BM_Update_Baseline)->Name("update24/baseline");

void BM_Update_Ours(benchmark::State& state) {
    ks::AudioEngineImpl* impl = playingBackEnd();
    for (auto _ : state) impl->update(0.05f);
    // Checked after the timing. With fewer than 24 players the update would do less work than the
    // 24 queries it is compared with.
    if (impl->getPlayerCount() != 24) state.SkipWithError("a player ended");
}
BENCHMARK(BM_Update_Ours)->Name("update24/ours");

} // namespace

int main(int argc, char** argv) {
    // Has to precede the benchmarks, since OpenAL Soft reads the variable when it initialises.
    setenv("ALSOFT_DRIVERS", "null", 0); // no sound card needed; a set value is kept
    const int result = ks::bench::runWithRatios(argc, argv);
    // Comes after the run because the benchmarks share one back end and leave its sounds looping.
    ks::AudioEngine::end();
    return result;
}
