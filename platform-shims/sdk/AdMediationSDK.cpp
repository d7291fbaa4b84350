/*
 * Keeps a list of the configurations it was initialised with, which callers read back as a copy.
 * The mutex guards that list; building a configuration touches no shared state.
 */
#include "platform-shims/sdk/AdMediationSDK.h"

#include "platform-shims/dispatch/Dispatch.h"

namespace sdk {

AdMediationSDK& AdMediationSDK::shared() {
    static AdMediationSDK* const instance = new AdMediationSDK();
    return *instance;
}

std::shared_ptr<const AdMediationSDK::InitializationConfiguration>
AdMediationSDK::createInitializationConfiguration(
    const std::string& sdkKey, const std::function<void(ConfigurationBuilder&)>& builder) {
    ConfigurationBuilder b;
    // An empty builder function is allowed and leaves the provider an empty string.
    if (builder) builder(b);
    return std::make_shared<const InitializationConfiguration>(
        InitializationConfiguration{sdkKey, b._provider});
}

void AdMediationSDK::initializeWithConfiguration(
    const std::shared_ptr<const InitializationConfiguration>& configuration,
    std::function<void()> completion) {
    // A null configuration records nothing and drops the completion too.
    if (configuration == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _initializations.push_back(*configuration);
    }
    // Queued after the entry is stored, so the completion already finds it in initializations().
    if (completion) dispatch_async(dispatch_get_main_queue(), std::move(completion));
}

std::vector<AdMediationSDK::InitializationConfiguration> AdMediationSDK::initializations() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _initializations;
}

void AdMediationSDK::reset() {
    std::lock_guard<std::mutex> lock(_mutex);
    _initializations.clear();
}

} // namespace sdk
