#include "kestrel/bindings/manual/JsbBridge.h"

#include "kestrel/bindings/manual/JavaScriptObjCBridge.h"

#include <mutex>

namespace {

std::mutex gInstanceMutex;
JsbBridge* gInstance = nullptr;

} // namespace

JsbBridge* JsbBridge::sharedInstance() {
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    if (gInstance == nullptr) gInstance = new JsbBridge();
    return gInstance;
}

void JsbBridge::releaseSharedInstance() {
    JsbBridge* instance = nullptr;
    {
        std::lock_guard<std::mutex> lock(gInstanceMutex);
        instance = gInstance;
        gInstance = nullptr; // nobody may reach the released object
    }
    delete instance;
}

JsbBridge::JsbBridge() {
    // Captures nothing: the listener is destroyed while its own callback runs.
    _closeListener.bind([] { JsbBridge::releaseSharedInstance(); });
}

JsbBridge::~JsbBridge() = default;

void JsbBridge::setCallback(ICallback callback) { _callback = std::move(callback); }

bool JsbBridge::callByScript(const std::string& name, const std::string& arg) {
    if (!_callback) return false;
    // A copy: the receiver may replace itself while it runs.
    const ICallback callback = _callback;
    callback(name, arg);
    return true;
}

void JsbBridge::sendToScript(const char* name, const char* arg) {
    ScriptNativeBridge::dispatchToScript(name ? name : "", arg ? arg : "");
}

void JsbBridge::sendToScript(const char* name) { sendToScript(name, ""); }
