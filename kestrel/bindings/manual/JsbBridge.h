#pragma once

#include "kestrel/foundation/Events.h"

#include <functional>
#include <string>

// The platform end of the string channel between scripts and native code: it holds the one
// native receiver of script messages and offers native code the way back to the script.
// Main thread only, except sharedInstance.
class JsbBridge final {
public:
    using ICallback = std::function<void(const std::string& name, const std::string& arg)>;

    // Made on first use; released on the close event, after which the next use makes a new one.
    static JsbBridge* sharedInstance();

    JsbBridge(const JsbBridge&) = delete;
    JsbBridge& operator=(const JsbBridge&) = delete;

    // Replaces the receiver; an empty function removes it.
    void setCallback(ICallback callback);
    // Hands a script message to the receiver; false (and nothing happens) without one.
    bool callByScript(const std::string& name, const std::string& arg);
    // To the script's onNative; a null name or argument counts as the empty string.
    void sendToScript(const char* name, const char* arg);
    void sendToScript(const char* name);

private:
    JsbBridge();
    ~JsbBridge();
    static void releaseSharedInstance();

    ICallback _callback;
    ks::events::Close::Listener _closeListener;
};
