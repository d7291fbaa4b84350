#pragma once

#include <cstdint>

namespace ns {
class Notification;
} // namespace ns

namespace ks {

// Keeps the OpenAL context usable across audio-session interruptions: detaches it when one
// begins and makes it current again once it has ended and the application is active. Created
// by the audio back end's init; observes the default notification centre on the main thread.
class AudioEngineSessionHandler final {
public:
    AudioEngineSessionHandler(); // observes, then sets the ambient category
    ~AudioEngineSessionHandler();
    AudioEngineSessionHandler(const AudioEngineSessionHandler&) = delete;
    AudioEngineSessionHandler& operator=(const AudioEngineSessionHandler&) = delete;

    bool needReactiveContext() const { return _needReactiveContext; }
    void setNeedReactiveContext(bool need) { _needReactiveContext = need; }
    // The OpenAL context to restore (an ALCcontext), set once the back end has made it.
    void setContext(void* context) { _context = context; }

    void handleInterruption(const ns::Notification& notification);
    void resumeAudio(const ns::Notification& notification);
    void reactiveAudio();

private:
    bool _needReactiveContext{false};
    void* _context{nullptr};
    uint64_t _interruptionObserver{0};
    uint64_t _becomeActiveObserver{0};
    uint64_t _enterForegroundObserver{0};
};

} // namespace ks
