/*
 * Runs script snippets against jsb.AudioEngine and checks from C++ what they return, what they log
 * and which bytes they hand back. The fixture gives each test its own temp directory, a file
 * lookup rooted there and an application, and then lets the base fixture set up. Tests write small
 * wav files into that directory and name them in script. Script globals declared by one run() call
 * stay visible to the later calls of the same test, so the order of the calls matters.
 */
#include "kestrel/audio/AudioEngine.h"
#include "kestrel/bindings/auto/jsb_audio_auto.h"
#include "kestrel/bindings/manual/jsb_audio_manual.h"
#include "kestrel/core/platform/ApplicationRegistry.h"
#include "kestrel/core/platform/BaseEngine.h"
#include "kestrel/foundation/Scheduler.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/support/SchedulerOnlyApplication.h"
#include "tests/support/TempDir.h"
#include "tests/support/bindings/BindingHarness.h"

#include <gmock/gmock.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace {

using kstest::BindingTest;

class AudioScriptTest : public BindingTest {
protected:
    // Set in the constructor because the test framework calls SetUp only after construction, so
    // the list is complete by then.
    AudioScriptTest() { _registerCallbacks = {register_all_audio, register_all_audio_manual}; }
    void SetUp() override {
        _root = kstest::makeTempDir("ks-audio-script");
        ASSERT_FALSE(_root.empty());
        _files = std::make_unique<kstest::PosixFileUtils>(_root.string());
        _application = ks::ApplicationRegistry::getInstance()
                           ->createApplication<kstest::SchedulerOnlyApplication>(0, nullptr);
        // Comes last, so the files and the application already exist when the base fixture sets
        // up.
        BindingTest::SetUp();
    }
    void TearDown() override {
        // The script side goes first, while the audio engine, the application and the files are
        // still there.
        BindingTest::TearDown();
        ks::AudioEngine::end();
        // The limit is static and outlives the fixture, so a value set by one test would otherwise
        // carry over into the next.
        ks::AudioEngine::setMaxAudioInstance(24);
        _application.reset();
        ks::ApplicationRegistry::getInstance()->releaseAllApplications();
        _files.reset();
        std::filesystem::remove_all(_root);
    }
    // Writes the file under _root but returns the bare name, which is the form the scripts use.
    std::string wav(const std::string& name, uint32_t channels, uint32_t frames) {
        kstest::writeWav(_root / name, channels, 22050, frames);
        return name;
    }

    std::filesystem::path _root;
    std::unique_ptr<kstest::PosixFileUtils> _files;
    std::shared_ptr<ks::BaseApplication> _application;
};

TEST_F(AudioScriptTest, TheEngineClassHasItsThirtyStaticsAndTheTwoPcmReads) {
    const char* names[] = {"lazyInit",
                           "end",
                           "getDefaultProfile",
                           "play2d",
                           "setLoop",
                           "isLoop",
                           "setVolume",
                           "setVolumeFactor",
                           "getVolume",
                           "pause",
                           "pauseAll",
                           "resume",
                           "resumeAll",
                           "stop",
                           "stopAll",
                           "setCurrentTime",
                           "getCurrentTime",
                           "getDuration",
                           "getDurationFromFile",
                           "getState",
                           "setFinishCallback",
                           "getMaxAudioInstance",
                           "setMaxAudioInstance",
                           "uncache",
                           "uncacheAll",
                           "getProfile",
                           "preload",
                           "getPlayingAudioCount",
                           "setEnabled",
                           "isEnabled",
                           "getPCMHeader",
                           "getOriginalPCMBuffer"};
    for (const char* name : names) {
        // typeof gives 'undefined' for a missing member instead of throwing, so one absent
        // function fails its own check and the loop goes on to the next name.
        EXPECT_TRUE(
            run(std::string("typeof jsb.AudioEngine.") + name + " === 'function'").toBoolean())
            << name;
    }
}

TEST_F(AudioScriptTest, PcmReadsGiveTheHeaderAndOneChannelsSamples) {
    const uint32_t frames = 300;
    wav("stereo.wav", 2, frames);
    // Joining the keys checks their order as well as their names. The global h is read again by
    // the next three checks.
    EXPECT_EQ(
        run("var h = jsb.AudioEngine.getPCMHeader('stereo.wav'); Object.keys(h).join()").toString(),
        "totalFrames,sampleRate,bytesPerFrame,channelCount,audioFormat");
    EXPECT_EQ(run("h.totalFrames").toDouble(), double(frames));
    EXPECT_EQ(run("h.channelCount").toDouble(), 2.0);
    // Two channels of two bytes each make 4 bytes per frame.
    EXPECT_EQ(run("h.bytesPerFrame").toDouble(), 4.0);
    // The channel is passed once as a number and once as a string, and both must select the same
    // samples.
    for (const char* channel : {"1", "'1'"}) {
        se::Value buffer =
            run(std::string("jsb.AudioEngine.getOriginalPCMBuffer('stereo.wav', ") + channel + ")");
        uint8_t* data = nullptr;
        size_t length = 0;
        ASSERT_TRUE(buffer.isObject());
        ASSERT_TRUE(buffer.toObject()->getArrayBufferData(&data, &length));
        // One channel of 300 frames at two bytes a sample is 600 bytes; both channels interleaved
        // would be 1200.
        ASSERT_EQ(length, frames * 2U) << channel;
        for (uint32_t frame = 0; frame < frames; ++frame) {
            int16_t sample = 0;
            // Copied out rather than read through a cast pointer, which would break the aliasing
            // rules and assume alignment.
            std::memcpy(&sample, data + frame * 2, 2);
            ASSERT_EQ(sample, kstest::fixtureSample(frame, 1)) << "frame " << frame;
        }
    }
    // Channels count from 0, so 2 is past the end of a stereo file: the result is an empty buffer,
    // not an error.
    EXPECT_EQ(run("jsb.AudioEngine.getOriginalPCMBuffer('stereo.wav', 2).byteLength").toDouble(),
              0.0);
    EXPECT_EQ(run("jsb.AudioEngine.getPCMHeader('missing.wav').totalFrames").toDouble(), 0.0);
    kstest::CapturedLog log;
    se::Value none = run("jsb.AudioEngine.getPCMHeader()");
    const auto lines = kstest::logLines(log.stop());
    EXPECT_TRUE(none.isUndefined());
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 0, was expecting 1")) << joined(lines);
    EXPECT_TRUE(hasLine(logOf("jsb.AudioEngine.getOriginalPCMBuffer(true, 0)"),
                        "Error processing arguments"));
}

TEST_F(AudioScriptTest, StaticsCheckTheirArgumentsAndLimits) {
    // Both 0 and 25 are refused and 24 is accepted, so the accepted range ends at 24.
    EXPECT_EQ(run("[0, 25, 24].map(n => jsb.AudioEngine.setMaxAudioInstance(n)).join()").toString(),
              "false,false,true");
    EXPECT_EQ(run("jsb.AudioEngine.getMaxAudioInstance()").toDouble(), 24.0);
    EXPECT_TRUE(run("jsb.AudioEngine.getProfile(99) === null").toBoolean());
    // The constructor ignores its three arguments: the name stays empty and both numbers stay 0.
    // The global p is used again by the last case below.
    EXPECT_EQ(
        run("var p = new jsb.AudioProfile(1, 2, 3); [p.name, p.maxInstances, p.minDelay].join()")
            .toString(),
        ",0,0");
    struct Case {
        const char* code;
        const char* line;
    };
    const Case cases[] = {
        {"jsb.AudioEngine.play2d('a', false, 1, null, 5)", "wrong number of arguments: 5"},
        {"jsb.AudioEngine.setFinishCallback(1, 3)", "Error processing arguments"},
        {"jsb.AudioEngine.preload('a', 3)", "wrong number of arguments: 2"},
        {"jsb.AudioEngine.uncache({})", "Error processing arguments"},
        {"p.name = {}", "Error processing arguments"},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case keeps a line logged by one from satisfying the next.
        kstest::CapturedLog log;
        se::Value value = run(c.code);
        const auto lines = kstest::logLines(log.stop());
        EXPECT_TRUE(hasLine(lines, c.line)) << c.code << "\n" << joined(lines);
    }
    // The refused assignment of an object left the name as it was.
    EXPECT_EQ(run("p.name").toString(), "");
}

TEST_F(AudioScriptTest, PreloadCallsTheScriptFunction) {
    wav("mono.wav", 1, 4410);
    run("var answers = []; jsb.AudioEngine.preload('mono.wav', ok => answers.push(ok));"
        "jsb.AudioEngine.preload('missing.wav', ok => answers.push(ok));");
    ks::Scheduler& scheduler = *_application->getEngine()->getScheduler();
    // Stops once both answers are in, or after 400 rounds, which is at least two seconds of
    // sleeping. On a timeout the final check fails because an answer is missing.
    for (int i = 0; i < 400 && run("answers.length").toDouble() < 2; ++i) {
        // The test has to drive the scheduler itself; each round advances it and then runs the
        // functions posted to it.
        scheduler.update(0.05f);
        scheduler.runPostedFunctions();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Sorted because the two answers may come in either order: false for the missing file, true
    // for the real one.
    EXPECT_EQ(run("answers.sort().join()").toString(), "false,true");
}

TEST_F(AudioScriptTest, EndDetachesScriptObjectsOfTheDefaultProfile) {
    run("var d = jsb.AudioEngine.getDefaultProfile(); var again = "
        "jsb.AudioEngine.getDefaultProfile();");
    // Two calls must give the very same script object, not two wrappers of one profile.
    EXPECT_TRUE(run("d === again && d.name !== undefined").toBoolean());
    const auto lines = logOf("jsb.AudioEngine.end()");
    EXPECT_TRUE(lines.empty()) << joined(lines);
    // The script object outlives end(), but its properties then read as undefined.
    EXPECT_TRUE(run("d.name === undefined && d.maxInstances === undefined").toBoolean());
    // The comma expression yields true only if the assignment before it does not throw.
    EXPECT_TRUE(run("(d.minDelay = 1, true)").toBoolean());
}

// An id given to getProfile is that of a playing audio and finds the profile it was started with;
// an unknown name gives null.
TEST_F(AudioScriptTest, Play2dFillsTheDefaultsAndProfilesAreFoundByIdOrName) {
    wav("mono.wav", 1, 4410);
    // The first call leaves out loop and volume and gets false and 1. The second passes 1 and
    // '0.5', which convert to true and 0.5.
    EXPECT_EQ(run("var A = jsb.AudioEngine; var a = A.play2d('mono.wav');"
                  "var b = A.play2d('mono.wav', 1, '0.5');"
                  "[a >= 0, A.isLoop(a), A.getVolume(a), A.isLoop(b), A.getVolume(b)].join()")
                  .toString(),
              "true,false,1,true,0.5");
    // A String takes the name form; a number the id form.
    EXPECT_EQ(
        run("var music = new jsb.AudioProfile(); music.name = 'music'; music.maxInstances = 3;"
            "var c = A.play2d('mono.wav', false, 1, music);"
            "[A.getProfile('music').maxInstances, A.getProfile(c).name,"
            " A.getProfile('none') === null].join()")
            .toString(),
        "3,music,true");
}

} // namespace
