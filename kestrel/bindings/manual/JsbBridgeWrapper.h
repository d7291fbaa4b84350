#pragma once

#include "kestrel/foundation/Events.h"

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class JsbBridge;

// Named listeners of script messages on top of JsbBridge: once made, it is JsbBridge's receiver
// and hands each script message to the listeners of the message's name. Main thread only,
// except sharedInstance.
class JsbBridgeWrapper final {
public:
    using OnScriptEventListener = std::function<void(const std::string& arg)>;
    // Listeners are compared by identity, so the same listener is added once.
    using OnScriptEventListenerPtr = std::shared_ptr<OnScriptEventListener>;

    // Made on first use; released on the close event, after which the next use makes a new one.
    static JsbBridgeWrapper* sharedInstance();

    JsbBridgeWrapper(const JsbBridgeWrapper&) = delete;
    JsbBridgeWrapper& operator=(const JsbBridgeWrapper&) = delete;

    // A null listener is refused with a log line.
    void addScriptEventListener(const std::string& eventName, OnScriptEventListenerPtr listener);
    // True when the name has a listener array, even if the listener was not in it.
    bool removeScriptEventListener(const std::string& eventName,
                                   const OnScriptEventListenerPtr& listener);
    void removeAllListenersForEvent(const std::string& eventName);
    void removeAllListeners();
    // Calls the name's listeners in the order they were added. A listener may add or remove
    // listeners: the call goes to the listeners present when it began.
    void triggerEvent(const std::string& eventName, const std::string& arg);
    void dispatchEventToScript(const char* eventName, const char* arg);
    void dispatchEventToScript(const char* eventName);

private:
    JsbBridgeWrapper();
    ~JsbBridgeWrapper();
    static void releaseSharedInstance();

    JsbBridge* _jb{nullptr};
    std::unordered_map<std::string, std::vector<OnScriptEventListenerPtr>> _cbDictionnary;
    ks::events::Close::Listener _closeListener;
};
