#pragma once

#include "kestrel/bindings/jswrapper/v8/V8Forward.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace se {

class Object;
class Value;

// The process's one script engine: the V8 isolate and context all game scripts run in. Created
// once; started, cleaned up and started again on the script thread (the thread of init).
class ScriptEngine final {
public:
    using RegisterCallback = bool (*)(Object* global);
    using Hook = std::function<void()>;
    // (location, message, stack), each NUL-terminated.
    using ExceptionCallback = std::function<void(const char*, const char*, const char*)>;

    // How the engine reads script files; usable only when all four members are set.
    struct FileOperationDelegate {
        std::function<void(const std::string&, const std::function<void(const uint8_t*, size_t)>&)>
            onReadFileBytes;
        std::function<std::string(const std::string&)> onGetStringFromFile;
        std::function<bool(const std::string&)> onCheckFileExists;
        std::function<std::string(const std::string&)> onResolveFullPath;

        bool isValid() const {
            return onReadFileBytes && onGetStringFromFile && onCheckFileExists && onResolveFullPath;
        }
    };

    static ScriptEngine* getInstance();
    static bool isValid();

    ScriptEngine();
    ~ScriptEngine();
    ScriptEngine(const ScriptEngine&) = delete;
    ScriptEngine& operator=(const ScriptEngine&) = delete;

    // init without an external isolate, the pending debugger settings, the register callbacks.
    bool start();
    // Cleans up a previous run, then makes (or adopts) the isolate and context.
    bool init(v8::Isolate* isolate = nullptr);
    void cleanup();

    // The list is emptied by every start: add the callbacks anew before each one.
    void addRegisterCallback(RegisterCallback callback);
    void addBeforeCleanupHook(const Hook& hook);
    void addAfterCleanupHook(const Hook& hook);

    Object* getGlobalObject() const { return _globalObj; }
    v8::Isolate* getIsolate() const { return _isolate; }
    v8::Local<v8::Context> getContext() const;
    std::chrono::steady_clock::time_point getStartTime() const { return _startTime; }
    bool isScriptThread() const { return std::this_thread::get_id() == _scriptThread; }

    // A full collection through the script function the engine's flags expose.
    void garbageCollect();
    // The script string of the key, made once per engine run; empty when it cannot be made.
    v8::Local<v8::String> getCachedKey(std::string_view key);
    // The same for a C string: a key passed again from the same address (a literal) is found
    // by its address and a compare of its text, without hashing it.
    v8::Local<v8::String> getCachedKey(const char* key);
    // Nothing to clear in this engine; register functions call it when they finish.
    void clearException() {}

    void setFileOperationDelegate(const FileOperationDelegate& delegate) { _delegate = delegate; }
    const FileOperationDelegate& getFileOperationDelegate() const { return _delegate; }

    // The native handler (the application's) and the one scripts install; both survive restarts.
    void setExceptionCallback(const ExceptionCallback& callback) { _nativeExceptionCb = callback; }
    void setJSExceptionCallback(const ExceptionCallback& callback) { _jsExceptionCb = callback; }

    // Stored only: nothing in the engine runs a debugger.
    void enableDebugger(const std::string& address, int32_t port, bool isWait = false);
    // Kept while no engine exists; the next start takes it when address and port are set.
    static void setPendingDebugger(const std::string& address, int32_t port, bool isWait);
    const std::string& getDebuggerAddress() const { return _debuggerAddress; }
    int32_t getDebuggerPort() const { return _debuggerPort; }
    bool isDebuggerWaitForConnect() const { return _debuggerWait; }

    // Runs script text; length 0 means up to the terminator.
    bool evalString(const char* script, uint32_t length = 0, Value* ret = nullptr,
                    const char* fileName = nullptr);
    bool runScript(const std::string& path, Value* ret = nullptr);
    bool generateByteCode(const std::string& path, const std::string& pathBc);
    bool runByteCodeFile(const std::string& pathBc, Value* ret = nullptr);
    // False when the property is no function or the call threw (the listener reports it).
    bool callFunction(Object* targetObj, const char* funcName, uint32_t argc, const Value* args,
                      Value* rval = nullptr);
    // Reports the rejections recorded since the last call; returns how many.
    size_t handlePromiseExceptions();

    // Any thread: stops the script running now, however deep (a runner's deadline on a script
    // that never returns). The call in progress fails back to native code; nothing happens
    // while no isolate exists.
    static void terminateExecution();
    // Any thread but the script thread: the same stop, but first the script thread is asked,
    // through an interrupt that runs inside the running script, for the innermost script frame
    // (stoppedScriptLocation), and the caller waits up to `wait` for it. A loop in native code
    // never takes the interrupt: after the wait the script is stopped all the same, and no
    // location is recorded.
    static void terminateExecutionWithLocation(std::chrono::milliseconds wait);
    // Where the last such stop found the script, "main.js:12:16 (functionName)" (without the
    // function when it has no name); "" when no location was captured. Any thread.
    static std::string stoppedScriptLocation();

private:
    struct Handles;
    friend struct ConsoleAccess;

    // False, with a log line naming the calling thread, off the script thread.
    bool onScriptThread(const char* what) const;
    bool postInit();
    bool callRegisterCallbacks();
    void installConsole();
    // getCachedKey(const char*) past its slot: the key made or found, and the slot filled.
    [[gnu::noinline]] v8::Local<v8::String> enterCachedKey(const char* key);

    static void onFatalError(const char* location, const char* message);
    static void onOutOfMemory(const char* location, bool isHeapOom);
    static void onMessage(v8::Local<v8::Message> message, v8::Local<v8::Value> data);
    static void onPromiseReject(v8::PromiseRejectMessage msg);
    void reportMessage(v8::Local<v8::Message> message, v8::Local<v8::Value> exception);
    void reportToCallbacks(const char* location, const char* message, const char* stack);

    std::unique_ptr<Handles> _handles;
    std::chrono::steady_clock::time_point _startTime{};
    std::vector<RegisterCallback> _registerCallbacks;
    std::vector<Hook> _beforeCleanupHooks;
    std::vector<Hook> _afterCleanupHooks;
    FileOperationDelegate _delegate;
    ExceptionCallback _nativeExceptionCb;
    ExceptionCallback _jsExceptionCb;
    std::string _debuggerAddress;
    int32_t _debuggerPort{0};
    bool _debuggerWait{false};
    v8::Isolate* _isolate{nullptr};
    Object* _globalObj{nullptr};
    Object* _gcFuncObj{nullptr};
    std::thread::id _scriptThread{};
    bool _isValid{false};
    bool _isInErrorHandler{false};
    bool _isHandlingPromiseRejections{false};
};

} // namespace se
