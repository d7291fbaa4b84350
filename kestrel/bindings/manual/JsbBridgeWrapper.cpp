/*
 * Keeps arrays of listeners keyed by event name and feeds them from the single receiver slot of
 * JsbBridge. A script message reaches the lambda set in the constructor, which looks up the shared
 * instance and passes the message to triggerEvent; messages to the script leave through _jb. The
 * mutex guards the instance pointer alone, so the listener map has no lock of its own.
 */
#include "kestrel/bindings/manual/JsbBridgeWrapper.h"

#include "kestrel/bindings/jswrapper/SeLog.h"
#include "kestrel/bindings/manual/JsbBridge.h"
#include "kestrel/foundation/Log.h"

#include <algorithm>
#include <mutex>

namespace {

// Constant-initialised: the mutex is usable from any thread before any code runs.
struct SharedState {
    std::mutex mutex;
    JsbBridgeWrapper* instance = nullptr; // made on first use
};

constinit SharedState gState;

} // namespace

JsbBridgeWrapper* JsbBridgeWrapper::sharedInstance() {
    std::lock_guard<std::mutex> lock(gState.mutex);
    // Built under the lock, so two threads cannot each make one. The constructor must not call
    // this function again, since std::mutex is not recursive; its lambda does so only when a
    // message arrives.
    if (gState.instance == nullptr) gState.instance = new JsbBridgeWrapper();
    return gState.instance;
}

void JsbBridgeWrapper::releaseSharedInstance() {
    JsbBridgeWrapper* instance = nullptr;
    {
        std::lock_guard<std::mutex> lock(gState.mutex);
        instance = gState.instance;
        gState.instance = nullptr;
    }
    // Outside the lock, because destroying listeners runs the destructors of their captures, and
    // one that called sharedInstance would deadlock.
    delete instance;
}

JsbBridgeWrapper::JsbBridgeWrapper() : _jb(JsbBridge::sharedInstance()) {
    // Every script message now goes to the listeners; a later setCallback takes it back.
    _jb->setCallback([](const std::string& name, const std::string& arg) {
        // Looked up for each message rather than captured as this, which would dangle after the
        // release.
        JsbBridgeWrapper::sharedInstance()->triggerEvent(name, arg);
    });
    _closeListener.bind([] { JsbBridgeWrapper::releaseSharedInstance(); });
}

JsbBridgeWrapper::~JsbBridgeWrapper() = default;

void JsbBridgeWrapper::addScriptEventListener(const std::string& eventName,
                                              OnScriptEventListenerPtr listener) {
    // An empty std::function is refused as well: calling it in triggerEvent would throw.
    if (listener == nullptr || !*listener) {
        SE_REPORT_LINE("JsbBridgeWrapper: no listener given for \"%s\"", eventName.c_str());
        return;
    }
    std::vector<OnScriptEventListenerPtr>& listeners = _cbDictionnary[eventName];
    if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end()) {
        listeners.push_back(std::move(listener));
    }
}

bool JsbBridgeWrapper::removeScriptEventListener(const std::string& eventName,
                                                 const OnScriptEventListenerPtr& listener) {
    auto found = _cbDictionnary.find(eventName);
    if (found == _cbDictionnary.end()) return false;
    // The array stays in the map even when it becomes empty, so removing the same listener again
    // still returns true.
    std::erase(found->second, listener);
    return true;
}

void JsbBridgeWrapper::removeAllListenersForEvent(const std::string& eventName) {
    _cbDictionnary.erase(eventName);
}

void JsbBridgeWrapper::removeAllListeners() { _cbDictionnary.clear(); }

void JsbBridgeWrapper::triggerEvent(const std::string& eventName, const std::string& arg) {
    auto found = _cbDictionnary.find(eventName);
    if (found == _cbDictionnary.end()) return;
    // A snapshot: listeners may change the array (or drop it) while they run.
    const std::vector<OnScriptEventListenerPtr> listeners = found->second;
    // The copied shared pointers keep a listener's function alive even if it removes itself while
    // running.
    for (const OnScriptEventListenerPtr& listener : listeners) (*listener)(arg);
}

void JsbBridgeWrapper::dispatchEventToScript(const char* eventName, const char* arg) {
    _jb->sendToScript(eventName, arg);
}

void JsbBridgeWrapper::dispatchEventToScript(const char* eventName) {
    _jb->sendToScript(eventName);
}
