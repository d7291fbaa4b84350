#include "kestrel/bindings/manual/JsbBridge.h"

#include "kestrel/bindings/manual/BridgeChannel.h"

#include <mutex>

namespace {

// Constant-initialised: the mutex is usable from any thread before any code runs.
struct SharedState {
    std::mutex mutex;
    JsbBridge* instance = nullptr; // made on first use, released at close
};

constinit SharedState gState;

} // namespace

JsbBridge* JsbBridge::sharedInstance() {
    std::lock_guard<std::mutex> lock(gState.mutex);
    if (gState.instance == nullptr) gState.instance = new JsbBridge();
    return gState.instance;
}

void JsbBridge::releaseSharedInstance() {
    JsbBridge* instance = nullptr;
    {
        std::lock_guard<std::mutex> lock(gState.mutex);
        instance = gState.instance;
        gState.instance = nullptr; // nobody may reach the released object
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
    bridge_channel::dispatchToScript(name ? name : "", arg ? arg : "");
}

void JsbBridge::sendToScript(const char* name) { sendToScript(name, ""); }
