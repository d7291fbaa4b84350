#pragma once

#include "platform-shims/objc-runtime/Object.h"

#include <memory>
#include <string>
#include <vector>

namespace ns {
class Dictionary;
} // namespace ns
namespace ui {
class Application;
} // namespace ui

// The game shell's service list: creates, once per process, the service objects named under
// "serviceClasses" in the bundle's "service.json", and forwards every application life-cycle
// call to each service that answers it, in the file's order. Main thread only.
class SDKWrapper final {
public:
    static constexpr const char* SERVICE_FILE = "/service.json";
    static constexpr const char* SERVICE_CLASSES_KEY = "serviceClasses";

    // Made once; the first call loads the services (and raises what loadSDKClass raises).
    static SDKWrapper* shared();

    SDKWrapper(const SDKWrapper&) = delete;
    SDKWrapper& operator=(const SDKWrapper&) = delete;

    const std::string& name() const { return _name; }
    void setName(const std::string& name) { _name = name; }
    using ServiceList = std::vector<std::shared_ptr<objc::Object>>;
    const ServiceList& serviceInstances() const { return _serviceInstances; }

    void initSDKWrapper();
    // Reads "service.json" of the main bundle and makes one instance of each class it names
    // (the part after the last "."). Raises ns::Exception: "JSON Exception" / "serviceClasses
    // not found" when the file holds no such array, "Cass Exception" / "class '<name>' not
    // found" for an unknown class, "NSInvalidArgumentException" when the file cannot be read.
    // The list is replaced only when every class was found.
    void loadSDKClass();

    bool applicationDidFinishLaunchingWithOptions(ui::Application* application,
                                                  const ns::Dictionary* launchOptions);
    void applicationDidBecomeActive(ui::Application* application);
    void applicationWillResignActive(ui::Application* application);
    void applicationDidEnterBackground(ui::Application* application);
    void applicationWillEnterForeground(ui::Application* application);
    void applicationWillTerminate(ui::Application* application);
    void applicationDidReceiveMemoryWarning(ui::Application* application);

private:
    SDKWrapper() = default;
    ~SDKWrapper() = default;

    std::string _name;
    ServiceList _serviceInstances;
};
