/*
 * Plays the part of a publisher SDK whose outcomes are set in advance. The calls that an app makes
 * are logged as strings, and their results go through deliver, which picks the thread. Delegate
 * callbacks look up the weakly held delegate only when they run, so they reach whichever one is
 * set by then. One non-recursive mutex guards the state, and it has to be free whenever a callback
 * runs.
 */
#include "platform-shims/sdk/PublisherSDK.h"

#include "platform-shims/dispatch/Dispatch.h"
#include "platform-shims/foundation/NotificationCenter.h"
#include "platform-shims/foundation/Object.h"

namespace sdk {

namespace {

// A shallow copy, so the receiver may change its dictionary without touching ours.
std::shared_ptr<ns::Dictionary> copyOf(const ns::Dictionary& source) {
    // Only the entries are copied; the values are the same objects in both dictionaries.
    auto copy = ns::Dictionary::dictionary();
    for (const auto& [key, value] : source.entries()) copy->setObject(value, key);
    return copy;
}

} // namespace

PublisherSDK& PublisherSDK::shared() {
    static PublisherSDK* const instance = new PublisherSDK(); // outlives every static observer
    return *instance;
}

void PublisherSDK::record(std::string call) {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back(std::move(call));
}

// Runs the callback in place, on the main queue or on a new thread, by the setting at the time of
// the call. The setting is read in a scope of its own, because an in-place callback may take the
// mutex again through currentDelegate.
void PublisherSDK::deliver(std::function<void()> callback) {
    CallbackThread where;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        where = _callbackThread;
    }
    switch (where) {
    case CallbackThread::CALLER: callback(); break;
    case CallbackThread::MAIN_QUEUE:
        dispatch_async(dispatch_get_main_queue(), std::move(callback));
        break;
    case CallbackThread::WORKER: {
        std::lock_guard<std::mutex> lock(_mutex);
        // The thread may start before the lock is released; a callback that needs the mutex then
        // waits for this scope to end. The thread is kept so that waitForWorkers can join it.
        _workers.emplace_back(std::move(callback));
        break;
    }
    }
}

std::shared_ptr<PublisherSDKDelegate> PublisherSDK::currentDelegate() const {
    std::lock_guard<std::mutex> lock(_mutex);
    // Null when no delegate is set or it has been destroyed; otherwise the result keeps it alive
    // during the callback.
    return _delegate.lock();
}

void PublisherSDK::startWithLaunchOptions(const ns::Dictionary* launchOptions) {
    // Logged before the lock below, since record takes the same mutex.
    record("start");
    if (launchOptions == nullptr) return;
    std::lock_guard<std::mutex> lock(_mutex);
    // Each option is applied by itself: where the lookup yields null, the earlier value stays.
    if (auto n = ns::objectAs<ns::Number>(
            launchOptions->objectForKey(PUBLISHER_OPTION_REWARDED_AD_COMPLETED))) {
        _rewardedAdCompleted = n->boolValue();
    }
    if (auto n = ns::objectAs<ns::Number>(
            launchOptions->objectForKey(PUBLISHER_OPTION_INTERSTITIAL_SHOWN))) {
        _interstitialShown = n->boolValue();
    }
    if (auto s =
            ns::objectAs<ns::String>(launchOptions->objectForKey(PUBLISHER_OPTION_ENVIRONMENT))) {
        _environment = s->UTF8String();
    }
}

bool PublisherSDK::handleOpenURL(const std::string& url, const ns::Dictionary* /*options*/) {
    record("handleOpenURL:" + url);
    return true;
}

void PublisherSDK::setDelegate(const std::weak_ptr<PublisherSDKDelegate>& delegate) {
    record("setDelegate");
    std::lock_guard<std::mutex> lock(_mutex);
    _delegate = delegate;
}

void PublisherSDK::login() {
    record("login");
    std::shared_ptr<ns::Dictionary> userData;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_loginUserData) userData = copyOf(*_loginUserData);
    }
    // Without user data the login is logged, but the delegate hears nothing.
    if (!userData) return;
    // The copy was made at the time of the call, so a later setLoginUserData does not alter a
    // callback still waiting.
    deliver([this, userData] {
        if (auto delegate = currentDelegate()) delegate->loginSucceeded(userData);
    });
}

void PublisherSDK::logout() {
    record("logout");
    simulateLoggedOut();
}

void PublisherSDK::showRewardedAd(const std::string& customData, Completion completion) {
    record("showRewardedAd:" + customData);
    bool completed;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // The outcome is fixed now: changing it before a queued completion runs affects later
        // calls only. The custom data goes into the log alone, so "x" is recorded as
        // "showRewardedAd:x".
        completed = _rewardedAdCompleted;
    }
    if (completion) deliver([completion, completed] { completion(completed); });
}

void PublisherSDK::showInterstitialAd(const std::string& customData, Completion completion) {
    record("showInterstitialAd:" + customData);
    bool shown;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        shown = _interstitialShown;
    }
    if (completion) deliver([completion, shown] { completion(shown); });
}

std::string PublisherSDK::environment() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _environment;
}

void PublisherSDK::setLoginUserData(std::shared_ptr<ns::Dictionary> userData) {
    std::lock_guard<std::mutex> lock(_mutex);
    _loginUserData = std::move(userData);
}

void PublisherSDK::setRewardedAdCompleted(bool completed) {
    std::lock_guard<std::mutex> lock(_mutex);
    _rewardedAdCompleted = completed;
}

void PublisherSDK::setInterstitialShown(bool shown) {
    std::lock_guard<std::mutex> lock(_mutex);
    _interstitialShown = shown;
}

void PublisherSDK::setEnvironment(std::string environment) {
    std::lock_guard<std::mutex> lock(_mutex);
    _environment = std::move(environment);
}

void PublisherSDK::setCallbackThread(CallbackThread thread) {
    std::lock_guard<std::mutex> lock(_mutex);
    _callbackThread = thread;
}

void PublisherSDK::postInitState(long state) {
    // Posted directly, not through deliver, so the callback thread setting has no effect here.
    ns::NotificationCenter::defaultCenter().postNotificationName(
        PUBLISHER_INIT_STATE_NOTIFICATION, ns::Number::numberWithLongLong(state));
}

void PublisherSDK::simulateLoggedOut() {
    deliver([this] {
        if (auto delegate = currentDelegate()) delegate->loggedOut();
    });
}

void PublisherSDK::simulatePayment(bool success) {
    deliver([this, success] {
        if (auto delegate = currentDelegate()) delegate->paymentFinished(success);
    });
}

void PublisherSDK::simulateRoleUpload(bool success) {
    deliver([this, success] {
        if (auto delegate = currentDelegate()) delegate->roleUploaded(success);
    });
}

std::vector<std::string> PublisherSDK::calls() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _calls;
}

bool PublisherSDK::hasDelegate() const { return currentDelegate() != nullptr; }

void PublisherSDK::waitForWorkers() {
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Taken out under the lock but joined without it: a worker may need the mutex to finish,
        // and joining while holding it would deadlock. A worker started meanwhile stays in the
        // member list for the next call.
        workers.swap(_workers);
    }
    for (std::thread& t : workers) t.join();
}

void PublisherSDK::reset() {
    // Comes first, as it takes the mutex itself and lets the workers it joins finish with the old
    // state. Blocks already on the main queue are not withdrawn; their delegate lookup gives null
    // unless a new delegate is set by then.
    waitForWorkers();
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.clear();
    _delegate.reset();
    _loginUserData.reset();
    _rewardedAdCompleted = true;
    _interstitialShown = true;
    _environment = "production";
    _callbackThread = CallbackThread::MAIN_QUEUE;
}

} // namespace sdk
