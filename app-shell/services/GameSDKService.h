#pragma once

#include "app-shell/services/SDKDelegate.h"
#include "platform-shims/objc-runtime/Object.h"
#include "platform-shims/sdk/PublisherSDK.h"

#include <memory>
#include <string>

namespace ui {
class ViewController;
} // namespace ui

// The game's SDK service: starts the publisher and ad-mediation SDKs at launch and carries
// login and advertising messages between the scripts (through JsbBridge) and the publisher SDK.
// A runtime class ("GameSDKService") that the service list makes by name. Main thread, except
// the publisher SDK's callbacks, whose replies are handed to the main thread.
class GameSDKService final : public objc::Object,
                             public SDKDelegate,
                             public sdk::PublisherSDKDelegate {
    struct PrivateTag {};

public:
    static constexpr const char* CLASS_NAME = "GameSDKService";
    // Launch option (a string) and environment variable that set the ad-mediation SDK key; the
    // build setting is the default.
    static constexpr const char* SDK_KEY_LAUNCH_OPTION = "AdMediationSDKKey";
    static constexpr const char* SDK_KEY_ENVIRONMENT = "KS_AD_MEDIATION_SDK_KEY";
    static constexpr const char* CUSTOM_DATA = "customData";

    // The class-load hook: registers the class and the publisher SDK's init-state observer.
    // Runs once, before main; later calls do nothing.
    static void load();
    // alloc/init through the runtime class, as the service list does.
    static std::shared_ptr<GameSDKService> create();
    // The instance that serves the scripts' operations, made once.
    static GameSDKService* shared();

    explicit GameSDKService(PrivateTag); // init
    ~GameSDKService() override;

    // SDKDelegate
    bool applicationDidFinishLaunchingWithOptions(ui::Application* application,
                                                  const ns::Dictionary* launchOptions) override;
    bool applicationOpenURL(ui::Application* application, const std::string& url,
                            const ns::Dictionary* options);

    void registerJSBridgeCallbacks();
    void initThirdPartySDK();
    // A null name does nothing; null data counts as the empty string. Off the main thread the
    // message is handed to the main queue before it enters the script.
    void callJSCallback(const char* name, const char* data);
    void handleLogin();
    void logout();
    void showRewardVideoAd();
    void showInterstitialAd();
    ui::ViewController* gameRootViewController();

    // sdk::PublisherSDKDelegate
    void loginSucceeded(const std::shared_ptr<ns::Dictionary>& userData) override;
    void loggedOut() override;
    void paymentFinished(bool success) override;
    void roleUploaded(bool success) override;

    // The ad-mediation SDK key for these launch options: option, then environment, then build.
    static std::string adMediationSDKKey(const ns::Dictionary* launchOptions);

private:
    static void handleScriptMessage(const std::string& name, const std::string& arg);
    std::shared_ptr<GameSDKService> self();
};
