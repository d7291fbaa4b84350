/*
 * Keeps the category and active flag of one process-wide audio session and lets tests refuse a
 * category or inject an interruption. A mutex guards the fields, and an interruption updates them
 * first and then tells observers through the default notification centre.
 */
#include "platform-shims/avfoundation/AVAudioSession.h"

#include "platform-shims/foundation/NotificationCenter.h"

namespace av {

const char* const AVAudioSessionCategoryAmbient = "AVAudioSessionCategoryAmbient";
const char* const AVAudioSessionCategorySoloAmbient = "AVAudioSessionCategorySoloAmbient";
const char* const AVAudioSessionInterruptionNotification = "AVAudioSessionInterruptionNotification";
const char* const AVAudioSessionInterruptionTypeKey = "AVAudioSessionInterruptionTypeKey";

namespace {
constexpr int CATEGORY_REFUSED_CODE = 560161140; // '!cat'
} // namespace

AudioSession::AudioSession() : _category(AVAudioSessionCategorySoloAmbient) {}

const std::shared_ptr<AudioSession>& AudioSession::sharedInstance() {
    // A function-local static is initialised once even when several threads arrive together.
    static const std::shared_ptr<AudioSession> session = std::make_shared<AudioSession>();
    return session;
}

bool AudioSession::setCategory(const std::string& category, ns::ErrorPtr* error) {
    std::lock_guard<std::mutex> lock(_mutex);
    // A refusal leaves the previous category in place. An empty name is refused too, whatever the
    // test switch says.
    if (_categoryRefused || category.empty()) {
        if (error) *error = ns::Error::errorWithCode(CATEGORY_REFUSED_CODE, "category refused");
        return false;
    }
    _category = category;
    return true;
}

std::string AudioSession::category() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _category;
}

bool AudioSession::setActive(bool active, ns::ErrorPtr* /*error*/) {
    std::lock_guard<std::mutex> lock(_mutex);
    _active = active;
    // Counts calls, not changes of state: activating an active session adds one more. Deactivation
    // and interruptions leave the count alone.
    if (active) ++_activations;
    return true;
}

bool AudioSession::isActive() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _active;
}

void AudioSession::setCategoryRefused(bool refused) {
    std::lock_guard<std::mutex> lock(_mutex);
    _categoryRefused = refused;
}

uint32_t AudioSession::activationCount() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _activations;
}

void AudioSession::postInterruption(AVAudioSessionInterruptionType type) {
    if (type == AVAudioSessionInterruptionTypeBegan) {
        // The lock ends with this block, before the notification goes out. An observer may call
        // setActive on the same thread, and that would deadlock on this non-recursive mutex if it
        // were still held. An "ended" interruption does not reactivate the session; that takes a
        // setActive(true).
        std::lock_guard<std::mutex> lock(_mutex);
        _active = false; // the system deactivates the session
    }
    auto userInfo = ns::Dictionary::dictionary();
    userInfo->setObject(ns::Number::numberWithUnsignedLongLong(type),
                        AVAudioSessionInterruptionTypeKey);
    ns::NotificationCenter::defaultCenter().postNotificationName(
        AVAudioSessionInterruptionNotification, sharedInstance(), userInfo);
}

void AudioSession::resetToDefaults() {
    std::lock_guard<std::mutex> lock(_mutex);
    _category = AVAudioSessionCategorySoloAmbient;
    _active = false;
    _categoryRefused = false;
    _activations = 0;
}

} // namespace av
