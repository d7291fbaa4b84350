/*
 * One process-wide application object records URL requests and answers them through the main
 * queue. The answer is settled during the call, by the responder if one is set or else by the
 * URL's scheme; only its delivery is put off.
 */
#include "platform-shims/uikit/UIApplication.h"

#include "platform-shims/dispatch/Dispatch.h"
#include "platform-shims/foundation/URL.h"

namespace ui {

const char* const UIApplicationDidBecomeActiveNotification =
    "UIApplicationDidBecomeActiveNotification";
const char* const UIApplicationWillEnterForegroundNotification =
    "UIApplicationWillEnterForegroundNotification";

Application* Application::sharedApplication() {
    static Application application;
    return &application;
}

void Application::openURL(const std::shared_ptr<ns::URL>& url,
                          const OpenExternalURLOptions& /*options*/,
                          std::function<void(bool success)> completion) {
    bool success = false;
    // A null URL is not recorded and counts as a failure, but its completion still runs.
    if (url) {
        _opened.push_back(url->absoluteString());
        success = _openURLResponder ? _openURLResponder(*url) : !url->scheme().empty();
    }
    if (!completion) return;
    auto block = [completion = std::move(completion), success] { completion(success); };
    if (_openURLDelay > 0) {
        // Seconds become nanoseconds: a delay of 0.5 gives 500,000,000.
        const auto delay = static_cast<int64_t>(_openURLDelay * double(NSEC_PER_SEC));
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, delay), dispatch_get_main_queue(),
                       std::move(block));
    } else {
        dispatch_async(dispatch_get_main_queue(), std::move(block));
    }
}

// Completions already queued are not withdrawn; each block owns its callback and its answer.
void Application::resetToDefaults() {
    _delegate.reset();
    _state = ApplicationState::Inactive;
    _orientation = InterfaceOrientation::Portrait;
    _idleTimerDisabled = false;
    _openURLResponder = nullptr;
    _openURLDelay = 0.0;
    _opened.clear();
}

} // namespace ui
