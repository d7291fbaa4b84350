/*
 * Starts the publisher SDK and, when a key is found, the ad-mediation SDK at launch, then relays
 * login and advertising traffic between the scripts and the publisher SDK. A static initialiser
 * registers the runtime class and its selectors before main, so that create() can make instances
 * by name. One second after launch the launched instance installs the bridge callback and becomes
 * the publisher SDK's delegate. Script messages are matched by name and run on the main queue
 * against shared(), while login and logout results arrive at the delegate instance. Replies leave
 * through callJSCallback, which enters the script only on the main thread.
 */
#include "app-shell/services/GameSDKService.h"

#include "kestrel/bindings/manual/JsbBridge.h"
#include "kestrel/foundation/BoundedJson.h"
#include "platform-shims/dispatch/Dispatch.h"
#include "platform-shims/foundation/NotificationCenter.h"
#include "platform-shims/foundation/Object.h"
#include "platform-shims/foundation/RunLoop.h"
#include "platform-shims/objc-runtime/NSLog.h"
#include "platform-shims/objc-runtime/Runtime.h"
#include "platform-shims/sdk/AdMediationSDK.h"
#include "platform-shims/uikit/UIApplication.h"
#include "platform-shims/uikit/UIView.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <cstdlib>
#include <mutex>

#ifndef KS_AD_MEDIATION_SDK_KEY
// Applies only when the build has not defined the macro itself. A definition must be a string
// literal, because adMediationSDKKey returns it as a std::string.
#define KS_AD_MEDIATION_SDK_KEY ""
#endif

using objc::NSLog;

namespace {

using JsonWriter =
    rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>,
                      rapidjson::CrtAllocator, rapidjson::kWriteValidateEncodingFlag>;

// Writes a property-list value as JSON; only strings, finite numbers, booleans, arrays and
// dictionaries have a JSON form. The error names the key path, never a value.
bool writeJson(const ns::ObjectPtr& object, const std::string& path, JsonWriter& writer,
               std::string* error) {
    // Recursion carries the key path down: element 2 of "list" inside "user" is reported as
    // 'user.list[2]'. The first failure stops the walk and leaves the writer with partial output,
    // so the caller must discard the buffer on false.
    if (object == nullptr) {
        *error = "null entry at '" + path + "'";
        return false;
    }
    switch (object->kind()) {
    case ns::Object::Kind::STRING: {
        const std::string& text = ns::objectAs<ns::String>(object)->UTF8String();
        // Because the writer type validates encoding, String returns false on malformed UTF-8
        // instead of copying the bytes through.
        if (writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()))) {
            return true;
        }
        *error = "invalid UTF-8 text at '" + path + "'";
        return false;
    }
    case ns::Object::Kind::NUMBER: {
        auto number = ns::objectAs<ns::Number>(object);
        // The first matching test wins, so a boolean is written as true or false and not as a
        // number. Integers go out through 64-bit calls, since a double would lose digits above
        // 2^53.
        if (number->isBoolean()) return writer.Bool(number->boolValue());
        if (number->isUnsigned()) return writer.Uint64(number->unsignedLongLongValue());
        if (number->isInteger()) return writer.Int64(number->longLongValue());
        // JSON has no NaN or infinity. Testing here gives the failure a key path; the writer's own
        // refusal would leave the error text empty.
        if (!std::isfinite(number->doubleValue())) {
            *error = "non-finite number at '" + path + "'";
            return false;
        }
        return writer.Double(number->doubleValue());
    }
    case ns::Object::Kind::ARRAY: {
        writer.StartArray();
        const auto& items = ns::objectAs<ns::Array>(object)->objects();
        for (size_t i = 0; i < items.size(); ++i) {
            if (!writeJson(items[i], path + "[" + std::to_string(i) + "]", writer, error)) {
                return false;
            }
        }
        return writer.EndArray();
    }
    case ns::Object::Kind::DICTIONARY: {
        writer.StartObject();
        for (const auto& [key, value] : ns::objectAs<ns::Dictionary>(object)->entries()) {
            // At the root the path is empty, so the key stands alone without a leading dot.
            const std::string keyPath = path.empty() ? key : path + "." + key;
            if (!writer.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()))) {
                *error = "invalid UTF-8 key";
                return false;
            }
            if (!writeJson(value, keyPath, writer, error)) return false;
        }
        return writer.EndObject();
    }
    default: *error = "value of no JSON type at '" + path + "'"; return false;
    }
}

// Login data must not reach the log: only the names of its fields do.
std::string fieldNames(const ns::Dictionary& dictionary) {
    std::string names = "{";
    for (const auto& [key, value] : dictionary.entries()) {
        // The opening brace makes the size 1, so a larger size means a name is already there and
        // needs a separator: keys uid and token give "{uid, token}".
        if (names.size() > 1) names += ", ";
        names += key;
    }
    return names + "}";
}

// What the reply log line may show of a message argument: the field names of a JSON object,
// the fixed answers as they are, otherwise only its length.
std::string loggableData(const std::string& data) {
    if (data.empty() || data == "true" || data == "false") return data;
    // The SDK's data is outside input: bounded nesting, or a deep answer would overflow the stack.
    rapidjson::Document document;
    // IsObject is asked only after a successful parse. Arrays, plain strings and text that is not
    // JSON fall through to the length form, so "hello" is logged as "<5 bytes>".
    if (ks::parseBoundedJson(document, data.data(), data.size()) && document.IsObject()) {
        std::string names = "{";
        // By index: RapidJSON's iterator comparison is ambiguous under C++20.
        for (rapidjson::SizeType i = 0; i < document.MemberCount(); ++i) {
            const auto& member = document.MemberBegin()[static_cast<std::ptrdiff_t>(i)];
            if (names.size() > 1) names += ", ";
            // The explicit length keeps a name whole even if it contains a zero character.
            names.append(member.name.GetString(), member.name.GetStringLength());
        }
        return names + "}";
    }
    return "<" + std::to_string(data.size()) + " bytes>";
}

// once_flag has a constexpr constructor, so it is ready before any dynamic initialiser can call
// load(), including one in another translation unit.
std::once_flag gLoadOnce;

// The platform runs the class-load hook before main.
[[maybe_unused]] const bool gLoaded = (GameSDKService::load(), true);

} // namespace

// --- Class side -------------------------------------------------------------------------------

void GameSDKService::load() {
    // Without the once guard a second call would add a second observer, and each state change
    // would be logged twice.
    std::call_once(gLoadOnce, [] {
        objc::Class* cls = objc::registerClass(CLASS_NAME);
        // Instances must be owned by a shared_ptr because self() relies on shared_from_this. The
        // lambda can name the private tag since it sits inside a member function.
        cls->setAllocInit([] { return std::make_shared<GameSDKService>(PrivateTag{}); });
        // Called through the runtime there are no platform objects to pass: nil for both.
        cls->addInstanceMethod(
            SDKDelegate::DID_FINISH_LAUNCHING, "B@:@@", [](objc::Invocation& inv) {
                auto service = std::static_pointer_cast<GameSDKService>(inv.targetObject());
                inv.setReturnValue<bool>(
                    service->applicationDidFinishLaunchingWithOptions(nullptr, nullptr));
            });
        // The type string reads: bool result, self, selector, then three objects. Arguments 0 and
        // 1 are self and the selector, so the URL is argument 3 and the application argument 2.
        cls->addInstanceMethod("application:openURL:options:", "B@:@@@", [](objc::Invocation& inv) {
            auto service = std::static_pointer_cast<GameSDKService>(inv.targetObject());
            auto url = ns::objectAs<ns::String>(inv.getArgument<objc::id>(3));
            inv.setReturnValue<bool>(
                service->applicationOpenURL(nullptr, url ? url->UTF8String() : "", nullptr));
        });

        ns::NotificationCenter::defaultCenter().addObserverForName(
            sdk::PUBLISHER_INIT_STATE_NOTIFICATION, true, [](const ns::Notification& notification) {
                // An object that is not a number reads as state 0, as nil does.
                auto number = ns::objectAs<ns::Number>(notification.object());
                const long state = number ? static_cast<long>(number->longLongValue()) : 0;
                NSLog("PLRTorvane-初始化状态：%ld", state);
                // The environment name is requested and logged for state 2 alone; other states log
                // just their number.
                if (state == 2) {
                    NSLog("当前环境为:%s", sdk::PublisherSDK::shared().environment().c_str());
                }
            });
    });
}

std::shared_ptr<GameSDKService> GameSDKService::create() {
    // The lookup finds the class only after load() has registered it; otherwise the result is
    // null.
    objc::Class* cls = objc::classFromString(CLASS_NAME);
    return cls ? std::static_pointer_cast<GameSDKService>(cls->createInstance()) : nullptr;
}

// The static shared_ptr keeps ownership, so callers borrow the pointer and must not delete it.
GameSDKService* GameSDKService::shared() {
    static dispatch_once_t once;
    static std::shared_ptr<GameSDKService> instance; // a second, separate instance
    dispatch_once(&once, [] { instance = create(); });
    return instance.get();
}

GameSDKService::GameSDKService(PrivateTag) { NSLog("[GameSDK] 服务初始化"); }

GameSDKService::~GameSDKService() = default;

// Valid only once a shared_ptr owns the object; in the constructor shared_from_this would throw.
std::shared_ptr<GameSDKService> GameSDKService::self() {
    return std::static_pointer_cast<GameSDKService>(shared_from_this());
}

// An empty value counts as unset at the first two steps: an empty launch option with "abc" in the
// environment gives "abc". Calls through the runtime pass null options, so they begin at the
// environment.
std::string GameSDKService::adMediationSDKKey(const ns::Dictionary* launchOptions) {
    if (launchOptions != nullptr) {
        auto key = ns::objectAs<ns::String>(launchOptions->objectForKey(SDK_KEY_LAUNCH_OPTION));
        if (key && !key->UTF8String().empty()) return key->UTF8String();
    }
    const char* fromEnvironment = std::getenv(SDK_KEY_ENVIRONMENT);
    if (fromEnvironment != nullptr && fromEnvironment[0] != '\0') return fromEnvironment;
    return KS_AD_MEDIATION_SDK_KEY;
}

// --- Launch -----------------------------------------------------------------------------------

bool GameSDKService::applicationDidFinishLaunchingWithOptions(ui::Application* /*application*/,
                                                              const ns::Dictionary* launchOptions) {
    NSLog("[GameSDK] 应用启动完成，开始注册 JSB Bridge");
    // The publisher SDK starts whether or not a mediation key exists, and a missing key does not
    // change the method's true result.
    sdk::PublisherSDK::shared().startWithLaunchOptions(launchOptions);

    const std::string key = adMediationSDKKey(launchOptions);
    if (key.empty()) {
        NSLog("[GameSDK] ad-mediation SDK key is not set; ad mediation not started");
    } else {
        auto configuration = sdk::AdMediationSDK::createInitializationConfiguration(
            key, [](sdk::AdMediationSDK::ConfigurationBuilder& builder) {
                builder.setMediationProvider(sdk::AdMediationSDK::MEDIATION_PROVIDER_SELF);
            });
        sdk::AdMediationSDK::shared().initializeWithConfiguration(configuration, [] {});
    }

    // The block keeps the service alive until it has run, as the platform's blocks do.
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 1 * NSEC_PER_SEC), dispatch_get_main_queue(),
                   [service = self()] {
                       // This delayed block is what connects the service: before it runs, launch
                       // has installed neither the script callback nor the publisher delegate.
                       service->registerJSBridgeCallbacks();
                       service->initThirdPartySDK();
                   });
    return true;
}

// SDKDelegate declares no such method, so the service is reached through the selector registered
// in load(). The result is true whatever the publisher SDK makes of the URL.
bool GameSDKService::applicationOpenURL(ui::Application* /*application*/, const std::string& url,
                                        const ns::Dictionary* options) {
    sdk::PublisherSDK::shared().handleOpenURL(url, options);
    return true;
}

void GameSDKService::registerJSBridgeCallbacks() {
    NSLog("[GameSDK] 开始注册 JSB Bridge 回调");
    // The callback is a static function, so the bridge holds no reference to this instance.
    JsbBridge::sharedInstance()->setCallback(&GameSDKService::handleScriptMessage);
    NSLog("[GameSDK] JSB Bridge 回调注册完成");
}

void GameSDKService::initThirdPartySDK() {
    NSLog("[GameSDK] 初始化第三方 SDK");
    // The delegate is the launched instance, not the one from shared(). A login begun on shared()
    // is therefore answered here, which works because the class declares no data members that the
    // two would have to share.
    sdk::PublisherSDK::shared().setDelegate(
        std::static_pointer_cast<sdk::PublisherSDKDelegate>(self()));
}

void GameSDKService::handleScriptMessage(const std::string& name, const std::string& arg) {
    NSLog("[GameSDK] 收到 JS 调用: %s %s", name.c_str(), arg.c_str());
    // Operations take no parameters; the message argument does not reach them. A new script
    // message needs a branch below and a method of this shape.
    void (GameSDKService::*operation)() = nullptr;
    if (name == "iosLogin") {
        operation = &GameSDKService::handleLogin;
    } else if (name == "iosRewardVideoAd") {
        operation = &GameSDKService::showRewardVideoAd;
    } else if (name == "iosInterstitialAdShow") {
        operation = &GameSDKService::showInterstitialAd;
    }
    // Unknown names end here, after being logged, and the script gets no reply.
    if (operation == nullptr) return;
    // The script call returns before the operation starts.
    dispatch_async(dispatch_get_main_queue(), [operation] { (shared()->*operation)(); });
}

// --- Replies ----------------------------------------------------------------------------------

void GameSDKService::callJSCallback(const char* name, const char* data) {
    if (name == nullptr) return;
    // Copied because the caller's buffer may be gone when a queued block runs: loginSucceeded
    // passes the text of a local string. The name is copied below for the same reason.
    std::string text = data ? data : "";
    NSLog("[GameSDK] 调用 JS 回调: %s 数据: %s", name, loggableData(text).c_str());
    // The way back enters the script engine, which lives on the main thread.
    if (ns::RunLoop::isMainThread()) {
        JsbBridge::sharedInstance()->sendToScript(name, text.c_str());
        return;
    }
    dispatch_async(dispatch_get_main_queue(), [name = std::string(name), text = std::move(text)] {
        JsbBridge::sharedInstance()->sendToScript(name.c_str(), text.c_str());
    });
}

// Only starts the login; the outcome comes to the delegate's loginSucceeded, which answers with
// "iosLoginBack".
void GameSDKService::handleLogin() {
    NSLog("[GameSDK] 点击登录");
    sdk::PublisherSDK::shared().login();
}

// The script hears of the logout through loggedOut, which sends "restartGame".
void GameSDKService::logout() {
    NSLog("[GameSDK] 点击退出");
    sdk::PublisherSDK::shared().logout();
}

void GameSDKService::showRewardVideoAd() {
    NSLog("[GameSDK] 点击激励广告");
    // The captured pointer keeps the service alive for as long as the SDK holds the callback. Both
    // outcomes are answered, so the script can tell an unfinished ad from one still running.
    sdk::PublisherSDK::shared().showRewardedAd(CUSTOM_DATA, [service = self()](bool completed) {
        if (completed) {
            NSLog("[GameSDK] 完成激励广告任务回调-携带参数-%s", CUSTOM_DATA);
            service->callJSCallback("iosRewardVideoAdBack", "true");
        } else {
            NSLog("[GameSDK] 未完成激励广告");
            service->callJSCallback("iosRewardVideoAdBack", "false");
        }
    });
}

void GameSDKService::showInterstitialAd() {
    NSLog("[GameSDK] 开始插屏广告");
    // The outcome is only logged and no reply goes to the script, so the callback needs no service
    // pointer.
    sdk::PublisherSDK::shared().showInterstitialAd(CUSTOM_DATA, [](bool shown) {
        NSLog("%s", shown ? "[GameSDK] 插屏广告展示成功" : "[GameSDK] 插屏广告展示失败");
    });
}

ui::ViewController* GameSDKService::gameRootViewController() {
    // The platform layer has no window scenes: the delegate's window is the one to ask.
    ui::Application* application = ui::Application::sharedApplication();
    // Mixing with nullptr makes the conditional a temporary, whose life the const reference
    // extends to the end of the method. A null at any link gives a null result.
    const auto& delegate = application ? application->delegate() : nullptr;
    ui::Window* window = delegate ? delegate->window() : nullptr;
    return window ? window->rootViewController() : nullptr;
}

// --- Publisher SDK callbacks ------------------------------------------------------------------

void GameSDKService::loginSucceeded(const std::shared_ptr<ns::Dictionary>& userData) {
    // Null data ends the callback without a log line or a reply to the script.
    if (userData == nullptr) return;
    NSLog("[GameSDK] 登录回调-登录成功 - %s", fieldNames(*userData).c_str());

    auto reply = ns::Dictionary::dictionary();
    // Entries go into a new dictionary so that the SDK's own stays unchanged. "idfa" is set after
    // the loop and therefore replaces any entry of that name from the SDK.
    for (const auto& [key, value] : userData->entries()) reply->setObject(value, key);
    reply->setObject(ns::String::stringWithUTF8String("10000"), "idfa");

    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    std::string error;
    // One value without a JSON form, at any depth, drops the whole reply: the script then gets no
    // "iosLoginBack".
    if (!writeJson(reply, "", writer, &error)) {
        NSLog("[GameSDK] 登录数据序列化失败: %s", error.c_str());
        return;
    }
    // The writer escapes control characters, so the text holds no zero byte that would cut it
    // short when passed on as a C string.
    const std::string json(buffer.GetString(), buffer.GetSize());
    NSLog("[GameSDK] 登录成功，返回数据: %s", fieldNames(*reply).c_str());
    callJSCallback("iosLoginBack", json.c_str());
}

void GameSDKService::loggedOut() {
    NSLog("[GameSDK] 退出回调-SDK已登录出");
    callJSCallback("restartGame", "");
}

// Payment results, like role uploads below, end in the log; nothing is sent to the script.
void GameSDKService::paymentFinished(bool success) {
    NSLog("[GameSDK] 支付回调-支付%s", success ? "成功" : "失败");
}

void GameSDKService::roleUploaded(bool success) {
    NSLog("[GameSDK] 上报角色回调-上报角色%s", success ? "成功" : "失败");
}
