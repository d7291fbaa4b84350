/*
 * Checks how interruptions of the audio session detach the OpenAL context and when it is attached
 * again. The tests play the system's part by posting to the shim session, application and
 * notification centre, and read alcGetCurrentContext() straight after each post, with no pumping
 * in between. Those shims are shared by the whole process, so their state has to be reset after
 * each test.
 */
#include "kestrel/audio/apple/AudioEngineSessionHandler.h"

#include "kestrel/audio/AudioEngine.h"
#include "platform-shims/avfoundation/AVAudioSession.h"
#include "platform-shims/foundation/NotificationCenter.h"
#include "platform-shims/uikit/UIApplication.h"
#include "tests/audio/AudioTestSupport.h"

#include <AL/alc.h>

#include <gtest/gtest.h>

namespace {

using ks::AudioEngine;

class AudioEngineSessionHandlerTest : public kstest::AudioTest {
protected:
    // A refused category or a background state left behind would otherwise carry over into the
    // next test.
    void TearDown() override {
        av::AudioSession::sharedInstance()->resetToDefaults();
        ui::Application::sharedApplication()->resetToDefaults();
        AudioTest::TearDown();
    }
    static void post(const char* name) {
        ns::NotificationCenter::defaultCenter().postNotificationName(name, nullptr);
    }
};

TEST_F(AudioEngineSessionHandlerTest, InterruptionDetachesTheContextUntilTheAppIsActive) {
    // Counted before lazyInit, so that the comparison after end() shows that every observer added
    // in between was removed.
    const size_t observersBefore = ns::NotificationCenter::defaultCenter().observerCount();
    av::AudioSession& session = *av::AudioSession::sharedInstance();
    ui::Application& application = *ui::Application::sharedApplication();
    application.setApplicationState(ui::ApplicationState::Active);
    ASSERT_TRUE(AudioEngine::lazyInit());
    EXPECT_EQ(session.category(), av::AVAudioSessionCategoryAmbient);
    ALCcontext* context = alcGetCurrentContext();
    ASSERT_NE(context, nullptr);

    // Ended while active: restored at once.
    session.postInterruption(av::AVAudioSessionInterruptionTypeBegan);
    EXPECT_EQ(alcGetCurrentContext(), nullptr);
    session.postInterruption(av::AVAudioSessionInterruptionTypeEnded);
    EXPECT_EQ(alcGetCurrentContext(), context);
    EXPECT_TRUE(session.isActive());

    // Ended in the background: restored when the application comes back.
    session.postInterruption(av::AVAudioSessionInterruptionTypeBegan);
    // The application state at the time of the Ended post decides: in the background the context
    // stays detached and the restore is left for a later notification.
    application.setApplicationState(ui::ApplicationState::Background);
    session.postInterruption(av::AVAudioSessionInterruptionTypeEnded);
    EXPECT_EQ(alcGetCurrentContext(), nullptr);
    post(ui::UIApplicationWillEnterForegroundNotification);
    EXPECT_EQ(alcGetCurrentContext(), context);

    // Activation without an interruption changes nothing; one whose category is refused waits.
    session.postInterruption(av::AVAudioSessionInterruptionTypeBegan);
    session.postInterruption(av::AVAudioSessionInterruptionTypeEnded); // background still
    session.setCategoryRefused(true);
    testing::internal::CaptureStdout();
    post(ui::UIApplicationDidBecomeActiveNotification);
    // Becoming active tries the pending restore, but the refused category stops it before the
    // context is attached, so the context remains null.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "E/AudioEngine-inl (102): Fail to set audio session.\n");
    EXPECT_EQ(alcGetCurrentContext(), nullptr);
    session.setCategoryRefused(false);

    AudioEngine::end();
    EXPECT_EQ(ns::NotificationCenter::defaultCenter().observerCount(), observersBefore);
}

TEST_F(AudioEngineSessionHandlerTest, RefusedCategoryAtCreationIsLogged) {
    av::AudioSession::sharedInstance()->setCategoryRefused(true);
    testing::internal::CaptureStdout();
    { ks::AudioEngineSessionHandler handler; }
    // The inner block destroys the handler before the output is read, so its destructor must not
    // log anything either.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "E/AudioEngine-inl (91): Fail to set audio session.\n");
}

} // namespace
