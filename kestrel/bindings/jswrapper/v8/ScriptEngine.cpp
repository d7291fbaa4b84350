#include "kestrel/bindings/jswrapper/v8/ScriptEngine.h"

#include "kestrel/bindings/jswrapper/NativeObjectMap.h"
#include "kestrel/bindings/jswrapper/SeLog.h"
#include "kestrel/bindings/jswrapper/Value.h"
#include "kestrel/bindings/jswrapper/v8/Class.h"
#include "kestrel/bindings/jswrapper/v8/Object.h"
#include "kestrel/bindings/jswrapper/v8/detail/Utils.h"

#include <libplatform/libplatform.h>
#include <v8.h>

#include <climits>
#include <cstring>
#include <string>
#include <unordered_map>

namespace se {

namespace {

ScriptEngine* gInstance = nullptr;
// V8 starts once per process; the platform and the allocator are never released.
v8::Platform* gPlatform = nullptr;
v8::ArrayBuffer::Allocator* gAllocator = nullptr;

constexpr const char* QUICK_SCRIPTS_MARK = "/temp/quick-scripts/";

struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};

void startV8Once() {
    if (gPlatform) return;
    gPlatform = v8::platform::NewDefaultPlatform(0, v8::platform::IdleTaskSupport::kDisabled,
                                                 v8::platform::InProcessStackDumping::kDisabled)
                    .release();
    v8::V8::InitializePlatform(gPlatform);
    std::string flags;
    flags.append(" --expose-gc-as=__jsb_gc__");
    flags.append(" --no-flush-bytecode --no-lazy");
    flags.append(" --no-turbo-escape");
    flags.append(" --jitless");
    v8::V8::SetFlagsFromString(flags.c_str(), flags.size());
    v8::V8::Initialize();
}

std::string exceptionText(v8::Isolate* isolate, const v8::TryCatch& tryCatch) {
    v8::String::Utf8Value text(isolate, tryCatch.Exception());
    return *text ? std::string(*text, text.length()) : "<string conversion failed>";
}

} // namespace

struct ScriptEngine::Handles {
    v8::Global<v8::Context> context;
    std::unordered_map<std::string, v8::Global<v8::String>, KeyHash, std::equal_to<>> keyCache;
    Value gcFunc;
};

ScriptEngine* ScriptEngine::getInstance() { return gInstance; }

bool ScriptEngine::isValid() { return gInstance != nullptr && gInstance->_isValid; }

ScriptEngine::ScriptEngine() : _handles(std::make_unique<Handles>()) {
    startV8Once();
    gInstance = this;
}

ScriptEngine::~ScriptEngine() {
    cleanup();
    if (gInstance == this) gInstance = nullptr;
}

bool ScriptEngine::start() {
    if (!init(nullptr)) return false;
    return callRegisterCallbacks();
}

bool ScriptEngine::init(v8::Isolate* isolate) {
    cleanup();
    _scriptThread = std::this_thread::get_id();
    if (isolate) {
        _isolate = isolate;
        _isolate->Enter();
        v8::HandleScope scope(_isolate);
        v8::Local<v8::Context> context = _isolate->GetCurrentContext();
        if (context.IsEmpty()) context = v8::Context::New(_isolate);
        _handles->context.Reset(_isolate, context);
        context->Enter();
    } else {
        if (gAllocator == nullptr) gAllocator = v8::ArrayBuffer::Allocator::NewDefaultAllocator();
        v8::Isolate::CreateParams params;
        params.array_buffer_allocator = gAllocator;
        _isolate = v8::Isolate::New(params);
        _isolate->Enter();
        v8::HandleScope scope(_isolate);
        v8::Local<v8::Context> context = v8::Context::New(_isolate);
        _handles->context.Reset(_isolate, context);
        context->Enter();
    }
    return postInit();
}

bool ScriptEngine::postInit() {
    v8::HandleScope scope(_isolate);
    _isolate->SetCaptureStackTraceForUncaughtExceptions(true, 20, v8::StackTrace::kOverview);

    NativeObjectMap::init();
    Class::setIsolate(_isolate);
    Object::setIsolate(_isolate);

    _globalObj = Object::createObjectFromHandle(nullptr, getContext()->Global());
    if (_globalObj == nullptr) return false;
    _globalObj->root();
    _globalObj->setProperty("window", Value(_globalObj));
    _globalObj->setProperty("scriptEngineType", Value("V8"));

    Value gc;
    if (_globalObj->getProperty("__jsb_gc__", &gc) && gc.isObject() &&
        gc.toObject()->isFunction()) {
        _handles->gcFunc = std::move(gc);
        _gcFuncObj = _handles->gcFunc.toObject();
    }
    _isValid = true;
    return true;
}

bool ScriptEngine::callRegisterCallbacks() {
    v8::HandleScope scope(_isolate);
    _startTime = std::chrono::steady_clock::now();
    bool ok = false;
    for (RegisterCallback callback : _registerCallbacks) {
        ok = callback(_globalObj);
        if (!ok) break;
    }
    _registerCallbacks.clear(); // every start adds them anew
    return ok;
}

void ScriptEngine::cleanup() {
    if (!_isValid) return;
    {
        v8::HandleScope scope(_isolate);
        std::vector<Hook> before;
        before.swap(_beforeCleanupHooks);
        for (const Hook& hook : before) hook();

        _handles->keyCache.clear();
        _globalObj->decRef();
        _globalObj = nullptr;

        Object::visitRemainingObjects();
        Class::cleanup();
        if (_gcFuncObj) _gcFuncObj->call(EmptyValueVector, nullptr); // a last full collection

        getContext()->Exit();
        _handles->context.Reset();
    }
    _isolate->Exit();
    _isolate->Dispose();
    _isolate = nullptr;
    Object::setIsolate(nullptr);
    Class::setIsolate(nullptr);

    _isValid = false;
    _registerCallbacks.clear();

    std::vector<Hook> after;
    after.swap(_afterCleanupHooks);
    for (const Hook& hook : after) hook();
    _beforeCleanupHooks.clear();
    _afterCleanupHooks.clear();

    NativeObjectMap::destroy();
    _handles->gcFunc.setUndefined();
    _gcFuncObj = nullptr;
}

void ScriptEngine::addRegisterCallback(RegisterCallback callback) {
    _registerCallbacks.push_back(callback);
}

void ScriptEngine::addBeforeCleanupHook(const Hook& hook) { _beforeCleanupHooks.push_back(hook); }

void ScriptEngine::addAfterCleanupHook(const Hook& hook) { _afterCleanupHooks.push_back(hook); }

v8::Local<v8::Context> ScriptEngine::getContext() const {
    if (_isolate == nullptr) return {};
    return v8::Local<v8::Context>::New(_isolate, _handles->context);
}

void ScriptEngine::garbageCollect() {
    if (_gcFuncObj) _gcFuncObj->call(EmptyValueVector, nullptr);
}

v8::Local<v8::String> ScriptEngine::getCachedKey(std::string_view key) {
    if (_isolate == nullptr) return {};
    auto it = _handles->keyCache.find(key);
    if (it != _handles->keyCache.end()) return v8::Local<v8::String>::New(_isolate, it->second);
    if (key.size() > static_cast<size_t>(v8::String::kMaxLength)) return {};
    v8::Local<v8::String> text;
    if (!v8::String::NewFromUtf8(_isolate, key.data(), v8::NewStringType::kInternalized,
                                 static_cast<int>(key.size()))
             .ToLocal(&text)) {
        return {};
    }
    _handles->keyCache.emplace(std::string(key), v8::Global<v8::String>(_isolate, text));
    return text;
}

bool ScriptEngine::evalString(const char* script, uint32_t length, Value* ret,
                              const char* fileName) {
    if (!isScriptThread() || !_isValid || script == nullptr) return false;
    if (length == 0) length = static_cast<uint32_t>(strlen(script));
    const char* givenName = fileName ? fileName : "(no filename)";
    std::string name = givenName;
    const size_t mark = name.find(QUICK_SCRIPTS_MARK);
    if (mark != std::string::npos) name.erase(0, mark + strlen(QUICK_SCRIPTS_MARK));

    v8::HandleScope scope(_isolate);
    v8::TryCatch tryCatch(_isolate);
    v8::Local<v8::Context> context = getContext();
    // A zero byte inside the given length ends the text early.
    const size_t textLength = strnlen(script, length);
    v8::Local<v8::String> source;
    v8::Local<v8::String> origin;
    if (textLength > static_cast<size_t>(v8::String::kMaxLength) ||
        !v8::String::NewFromUtf8(_isolate, script, v8::NewStringType::kNormal,
                                 static_cast<int>(textLength))
             .ToLocal(&source) ||
        !v8::String::NewFromUtf8(_isolate, name.c_str()).ToLocal(&origin)) {
        return false;
    }
    v8::ScriptOrigin scriptOrigin(_isolate, origin);
    v8::Local<v8::Script> compiled;
    bool ran = false;
    if (v8::Script::Compile(context, source, &scriptOrigin).ToLocal(&compiled)) {
        v8::Local<v8::Value> result;
        if (compiled->Run(context).ToLocal(&result)) {
            ran = true;
            if (ret && !result->IsUndefined()) internal::v8ValueToSeValue(_isolate, result, ret);
        }
        if (tryCatch.HasCaught()) log(1, "E/", "ScriptEngine::evalString catch exception:\n");
    }
    if (tryCatch.HasCaught()) {
        log(1, "E/", "%s\n", exceptionText(_isolate, tryCatch).c_str());
    }
    if (ran) return true;
    log(1, "E/", "ScriptEngine::evalString script %s, failed!\n", givenName);
    return false;
}

} // namespace se
