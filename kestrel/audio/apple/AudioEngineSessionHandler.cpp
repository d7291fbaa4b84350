/*
 * Keeps the OpenAL context in step with the iOS audio session. When an interruption begins, the
 * context is detached; when it ends, a flag is set, and the context is restored at once if the app
 * is active or else on its next return to the foreground. setContext() has to supply the context
 * before there is anything to restore.
 */
#include "kestrel/audio/apple/AudioEngineSessionHandler.h"

#include "kestrel/audio/apple/AudioLog.h"
#include "platform-shims/avfoundation/AVAudioSession.h"
#include "platform-shims/foundation/NotificationCenter.h"
#include "platform-shims/uikit/UIApplication.h"

#include <AL/alc.h>

namespace ks {

namespace {
// The same tag as the engine's, so both print under one name.
constexpr const char* TAG = "AudioEngine-inl";
} // namespace

AudioEngineSessionHandler::AudioEngineSessionHandler() {
    ns::NotificationCenter& center = ns::NotificationCenter::defaultCenter();
    const std::shared_ptr<av::AudioSession>& session = av::AudioSession::sharedInstance();
    // The callbacks capture this, so the destructor has to remove all three observers. The session
    // passed here limits this one to interruptions of the shared session.
    _interruptionObserver = center.addObserverForName(
        av::AVAudioSessionInterruptionNotification, session.get(), true,
        [this](const ns::Notification& notification) { handleInterruption(notification); });
    _becomeActiveObserver = center.addObserverForName(
        ui::UIApplicationDidBecomeActiveNotification, true,
        [this](const ns::Notification& notification) { resumeAudio(notification); });
    _enterForegroundObserver = center.addObserverForName(
        ui::UIApplicationWillEnterForegroundNotification, true,
        [this](const ns::Notification& notification) { resumeAudio(notification); });
    // The ambient category mixes with other apps' audio and is muted by the silent switch.
    if (!session->setCategory(av::AVAudioSessionCategoryAmbient)) {
        audio::printLine('E', TAG, 91, "Fail to set audio session.");
    }
}

AudioEngineSessionHandler::~AudioEngineSessionHandler() {
    ns::NotificationCenter& center = ns::NotificationCenter::defaultCenter();
    center.removeObserver(_interruptionObserver);
    center.removeObserver(_becomeActiveObserver);
    center.removeObserver(_enterForegroundObserver);
}

void AudioEngineSessionHandler::handleInterruption(const ns::Notification& notification) {
    if (notification.name() != av::AVAudioSessionInterruptionNotification) return;
    const std::shared_ptr<ns::Dictionary>& userInfo = notification.userInfo();
    auto type = userInfo ? ns::objectAs<ns::Number>(
                               userInfo->objectForKey(av::AVAudioSessionInterruptionTypeKey))
                         : nullptr;
    // Without a readable type the notification is ignored and the context stays as it is.
    if (!type) return;
    const int64_t value = type->longLongValue();
    if (value == av::AVAudioSessionInterruptionTypeBegan) {
        // With no current context, OpenAL calls have no effect until it is set again.
        alcMakeContextCurrent(nullptr);
    } else if (value == av::AVAudioSessionInterruptionTypeEnded) {
        _needReactiveContext = true;
        // In the background the context waits for the next activation.
        if (ui::Application::sharedApplication()->applicationState() ==
            ui::ApplicationState::Active) {
            reactiveAudio();
        }
    }
}

void AudioEngineSessionHandler::resumeAudio(const ns::Notification& /*notification*/) {
    // One return to the app can bring both notifications; the flag lets the first do the work and
    // the second pass.
    reactiveAudio();
}

void AudioEngineSessionHandler::reactiveAudio() {
    if (!_needReactiveContext) return;
    _needReactiveContext = false;
    av::AudioSession& session = *av::AudioSession::sharedInstance();
    if (!session.setCategory(av::AVAudioSessionCategoryAmbient)) {
        audio::printLine('E', TAG, 102, "Fail to set audio session.");
        return;
    }
    // The session is activated before the context is made current, so that OpenAL has an audio
    // output to resume on.
    session.setActive(true);
    if (!alcMakeContextCurrent(static_cast<ALCcontext*>(_context))) {
        audio::printLine('E', TAG, 107, "audio context is invalid, need to recreate!");
    }
}

} // namespace ks
