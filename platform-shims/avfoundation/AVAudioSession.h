#pragma once

#include "platform-shims/foundation/Error.h"
#include "platform-shims/objc-runtime/Object.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace av {

extern const char* const AVAudioSessionCategoryAmbient;          // "AVAudioSessionCategoryAmbient"
extern const char* const AVAudioSessionCategorySoloAmbient;      // the platform's default
extern const char* const AVAudioSessionInterruptionNotification; // object: the shared session
extern const char* const AVAudioSessionInterruptionTypeKey;      // user info: a number

enum AVAudioSessionInterruptionType : uint64_t {
    AVAudioSessionInterruptionTypeEnded = 0,
    AVAudioSessionInterruptionTypeBegan = 1,
};

// The application's audio session: its category and whether it is active. Off the platform
// nothing interrupts it, so tests inject the interruptions, which are posted on the default
// notification centre (platform-shims/foundation/NotificationCenter.h) on the calling thread.
class AudioSession final : public objc::Object {
public:
    static const std::shared_ptr<AudioSession>& sharedInstance();

    // False (with an error when asked for one) while a test makes the category refuse.
    bool setCategory(const std::string& category, ns::ErrorPtr* error = nullptr);
    std::string category() const;
    bool setActive(bool active, ns::ErrorPtr* error = nullptr);
    bool isActive() const;

    // Test points.
    void setCategoryRefused(bool refused);
    uint32_t activationCount() const; // setActive(true) calls that succeeded
    void postInterruption(AVAudioSessionInterruptionType type);
    void resetToDefaults();

    AudioSession(); // use sharedInstance()

private:
    mutable std::mutex _mutex;
    std::string _category;
    bool _active{false};
    bool _categoryRefused{false};
    uint32_t _activations{0};
};

} // namespace av
