#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sdk {

// A stand-in for the ad-mediation SDK: builds its initialisation configuration from an SDK key
// and records each initialisation. Safe from any thread.
class AdMediationSDK {
public:
    // The provider value that selects the SDK's own mediation.
    static constexpr const char* MEDIATION_PROVIDER_SELF = "self";

    struct InitializationConfiguration {
        std::string sdkKey;
        std::string mediationProvider;
    };
    class ConfigurationBuilder {
    public:
        void setMediationProvider(std::string provider) { _provider = std::move(provider); }

    private:
        friend class AdMediationSDK;
        std::string _provider;
    };

    static AdMediationSDK& shared();

    static std::shared_ptr<const InitializationConfiguration> createInitializationConfiguration(
        const std::string& sdkKey, const std::function<void(ConfigurationBuilder&)>& builder);
    // The completion runs later on the main queue.
    void initializeWithConfiguration(
        const std::shared_ptr<const InitializationConfiguration>& configuration,
        std::function<void()> completion);

    // What the test observes.
    std::vector<InitializationConfiguration> initializations() const;
    void reset();

private:
    AdMediationSDK() = default;

    mutable std::mutex _mutex;
    std::vector<InitializationConfiguration> _initializations;
};

} // namespace sdk
