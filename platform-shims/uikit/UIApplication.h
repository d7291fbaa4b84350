#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ns {
class URL;
} // namespace ns

namespace ui {

class Window;

enum class InterfaceOrientation : int {
    Unknown = 0,
    Portrait = 1,
    PortraitUpsideDown = 2,
    LandscapeRight = 3, // home button on the right
    LandscapeLeft = 4,
};

// The object the application's life-cycle calls go to; the game shell provides it.
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual Window* window() const = 0;
};

using OpenExternalURLOptions = std::map<std::string, std::string>;

enum class ApplicationState : int {
    Active = 0,
    Inactive = 1,
    Background = 2,
};

// Posted on the default notification centre (platform-shims/foundation/NotificationCenter.h),
// with no object, right after the delegate got the matching call.
extern const char* const UIApplicationDidBecomeActiveNotification;
extern const char* const UIApplicationWillEnterForegroundNotification;

// The running application. Main thread only.
class Application {
public:
    static Application* sharedApplication();

    const std::shared_ptr<ApplicationDelegate>& delegate() const { return _delegate; }
    void setDelegate(std::shared_ptr<ApplicationDelegate> delegate) {
        _delegate = std::move(delegate);
    }

    // Inactive until the application driver has made the application active.
    ApplicationState applicationState() const { return _state; }
    void setApplicationState(ApplicationState state) { _state = state; }

    InterfaceOrientation statusBarOrientation() const { return _orientation; }
    bool isIdleTimerDisabled() const { return _idleTimerDisabled; }
    void setIdleTimerDisabled(bool disabled) { _idleTimerDisabled = disabled; }

    // Asks the system to open the URL. The completion always comes later, on the main queue
    // (after this call returned), with the system's answer.
    void openURL(const std::shared_ptr<ns::URL>& url, const OpenExternalURLOptions& options,
                 std::function<void(bool success)> completion);

    // Device facts and observation points for tests.
    void setStatusBarOrientation(InterfaceOrientation orientation) { _orientation = orientation; }
    // Decides whether a URL opens; by default one with a scheme does.
    void setOpenURLResponder(std::function<bool(const ns::URL&)> responder) {
        _openURLResponder = std::move(responder);
    }
    // Seconds between the request and the completion (0: the next main-queue pass).
    void setOpenURLCompletionDelay(double seconds) { _openURLDelay = seconds; }
    const std::vector<std::string>& openedURLs() const { return _opened; }
    void resetToDefaults();

private:
    Application() = default;

    std::shared_ptr<ApplicationDelegate> _delegate;
    ApplicationState _state{ApplicationState::Inactive};
    InterfaceOrientation _orientation{InterfaceOrientation::Portrait};
    bool _idleTimerDisabled{false};
    std::function<bool(const ns::URL&)> _openURLResponder;
    double _openURLDelay{0.0};
    std::vector<std::string> _opened;
};

} // namespace ui
