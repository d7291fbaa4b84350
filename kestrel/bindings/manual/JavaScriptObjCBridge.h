#pragma once

#include "kestrel/bindings/jswrapper/Value.h"
#include "kestrel/bindings/manual/BridgeChannel.h"

#include <cstdint>
#include <functional>
#include <string>

namespace se {
class Object;
} // namespace se

// Scripts call a class method of any runtime class by class and method name; arguments and the
// result are converted by the method's type encodings. Stateless; script thread only.
class JavaScriptObjCBridge final {
public:
    enum ErrorCode : int32_t {
        SUCCESS = 0,
        TYPE_NOT_SUPPORTED = -1,
        INVALID_PARAMETERS = -2,
        METHOD_NOT_FOUND = -3,
        CLASS_NOT_FOUND = -5,
    };

    // The record of one static call.
    struct CallInfo {
        int32_t errorCode{SUCCESS};
        std::string className;
        std::string methodName;
    };

    // args holds the two names first, then the method's arguments. On failure info.errorCode
    // says why; ret is left as the method's converted result (undefined for void methods).
    static bool invokeStaticMethod(CallInfo& info, const se::ValueVector& args, se::Value& ret);
};

// The script end of the string channel: messages to native code through JsbBridge, and the
// script's onNative function for messages back. Script thread only.
class ScriptNativeBridge final : public ScriptChannelListener {
public:
    using NativeCallback = std::function<void(const std::string& name, const std::string& arg)>;

    ScriptNativeBridge();
    ~ScriptNativeBridge();
    ScriptNativeBridge(const ScriptNativeBridge&) = delete;
    ScriptNativeBridge& operator=(const ScriptNativeBridge&) = delete;

    // The most recently constructed channel still alive, or null.
    static ScriptNativeBridge* current();
    // Forgets the current channel if it is this one.
    void resignCurrent();

    const se::Value& getScriptCallback() const { return _callback; }
    void setScriptCallback(const se::Value& callback) { _callback = callback; }
    void setNativeCallback(NativeCallback callback) { _nativeCallback = std::move(callback); }
    bool hasNativeCallback() const { return static_cast<bool>(_nativeCallback); }

    // Script to platform: to JsbBridge's receiver, which may be missing (the message is dropped).
    static void sendToPlatform(const std::string& name, const std::string& arg);
    // Platform to script: to the current channel's onNative; dropped when there is none.
    static void dispatchToScript(const std::string& name, const std::string& arg);
    void receiveFromPlatform(const std::string& name, const std::string& arg) override;

private:
    se::Value _callback;
    NativeCallback _nativeCallback;
};

// Register callbacks of the module list: each installs its class on the global object.
bool register_javascript_objc_bridge(se::Object* obj);
bool register_script_native_bridge(se::Object* obj);
