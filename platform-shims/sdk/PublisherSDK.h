#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ns {
class Dictionary;
} // namespace ns

namespace sdk {

// The publisher SDK's delegate protocol: the four callbacks a game relies on.
class PublisherSDKDelegate {
public:
    virtual ~PublisherSDKDelegate() = default;
    virtual void loginSucceeded(const std::shared_ptr<ns::Dictionary>& userData) = 0;
    virtual void loggedOut() = 0;
    virtual void paymentFinished(bool success) = 0;
    virtual void roleUploaded(bool success) = 0;
};

// Posted on the default notification centre with the SDK's initialisation state (an integer
// number object; 2 means initialised).
inline constexpr const char* PUBLISHER_INIT_STATE_NOTIFICATION =
    "PublisherSDKInitStateNotification";

// Launch options the fake reads in start (number objects as booleans, a string).
inline constexpr const char* PUBLISHER_OPTION_REWARDED_AD_COMPLETED =
    "PublisherSDKRewardedAdCompleted";
inline constexpr const char* PUBLISHER_OPTION_INTERSTITIAL_SHOWN = "PublisherSDKInterstitialShown";
inline constexpr const char* PUBLISHER_OPTION_ENVIRONMENT = "PublisherSDKEnvironment";

// A stand-in for the publisher's account, payment and advertising SDK. It records every call
// and answers as the test (or a launch option) tells it. Completions and delegate callbacks run
// on the thread the test chooses: at once on the caller's thread, later on the main queue (the
// default), or on a worker thread. Safe from any thread.
class PublisherSDK {
public:
    enum class CallbackThread { CALLER, MAIN_QUEUE, WORKER };
    using Completion = std::function<void(bool)>;

    static PublisherSDK& shared();

    // What the game calls.
    void startWithLaunchOptions(const ns::Dictionary* launchOptions);
    bool handleOpenURL(const std::string& url, const ns::Dictionary* options);
    // Held weakly, as the platform holds delegates.
    void setDelegate(const std::weak_ptr<PublisherSDKDelegate>& delegate);
    // Success calls loginSucceeded with a copy of the configured user data; with no user data
    // configured the login fails and nothing is called back.
    void login();
    void logout();
    void showRewardedAd(const std::string& customData, Completion completion);
    void showInterstitialAd(const std::string& customData, Completion completion);
    std::string environment() const;

    // What the test sets and observes.
    void setLoginUserData(std::shared_ptr<ns::Dictionary> userData);
    void setRewardedAdCompleted(bool completed);
    void setInterstitialShown(bool shown);
    void setEnvironment(std::string environment);
    void setCallbackThread(CallbackThread thread);
    // Posts the initialisation-state notification from the calling thread.
    void postInitState(long state);
    // The SDK's own events: a logout from its account screen, payment and role-upload results.
    void simulateLoggedOut();
    void simulatePayment(bool success);
    void simulateRoleUpload(bool success);
    // Each call as "name" or "name:argument", in order.
    std::vector<std::string> calls() const;
    bool hasDelegate() const;
    // Joins every worker callback thread.
    void waitForWorkers();
    // Back to defaults: no calls, no delegate, no user data, ads completed and shown, callbacks
    // on the main queue.
    void reset();

private:
    PublisherSDK() = default;
    void record(std::string call);
    void deliver(std::function<void()> callback);
    std::shared_ptr<PublisherSDKDelegate> currentDelegate() const;

    mutable std::mutex _mutex;
    std::vector<std::string> _calls;
    std::weak_ptr<PublisherSDKDelegate> _delegate;
    std::shared_ptr<ns::Dictionary> _loginUserData;
    bool _rewardedAdCompleted{true};
    bool _interstitialShown{true};
    std::string _environment{"production"};
    CallbackThread _callbackThread{CallbackThread::MAIN_QUEUE};
    std::vector<std::thread> _workers;
};

} // namespace sdk
