#include "kestrel/audio/AudioEngine.h"

#include "tests/audio/AudioTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Before OpenAL reads its settings: a driver that does not exist, so no device opens.
const bool gNoDriver = [] { return setenv("ALSOFT_DRIVERS", "no-such-driver", 1) == 0; }();

using ks::AudioEngine;

class AudioNoDeviceTest : public kstest::AudioTest {};

// Without a device every call that needs the back end tries again and answers neutrally.
TEST_F(AudioNoDeviceTest, FailedInitIsRetriedAndAnswersNeutrally) {
    ASSERT_TRUE(gNoDriver);
    const std::string name = wav("tone.wav", 1, 8000, 800);
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_FALSE(AudioEngine::lazyInit());
        EXPECT_EQ(AudioEngine::getImpl(), nullptr);
        EXPECT_EQ(AudioEngine::play2d(name), -1);
        EXPECT_EQ(AudioEngine::getDurationFromFile(name), -1.0f);
        EXPECT_EQ(AudioEngine::getPCMHeader(name).audioFormat, 0u);
        EXPECT_TRUE(AudioEngine::getOriginalPCMBuffer(name, 0).empty());
        bool called = false;
        AudioEngine::preload(name, [&](bool) { called = true; });
        EXPECT_FALSE(called);
    }
}

} // namespace
