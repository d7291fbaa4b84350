#pragma once

#include "kestrel/bindings/jswrapper/v8/V8Forward.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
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

    static ScriptEngine* getInstance();
    static bool isValid();

    ScriptEngine();
    ~ScriptEngine();
    ScriptEngine(const ScriptEngine&) = delete;
    ScriptEngine& operator=(const ScriptEngine&) = delete;

    // init without an external isolate, then the register callbacks.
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
    // Nothing to clear in this engine; register functions call it when they finish.
    void clearException() {}

    // Runs script text; length 0 means up to the terminator.
    bool evalString(const char* script, uint32_t length = 0, Value* ret = nullptr,
                    const char* fileName = nullptr);

private:
    struct Handles;

    bool postInit();
    bool callRegisterCallbacks();

    std::unique_ptr<Handles> _handles;
    std::chrono::steady_clock::time_point _startTime{};
    std::vector<RegisterCallback> _registerCallbacks;
    std::vector<Hook> _beforeCleanupHooks;
    std::vector<Hook> _afterCleanupHooks;
    v8::Isolate* _isolate{nullptr};
    Object* _globalObj{nullptr};
    Object* _gcFuncObj{nullptr};
    std::thread::id _scriptThread{};
    bool _isValid{false};
};

} // namespace se
