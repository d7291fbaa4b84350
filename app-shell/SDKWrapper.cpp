#include "app-shell/SDKWrapper.h"

#include "app-shell/services/SDKDelegate.h"
#include "kestrel/foundation/BoundedJson.h"
#include "kestrel/foundation/Log.h"
#include "platform-shims/dispatch/Dispatch.h"
#include "platform-shims/foundation/Bundle.h"
#include "platform-shims/foundation/Object.h"
#include "platform-shims/objc-runtime/Runtime.h"
#include "platform-shims/uikit/UIApplicationMain.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace {

// The text of a class-list entry: a string as it is, anything else as its JSON (never found).
std::string entryText(const rapidjson::Value& entry) {
    if (entry.IsString()) return std::string(entry.GetString(), entry.GetStringLength());
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    entry.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// "Module.GameSDKService" -> "GameSDKService"; "a.b.C" -> "C".
std::string lastComponent(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

// Sends one life-cycle message to every service that answers its selector. A service built on
// the delegate protocol gets the real arguments; any other runtime object gets the message
// through the runtime, with nil for the platform objects that cannot cross it.
void forward(const SDKWrapper::ServiceList& services, const char* selectorName,
             const std::function<void(SDKDelegate&)>& call) {
    const objc::SEL selector = objc::selectorFromString(selectorName);
    if (selector == nullptr) return; // no class has such a method
    // A service may change the list while it runs: walk a copy.
    const SDKWrapper::ServiceList targets = services;
    for (const auto& service : targets) {
        if (!service || !service->respondsToSelector(selector)) continue;
        if (auto* delegate = dynamic_cast<SDKDelegate*>(service.get())) {
            call(*delegate);
            continue;
        }
        auto signature = service->getClass()->instanceMethodSignatureForSelector(selector);
        if (!signature) continue;
        objc::Invocation invocation(signature);
        invocation.setTarget(service);
        invocation.setSelector(selector);
        invocation.invoke();
    }
}

} // namespace

SDKWrapper* SDKWrapper::shared() {
    static dispatch_once_t once;
    static SDKWrapper* instance = nullptr; // lives as long as the process
    dispatch_once(&once, [] {
        if (instance == nullptr) instance = new SDKWrapper();
        instance->initSDKWrapper();
    });
    return instance;
}

void SDKWrapper::initSDKWrapper() { loadSDKClass(); }

void SDKWrapper::loadSDKClass() {
    const std::string path = ns::Bundle::mainBundle()->bundlePath() + SERVICE_FILE;
    const std::shared_ptr<ns::Data> data = ns::Data::dataWithContentsOfFile(path);
    if (!data) {
        // The exception's text names no file: this line does.
        KS_LOG_ERROR("%s: no such file (the bundle's service list)", path.c_str());
        ns::Exception::raise("NSInvalidArgumentException", "data parameter is nil");
    }

    // The file is outside input: its nesting is bounded before it can reach the stack.
    rapidjson::Document document;
    std::string problem;
    const bool parsed = ks::parseBoundedJson(document, reinterpret_cast<const char*>(data->bytes()),
                                             data->length(), &problem);
    // Unparsable text, another JSON type at the top or a value that is no list: not found.
    const rapidjson::Value* classes = nullptr;
    if (parsed && document.IsObject()) {
        // No iterator comparison: RapidJSON's is ambiguous under C++20's reversed operators.
        if (document.HasMember(SERVICE_CLASSES_KEY) && document[SERVICE_CLASSES_KEY].IsArray()) {
            classes = &document[SERVICE_CLASSES_KEY];
        }
    }
    if (classes == nullptr) {
        if (parsed) problem = "no \"serviceClasses\" list in a JSON object";
        KS_LOG_ERROR("%s: %s", path.c_str(), problem.c_str());
        ns::Exception::raise("JSON Exception", "serviceClasses not found");
    }

    ServiceList instances;
    for (const rapidjson::Value& entry : classes->GetArray()) {
        const std::string className =
            entry.IsString() ? lastComponent(entryText(entry)) : entryText(entry);
        objc::Class* cls = entry.IsString() ? objc::classFromString(className) : nullptr;
        if (cls == nullptr) {
            KS_LOG_ERROR("%s: no service class named '%s'", path.c_str(), className.c_str());
            ns::Exception::raise("Cass Exception", "class '" + className + "' not found");
        }
        std::shared_ptr<objc::Object> instance = cls->createInstance();
        if (!instance) {
            ns::Exception::raise("Cass Exception", "class '" + className + "' made no instance");
        }
        instances.push_back(std::move(instance));
    }
    _serviceInstances = std::move(instances);
}

bool SDKWrapper::applicationDidFinishLaunchingWithOptions(ui::Application* application,
                                                          const ns::Dictionary* launchOptions) {
    forward(_serviceInstances, SDKDelegate::DID_FINISH_LAUNCHING, [&](SDKDelegate& service) {
        service.applicationDidFinishLaunchingWithOptions(application, launchOptions);
    });
    return true;
}

void SDKWrapper::applicationDidBecomeActive(ui::Application* application) {
    forward(_serviceInstances, SDKDelegate::DID_BECOME_ACTIVE,
            [&](SDKDelegate& service) { service.applicationDidBecomeActive(application); });
}

void SDKWrapper::applicationWillResignActive(ui::Application* application) {
    forward(_serviceInstances, SDKDelegate::WILL_RESIGN_ACTIVE,
            [&](SDKDelegate& service) { service.applicationWillResignActive(application); });
}

void SDKWrapper::applicationDidEnterBackground(ui::Application* application) {
    forward(_serviceInstances, SDKDelegate::DID_ENTER_BACKGROUND,
            [&](SDKDelegate& service) { service.applicationDidEnterBackground(application); });
}

void SDKWrapper::applicationWillEnterForeground(ui::Application* application) {
    forward(_serviceInstances, SDKDelegate::WILL_ENTER_FOREGROUND,
            [&](SDKDelegate& service) { service.applicationWillEnterForeground(application); });
}

void SDKWrapper::applicationWillTerminate(ui::Application* application) {
    forward(_serviceInstances, SDKDelegate::WILL_TERMINATE,
            [&](SDKDelegate& service) { service.applicationWillTerminate(application); });
}

void SDKWrapper::applicationDidReceiveMemoryWarning(ui::Application* application) {
    forward(_serviceInstances, SDKDelegate::DID_RECEIVE_MEMORY_WARNING,
            [&](SDKDelegate& service) { service.applicationDidReceiveMemoryWarning(application); });
}
