#include "kestrel/bindings/jswrapper/v8/ScriptEngine.h"

#include "kestrel/bindings/jswrapper/JsStringLiteral.h"
#include "kestrel/bindings/jswrapper/NativeObjectMap.h"
#include "kestrel/bindings/jswrapper/SeLog.h"
#include "kestrel/bindings/jswrapper/State.h"
#include "kestrel/bindings/jswrapper/Value.h"
#include "kestrel/bindings/jswrapper/v8/CallbackAdapters.h"
#include "kestrel/bindings/jswrapper/v8/Class.h"
#include "kestrel/bindings/jswrapper/v8/Object.h"
#include "kestrel/bindings/jswrapper/v8/detail/Utils.h"
#include "kestrel/core/platform/FileUtils.h"
#include "kestrel/foundation/Data.h"
#include "kestrel/foundation/Events.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/Sanitized.h"
#include "kestrel/foundation/threading/ThreadCheck.h"

#include <libplatform/libplatform.h>
#include <v8.h>

#include <array>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#if defined(__SSE2__) && !defined(KS_SANITIZED_BUILD)
#include <emmintrin.h>
#define KS_WIDE_KEY_COMPARE 1
#else
#define KS_WIDE_KEY_COMPARE 0
#endif

namespace se {

// Lets the native console functions reach the engine's kept script functions.
struct ConsoleAccess {
    // The kept functions in CONSOLE_FUNCTIONS order, or null for an engine without them.
    static const Value* kept(const ScriptEngine& engine);
    // The buffer console lines are formatted in, or null while a line is being formatted there.
    static std::string* line(const ScriptEngine& engine);
    static void setLineBusy(const ScriptEngine& engine, bool busy);
};

namespace {

constexpr const char* SOURCE_FILE = "kestrel/bindings/jswrapper/v8/ScriptEngine";
constexpr const char* QUICK_SCRIPTS_MARK = "/temp/quick-scripts/";
constexpr const char* CONVERSION_FAILED = "<string conversion failed>";
constexpr const char* NO_STACK = "(no stack information)";
constexpr uint32_t MAX_CALL_ARGS = 10;
// V8's code-cache header: the source length (top bit: module) and the flag hash.
constexpr size_t CACHE_SOURCE_HASH_OFFSET = 8;
constexpr size_t CACHE_FLAG_HASH_OFFSET = 12;
constexpr size_t CACHE_MIN_SIZE = 16;
constexpr uint32_t CACHE_MODULE_BIT = 0x80000000U;

struct DebuggerConfig {
    std::string address;
    int32_t port{0};
    bool isWait{false};
};

// What the script host keeps for the process, constant-initialised: ready whatever the order of
// the units. Per-engine state lives in the engine (its Handles).
struct ProcessState {
    ScriptEngine* instance = nullptr;
    // V8 starts once per process; the platform and the allocator are never released.
    v8::Platform* platform = nullptr;
    v8::ArrayBuffer::Allocator* allocator = nullptr;
    // The live isolate for terminateExecution, which other threads call; under the mutex so
    // that it is never used while being disposed.
    std::mutex terminateMutex;
    v8::Isolate* terminable = nullptr;
    // Asked for before an engine exists; taken (and reset) by the next start. Optional, so that
    // the state stays a constant initializer with every compiler (clang's std::string is not).
    std::optional<DebuggerConfig> pendingDebugger;
};

constinit ProcessState gState;

struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};

void startV8Once() {
    if (gState.platform) return;
    gState.platform =
        v8::platform::NewDefaultPlatform(0, v8::platform::IdleTaskSupport::kDisabled,
                                         v8::platform::InProcessStackDumping::kDisabled)
            .release();
    v8::V8::InitializePlatform(gState.platform);
    std::string flags;
    flags.append(" --expose-gc-as=__jsb_gc__");
    flags.append(" --no-flush-bytecode --no-lazy");
    flags.append(" --no-turbo-escape");
    // WebAssembly needs the compilers that --jitless turns off; asked for as off, V8 has no
    // conflict to warn about on every run.
    flags.append(" --no-expose-wasm");
    flags.append(" --jitless");
    v8::V8::SetFlagsFromString(flags.c_str(), flags.size());
    v8::V8::Initialize();
}

std::string toUtf8(v8::Isolate* isolate, v8::Local<v8::Value> value) {
    if (value.IsEmpty()) return CONVERSION_FAILED;
    v8::String::Utf8Value text(isolate, value);
    return *text ? std::string(*text, static_cast<size_t>(text.length())) : CONVERSION_FAILED;
}

v8::MaybeLocal<v8::String> makeString(v8::Isolate* isolate, std::string_view text) {
    if (text.size() > static_cast<size_t>(v8::String::kMaxLength)) return {};
    return v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal,
                                   static_cast<int>(text.size()));
}

uint32_t readLe32(const unsigned char* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
           uint32_t(bytes[3]) << 24;
}

// The script's console functions, kept so that the native replacements can pass calls on.
struct ConsoleFunction {
    const char* name;
    const char* wrapperName;
    int level;
};
constexpr std::array<ConsoleFunction, 6> CONSOLE_FUNCTIONS{{
    {"log", "jsbConsoleLog", ks::LOG_LEVEL_DEBUG},
    {"debug", "jsbConsoleDebug", ks::LOG_LEVEL_DEBUG},
    {"info", "jsbConsoleInfo", ks::LOG_LEVEL_INFO},
    {"warn", "jsbConsoleWarn", ks::LOG_LEVEL_WARN},
    {"error", "jsbConsoleError", ks::LOG_LEVEL_ERROR},
    {"assert", "jsbConsoleAssert", ks::LOG_LEVEL_WARN},
}};
constexpr size_t CONSOLE_ASSERT = 5;
constexpr size_t CONSOLE_LINE_ROOM = 512;
using KeptConsole = std::array<Value, CONSOLE_FUNCTIONS.size()>;

// What the console prints for one argument. A string is read where it is, without a copy.
const std::string& consoleText(const Value& value, std::string* scratch) {
    if (value.isString()) return value.toString();
    *scratch = value.toStringOfAnyType();
    return *scratch;
}

// The console's line into `text`, which the caller keeps from line to line: once it has grown to
// the game's lines, formatting one allocates nothing.
void formatConsoleArguments(const ValueVector& args, size_t start, std::string* text) {
    std::string scratch;
    text->assign(consoleText(args[start], &scratch));
    for (size_t i = start + 1; i < args.size(); ++i) {
        const std::string& arg = consoleText(args[i], &scratch);
        const size_t mark = text->find('%');
        if (mark != std::string::npos && mark + 1 < text->size() &&
            ((*text)[mark + 1] == 'd' || (*text)[mark + 1] == 'f' || (*text)[mark + 1] == 's')) {
            text->replace(mark, 2, arg);
        } else {
            text->append(" ").append(arg);
        }
    }
}

bool consoleBody(State& s, size_t index) {
    const ValueVector& args = s.args();
    size_t start = 0;
    if (index == CONSOLE_ASSERT) {
        // Only the Boolean false asserts; other falsy values do nothing at all.
        if (args.empty() || !args[0].isBoolean() || args[0].toBoolean()) return true;
        start = 1;
    }
    ScriptEngine* engine = gState.instance;
    if (args.size() > start) {
        // An argument's toString may log in turn: a nested line gets a buffer of its own.
        struct Borrowed {
            ScriptEngine* engine;
            std::string* line;
            ~Borrowed() {
                if (line) ConsoleAccess::setLineBusy(*engine, false);
            }
        } kept{engine, engine ? ConsoleAccess::line(*engine) : nullptr};
        if (kept.line) ConsoleAccess::setLineBusy(*engine, true);
        std::string own;
        std::string* line = kept.line ? kept.line : &own;
        formatConsoleArguments(args, start, line);
        ks::Log::logMessage(0, CONSOLE_FUNCTIONS[index].level, "JS: %s", line->c_str());
    }
    const Value* kept = engine ? ConsoleAccess::kept(*engine) : nullptr;
    if (Object* function = kept ? kept[index].toObject() : nullptr) {
        function->call(args, s.thisObject());
    }
    return true;
}

template <size_t I>
bool consoleBodyAt(State& s) {
    return consoleBody(s, I);
}

template <size_t I>
void consoleWrapper(const v8::FunctionCallbackInfo<v8::Value>& info) {
    callFunctionBody(info, consoleBodyAt<I>, CONSOLE_FUNCTIONS[I].wrapperName);
}

constexpr std::array<V8FunctionCallback, CONSOLE_FUNCTIONS.size()> CONSOLE_WRAPPERS{
    consoleWrapper<0>, consoleWrapper<1>, consoleWrapper<2>,
    consoleWrapper<3>, consoleWrapper<4>, consoleWrapper<5>,
};

bool globalLogBody(State& s) {
    const ValueVector& args = s.args();
    if (!args.empty() && args[0].isString()) {
        ks::Log::logMessage(0, ks::LOG_LEVEL_DEBUG, "JS: %s", args[0].toString().c_str());
    }
    return true;
}

void globalLogWrapper(const v8::FunctionCallbackInfo<v8::Value>& info) {
    callFunctionBody(info, globalLogBody, "jsbLog");
}

bool forceGCBody(State& /*s*/) {
    if (ScriptEngine* engine = ScriptEngine::getInstance()) engine->garbageCollect();
    return true;
}

void forceGCWrapper(const v8::FunctionCallbackInfo<v8::Value>& info) {
    callFunctionBody(info, forceGCBody, "jsbForceGC");
}

} // namespace

struct ScriptEngine::Handles {
    struct PromiseRejection {
        v8::Global<v8::Promise> promise;
        v8::Global<v8::Message> message;
        v8::Global<v8::Value> exception;
    };

    v8::Global<v8::Context> context;
    // Beside the context, which a tick reads too: past the key slots it would be a page away.
    std::vector<PromiseRejection> promiseRejections;
    std::unordered_map<std::string, v8::Global<v8::String>, KeyHash, std::equal_to<>> keyCache;
    // In front of keyCache, by the address the key text came from. An entry points into the
    // map's node (nodes stay put), and a hit still compares the text: an address may be reused.
    struct KeySlot {
        const char* address{nullptr};
        const std::string* text{nullptr};
        const v8::Global<v8::String>* key{nullptr};
        size_t size{0}; // text's, read here without a load through text
        // A text shorter than 16 bytes again, zero-padded: compared in one vector step.
        char padded[16]{};
    };
    static constexpr size_t KEY_SLOTS = 256;
    KeySlot keySlots[KEY_SLOTS];
    void clearKeys() {
        for (KeySlot& slot : keySlots) slot = KeySlot{};
        keyCache.clear();
    }
    Value gcFunc;
    // The script's own console functions, which the native ones pass calls on to.
    KeptConsole keptConsole;
    std::string consoleLine;
    bool consoleLineBusy = false;
    // Open from init to cleanup, as an embedder's main() keeps one, and holding a handle of its
    // own, so that the handle block it took stays with it: a frame's scope then opens inside a
    // block with room, where without it the frame's first handle takes a block
    // (HandleScope::Extend) and the scope's end gives it back, two more cold calls a frame.
    std::optional<v8::HandleScope> baseScope;
    void openBaseScope(v8::Isolate* isolate) {
        baseScope.emplace(isolate);
        (void)v8::Integer::New(isolate, 0);
    }
};

const Value* ConsoleAccess::kept(const ScriptEngine& engine) {
    return engine._handles ? engine._handles->keptConsole.data() : nullptr;
}

std::string* ConsoleAccess::line(const ScriptEngine& engine) {
    ScriptEngine::Handles* handles = engine._handles.get();
    if (handles == nullptr || handles->consoleLineBusy) return nullptr;
    // Room for a usual line from the first: one longer than the last does not regrow it.
    if (handles->consoleLine.capacity() < CONSOLE_LINE_ROOM) {
        handles->consoleLine.reserve(CONSOLE_LINE_ROOM);
    }
    return &handles->consoleLine;
}

void ConsoleAccess::setLineBusy(const ScriptEngine& engine, bool busy) {
    if (engine._handles) engine._handles->consoleLineBusy = busy;
}

[[gnu::hot]] ScriptEngine* ScriptEngine::getInstance() { return gState.instance; }

[[gnu::hot]] bool ScriptEngine::isValid() {
    return gState.instance != nullptr && gState.instance->_isValid;
}

ScriptEngine::ScriptEngine() : _handles(std::make_unique<Handles>()) {
    startV8Once();
    gState.instance = this;
}

ScriptEngine::~ScriptEngine() {
    cleanup();
    if (gState.instance == this) gState.instance = nullptr;
}

bool ScriptEngine::start() {
    if (!init(nullptr)) return false;
    {
        v8::HandleScope scope(_isolate);
        std::optional<DebuggerConfig>& pending = gState.pendingDebugger;
        if (pending && !pending->address.empty() && pending->port != 0) {
            enableDebugger(pending->address, pending->port, pending->isWait);
            pending.reset();
        }
    }
    return callRegisterCallbacks();
}

bool ScriptEngine::init(v8::Isolate* isolate) {
    cleanup();
    _scriptThread = std::this_thread::get_id();
    ks::events::ScriptEngine::broadcast(0);
    if (isolate) {
        _isolate = isolate;
        // An embedder's isolate: its scopes are the embedder's to nest, so no base scope.
        _isolate->Enter();
        v8::HandleScope scope(_isolate);
        v8::Local<v8::Context> context = _isolate->GetCurrentContext();
        if (context.IsEmpty()) context = v8::Context::New(_isolate);
        _handles->context.Reset(_isolate, context);
        context->Enter();
    } else {
        if (gState.allocator == nullptr) {
            gState.allocator = v8::ArrayBuffer::Allocator::NewDefaultAllocator();
        }
        v8::Isolate::CreateParams params;
        params.array_buffer_allocator = gState.allocator;
        _isolate = v8::Isolate::New(params);
        _isolate->Enter();
        _handles->openBaseScope(_isolate);
        v8::HandleScope scope(_isolate);
        v8::Local<v8::Context> context = v8::Context::New(_isolate);
        _handles->context.Reset(_isolate, context);
        context->Enter();
    }
    {
        std::lock_guard lock(gState.terminateMutex);
        gState.terminable = _isolate;
    }
    return postInit();
}

void ScriptEngine::terminateExecution() {
    std::lock_guard lock(gState.terminateMutex);
    if (gState.terminable != nullptr) gState.terminable->TerminateExecution();
}

namespace {

// What a stop with location waits for: the interrupt's answer to the latest request.
struct StopCapture {
    std::mutex mutex;
    std::condition_variable answered;
    uint64_t requests{0};
    uint64_t answers{0};
    std::string location;
};

StopCapture& stopCapture() {
    static StopCapture capture;
    return capture;
}

// Runs on the script thread inside the running script: its stack is the stuck script's.
void captureAndTerminate(v8::Isolate* isolate, void* /*data*/) {
    std::string location = internal::innermostScriptFrame(isolate, true);
    StopCapture& capture = stopCapture();
    {
        std::lock_guard lock(capture.mutex);
        capture.location = std::move(location);
        capture.answers = capture.requests;
    }
    capture.answered.notify_all();
    isolate->TerminateExecution();
}

} // namespace

void ScriptEngine::terminateExecutionWithLocation(std::chrono::milliseconds wait) {
    StopCapture& capture = stopCapture();
    uint64_t request = 0;
    {
        std::lock_guard engineLock(gState.terminateMutex);
        if (gState.terminable == nullptr) return;
        {
            std::lock_guard lock(capture.mutex);
            request = ++capture.requests;
            capture.location.clear();
        }
        gState.terminable->RequestInterrupt(&captureAndTerminate, nullptr);
    }
    bool answered = false;
    {
        std::unique_lock lock(capture.mutex);
        answered =
            capture.answered.wait_for(lock, wait, [&] { return capture.answers >= request; });
    }
    // The interrupt terminated already when it ran: a second stop now could land after the
    // script ended and stop the next one. When it did not run (native code), the script stops
    // as soon as it runs again.
    if (!answered) terminateExecution();
}

std::string ScriptEngine::stoppedScriptLocation() {
    StopCapture& capture = stopCapture();
    std::lock_guard lock(capture.mutex);
    return capture.location;
}

bool ScriptEngine::postInit() {
    v8::HandleScope scope(_isolate);
    _isolate->SetCaptureStackTraceForUncaughtExceptions(true, 20, v8::StackTrace::kOverview);
    _isolate->SetFatalErrorHandler(onFatalError);
    _isolate->SetOOMErrorHandler(onOutOfMemory);
    _isolate->AddMessageListener(onMessage);
    _isolate->SetPromiseRejectCallback(onPromiseReject);

    NativeObjectMap::init();
    Class::setIsolate(_isolate);
    Object::setIsolate(_isolate);

    _globalObj = Object::createObjectFromHandle(nullptr, getContext()->Global());
    if (_globalObj == nullptr) return false;
    _globalObj->root();
    _globalObj->setProperty("window", Value(_globalObj));
    installConsole();
    _globalObj->setProperty("scriptEngineType", Value("V8"));
    _globalObj->defineFunction("log", globalLogWrapper);
    _globalObj->defineFunction("forceGC", forceGCWrapper);

    Value gc;
    if (_globalObj->getProperty("__jsb_gc__", &gc) && gc.isObject() &&
        gc.toObject()->isFunction()) {
        _handles->gcFunc = std::move(gc);
        _gcFuncObj = _handles->gcFunc.toObject();
    }
    _isValid = true;
    ks::events::ScriptEngine::broadcast(1);
    return true;
}

void ScriptEngine::installConsole() {
    Value console;
    if (!_globalObj->getProperty("console", &console) || !console.isObject()) return;
    Object* consoleObj = console.toObject();
    for (size_t i = 0; i < CONSOLE_FUNCTIONS.size(); ++i) {
        consoleObj->getProperty(CONSOLE_FUNCTIONS[i].name, &_handles->keptConsole[i]);
        consoleObj->defineFunction(CONSOLE_FUNCTIONS[i].name, CONSOLE_WRAPPERS[i]);
    }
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
    ks::events::ScriptEngine::broadcast(2);
    {
        v8::HandleScope scope(_isolate);
        std::vector<Hook> before;
        before.swap(_beforeCleanupHooks);
        for (const Hook& hook : before) hook();

        _handles->promiseRejections.clear();
        _isHandlingPromiseRejections = false;
        _handles->clearKeys();
        _globalObj->decRef();
        _globalObj = nullptr;

        Object::visitRemainingObjects();
        Class::cleanup();
        if (_gcFuncObj) _gcFuncObj->call(EmptyValueVector, nullptr); // a last full collection
        for (Value& kept : _handles->keptConsole) kept.setUndefined();

        getContext()->Exit();
        _handles->context.Reset();
    }
    _handles->baseScope.reset();
    {
        std::lock_guard lock(gState.terminateMutex);
        gState.terminable = nullptr;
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
    ks::events::ScriptEngine::broadcast(3);
}

void ScriptEngine::addRegisterCallback(RegisterCallback callback) {
    _registerCallbacks.push_back(callback);
}

void ScriptEngine::addBeforeCleanupHook(const Hook& hook) { _beforeCleanupHooks.push_back(hook); }

void ScriptEngine::addAfterCleanupHook(const Hook& hook) { _afterCleanupHooks.push_back(hook); }

namespace {

// A strong global's own slot read as a local handle, with no new handle in the caller's scope
// (as embedders commonly do): valid while the global holds its object. The context and the cached
// keys are held until the engine cleans up, after every script and native caller is done.
template <typename T>
v8::Local<T> aliasOf(const v8::Global<T>& global) {
    static_assert(sizeof(v8::Local<T>) == sizeof(v8::Global<T>), "both are one slot pointer");
    return *reinterpret_cast<const v8::Local<T>*>(&global);
}

// strcmp against a cached key, inline: keys are short, and the library call costs more than the
// compare. A key shorter than 16 bytes is compared in one 16-byte step where that read stays in
// `text`'s page: it may read past the terminating zero, never into memory that is not mapped, and
// only the bytes up to the cached text's own zero decide. Sanitized builds read byte by byte.
inline bool sameText(const char* text, const std::string& cached, size_t cachedSize,
                     const char (&padded)[16]) {
#if KS_WIDE_KEY_COMPARE
    constexpr uintptr_t PAGE = 4096;
    if (cachedSize < 16 && (reinterpret_cast<uintptr_t>(text) & (PAGE - 1)) <= PAGE - 16) {
        const __m128i given = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
        const __m128i kept = _mm_loadu_si128(reinterpret_cast<const __m128i*>(padded));
        const auto equal = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(given, kept)));
        const uint32_t decisive = (uint32_t{2} << cachedSize) - 1; // the text and its zero
        return (equal & decisive) == decisive;
    }
#else
    (void)cachedSize;
    (void)padded;
#endif
    const char* other = cached.c_str();
    for (size_t i = 0;; ++i) {
        if (text[i] != other[i]) return false;
        if (text[i] == '\0') return true;
    }
}

} // namespace

[[gnu::hot]] v8::Local<v8::Context> ScriptEngine::getContext() const {
    if (_isolate == nullptr) return {};
    return aliasOf(_handles->context);
}

bool ScriptEngine::onScriptThread(const char* what) const {
    if (isScriptThread()) return true; // V8 is entered by the script thread only
    SE_REPORT_LINE("%s runs on %s, not on the script thread", what,
                   ks::currentThreadName().c_str());
    return false;
}

void ScriptEngine::garbageCollect() {
    if (_gcFuncObj) _gcFuncObj->call(EmptyValueVector, nullptr);
}

v8::Local<v8::String> ScriptEngine::getCachedKey(std::string_view key) {
    if (_isolate == nullptr) return {};
    auto it = _handles->keyCache.find(key);
    if (it != _handles->keyCache.end()) return aliasOf(it->second);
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

v8::Local<v8::String> ScriptEngine::getCachedKey(const char* key) {
    if (_isolate == nullptr || key == nullptr) return {};
    const Handles::KeySlot& slot =
        _handles->keySlots[(reinterpret_cast<uintptr_t>(key) >> 3) % Handles::KEY_SLOTS];
    if (slot.address == key && sameText(key, *slot.text, slot.size, slot.padded)) {
        return aliasOf(*slot.key);
    }
    return enterCachedKey(key);
}

// Kept apart so that the look-up above, where most calls end, saves few registers.
v8::Local<v8::String> ScriptEngine::enterCachedKey(const char* key) {
    const std::string_view text(key);
    v8::Local<v8::String> made = getCachedKey(text);
    if (made.IsEmpty()) return made;
    auto it = _handles->keyCache.find(text);
    Handles::KeySlot& slot =
        _handles->keySlots[(reinterpret_cast<uintptr_t>(key) >> 3) % Handles::KEY_SLOTS];
    slot = Handles::KeySlot{key, &it->first, &it->second, it->first.size(), {}};
    if (it->first.size() < sizeof(slot.padded)) {
        std::memcpy(slot.padded, it->first.data(), it->first.size());
    }
    return made;
}

void ScriptEngine::enableDebugger(const std::string& address, int32_t port, bool isWait) {
    _debuggerAddress = address;
    _debuggerPort = port;
    _debuggerWait = isWait;
}

void ScriptEngine::setPendingDebugger(const std::string& address, int32_t port, bool isWait) {
    gState.pendingDebugger = DebuggerConfig{address, port, isWait};
}

bool ScriptEngine::evalString(const char* script, uint32_t length, Value* ret,
                              const char* fileName) {
    if (!onScriptThread("ScriptEngine::evalString") || !_isValid || script == nullptr) return false;
    if (length == 0) length = static_cast<uint32_t>(strlen(script));
    const char* givenName = fileName ? fileName : "(no filename)";
    std::string name = givenName;
    const size_t mark = name.find(QUICK_SCRIPTS_MARK);
    if (mark != std::string::npos) name.erase(0, mark + strlen(QUICK_SCRIPTS_MARK));

    v8::TryCatch tryCatch(_isolate);
    v8::HandleScope scope(_isolate);
    v8::Local<v8::Context> context = getContext();
    // A zero byte inside the given length ends the text early.
    const size_t textLength = strnlen(script, length);
    v8::Local<v8::String> source;
    v8::Local<v8::String> origin;
    if (!makeString(_isolate, std::string_view(script, textLength)).ToLocal(&source) ||
        !makeString(_isolate, name).ToLocal(&origin)) {
        return false;
    }
    v8::ScriptOrigin scriptOrigin(_isolate, origin);
    v8::Local<v8::Script> compiled;
    bool ran = false;
    const bool compiledOk = v8::Script::Compile(context, source, &scriptOrigin).ToLocal(&compiled);
    if (compiledOk) {
        v8::Local<v8::Value> result;
        if (compiled->Run(context).ToLocal(&result)) {
            ran = true;
            if (ret && !result->IsUndefined()) internal::v8ValueToSeValue(_isolate, result, ret);
        }
    }
    if (tryCatch.HasCaught()) {
        if (compiledOk) SE_REPORT_E("ScriptEngine::evalString catch exception:\n");
        if (_isolate->IsExecutionTerminating()) {
            KS_FAIL_AT(SOURCE_FILE, __LINE__, "Got Execution Termination Exception\n");
        } else {
            reportMessage(tryCatch.Message(), tryCatch.Exception());
        }
    }
    if (ran) return true;
    SE_REPORT_E("ScriptEngine::evalString script %s, failed!\n", givenName);
    return false;
}

bool ScriptEngine::runScript(const std::string& path, Value* ret) {
    ks::FileUtils* files = ks::FileUtils::getInstance();
    if (files == nullptr || !files->isFileExist(path)) {
        // The path goes into script code: as an escaped literal it cannot change that code.
        const std::string code = "throw new Error(\"Failed to require file '" +
                                 escapeScriptStringLiteral(path) + "', not found!\");";
        evalString(code.c_str(), static_cast<uint32_t>(code.size()));
        return false;
    }
    if (path.size() >= 4 && path.ends_with(".bc")) return runByteCodeFile(path, ret);
    if (!_delegate.onGetStringFromFile) {
        SE_REPORT_E("ScriptEngine::runScript script %s, no file delegate!\n", path.c_str());
        return false;
    }
    const std::string text = _delegate.onGetStringFromFile(path);
    if (text.empty()) {
        SE_REPORT_E("ScriptEngine::runScript script %s, buffer is empty!\n", path.c_str());
        return false;
    }
    if (text.size() > UINT32_MAX) return false;
    return evalString(text.c_str(), static_cast<uint32_t>(text.size()), ret, path.c_str());
}

bool ScriptEngine::generateByteCode(const std::string& path, const std::string& pathBc) {
    if (!pathBc.ends_with(".bc")) {
        SE_REPORT_E("ScriptEngine::generateByteCode bytecode file path should endwith \".bc\"\n");
        return false;
    }
    ks::FileUtils* files = ks::FileUtils::getInstance();
    if (files == nullptr || !_isValid || !_delegate.onGetStringFromFile) return false;
    // The delegate gives "" for a file it cannot read: caching that would store an empty script
    // under the game's name and report success.
    const std::string text = _delegate.onGetStringFromFile(path);
    if (text.empty()) {
        log(1, "E/", "ScriptEngine::generateByteCode can not read %s\n", path.c_str());
        return false;
    }
    if (files->isFileExist(pathBc)) {
        SE_REPORT_E("ScriptEngine::generateByteCode file already exists, it will be rewrite!\n");
    }
    const size_t slash = pathBc.rfind('/');
    if (slash == std::string::npos || slash == 0) {
        SE_REPORT_E("ScriptEngine::generateByteCode no directory component found in path %s\n",
                    pathBc.c_str());
        return false;
    }
    if (!files->createDirectory(pathBc.substr(0, slash))) {
        SE_REPORT_E("ScriptEngine::generateByteCode failed to create bytecode for %s\n",
                    path.c_str());
        return false;
    }

    v8::HandleScope scope(_isolate);
    v8::Local<v8::Context> context = getContext();
    v8::Context::Scope contextScope(context);
    v8::TryCatch tryCatch(_isolate);
    v8::Local<v8::String> source;
    v8::Local<v8::String> origin;
    if (!makeString(_isolate, text).ToLocal(&source) ||
        !makeString(_isolate, path).ToLocal(&origin)) {
        return false;
    }
    v8::ScriptOrigin scriptOrigin(_isolate, origin);
    v8::ScriptCompiler::Source compileSource(source, scriptOrigin);
    v8::Local<v8::UnboundScript> unbound;
    if (!v8::ScriptCompiler::CompileUnboundScript(_isolate, &compileSource,
                                                  v8::ScriptCompiler::kEagerCompile)
             .ToLocal(&unbound)) {
        SE_REPORT_E("ScriptEngine::generateByteCode can not compile %s\n", path.c_str());
        return false;
    }
    std::unique_ptr<v8::ScriptCompiler::CachedData> cache(
        v8::ScriptCompiler::CreateCodeCache(unbound));
    if (!cache || cache->length <= 0) return false;
    ks::Data data;
    data.copy(cache->data, static_cast<uint32_t>(cache->length));
    const bool written = files->writeDataToFile(data, pathBc);
    if (!written) SE_REPORT_E("ScriptEngine::generateByteCode write %s\n", pathBc.c_str());
    return written;
}

bool ScriptEngine::runByteCodeFile(const std::string& pathBc, Value* ret) {
    if (!_isValid) return false;
    ks::FileUtils* files = ks::FileUtils::getInstance();
    ks::Data data;
    if (files == nullptr || files->getContents(pathBc, &data) != ks::FileUtils::ReadStatus::OK ||
        data.getSize() < CACHE_MIN_SIZE) {
        SE_REPORT_E("ScriptEngine::runByteCodeFile can not load cacheData for %s", pathBc.c_str());
        return false;
    }
    // The file is outside input: its length field sizes the placeholder, so bound it first.
    const uint32_t sourceLength = readLe32(data.getBytes() + CACHE_SOURCE_HASH_OFFSET);
    if (sourceLength == 0 || (sourceLength & CACHE_MODULE_BIT) != 0 ||
        sourceLength > static_cast<uint32_t>(v8::String::kMaxLength)) {
        SE_REPORT_E("ScriptEngine::runByteCodeFile bad source length %u in %s!\n", sourceLength,
                    pathBc.c_str());
        return false;
    }

    v8::HandleScope scope(_isolate);
    v8::Local<v8::Context> context = getContext();
    v8::Context::Scope contextScope(context);
    {
        // A cache made under other flags is still good here: take this build's flag hash.
        v8::HandleScope probeScope(_isolate);
        v8::TryCatch probeCatch(_isolate);
        v8::ScriptCompiler::Source probe(v8::String::NewFromUtf8Literal(_isolate, "\" \""));
        v8::Local<v8::UnboundScript> probeScript;
        if (v8::ScriptCompiler::CompileUnboundScript(_isolate, &probe,
                                                     v8::ScriptCompiler::kEagerCompile)
                .ToLocal(&probeScript)) {
            std::unique_ptr<v8::ScriptCompiler::CachedData> probeCache(
                v8::ScriptCompiler::CreateCodeCache(probeScript));
            if (probeCache && probeCache->length >= static_cast<int>(CACHE_MIN_SIZE)) {
                std::memcpy(data.getBytes() + CACHE_FLAG_HASH_OFFSET,
                            probeCache->data + CACHE_FLAG_HASH_OFFSET, 4);
            }
        }
    }
    v8::Local<v8::String> origin;
    if (!makeString(_isolate, pathBc).ToLocal(&origin)) return false;
    v8::ScriptOrigin scriptOrigin(_isolate, origin);

    // V8 checks the source only by its length: a quoted run of blanks of that length will do.
    std::string placeholder(sourceLength, ' ');
    placeholder.front() = '"';
    placeholder.back() = '"';
    v8::Local<v8::String> source;
    if (!v8::String::NewExternalOneByte(
             _isolate, new internal::ExternalStringResource(std::move(placeholder)))
             .ToLocal(&source)) {
        return false;
    }
    auto* cached =
        new v8::ScriptCompiler::CachedData(data.getBytes(), static_cast<int>(data.getSize()),
                                           v8::ScriptCompiler::CachedData::BufferNotOwned);
    v8::ScriptCompiler::Source compileSource(source, scriptOrigin, cached); // owns cached

    v8::TryCatch tryCatch(_isolate);
    v8::Local<v8::UnboundScript> unbound;
    if (!v8::ScriptCompiler::CompileUnboundScript(_isolate, &compileSource,
                                                  v8::ScriptCompiler::kConsumeCodeCache)
             .ToLocal(&unbound)) {
        SE_REPORT_E("ScriptEngine::runByteCodeFile can not compile %s!\n", pathBc.c_str());
        return false;
    }
    if (compileSource.GetCachedData() && compileSource.GetCachedData()->rejected) {
        SE_REPORT_E("ScriptEngine::runByteCodeFile cache rejected %s!\n", pathBc.c_str());
        return false;
    }
    v8::Local<v8::Script> script = unbound->BindToCurrentContext();
    v8::Local<v8::Value> result;
    if (!script.IsEmpty() && script->Run(context).ToLocal(&result)) {
        if (ret && !result->IsUndefined()) internal::v8ValueToSeValue(_isolate, result, ret);
        SE_REPORT_E("ScriptEngine::runByteCodeFile success %s!\n", pathBc.c_str());
        return true;
    }
    SE_REPORT_E("ScriptEngine::runByteCodeFile script %s, failed!\n", pathBc.c_str());
    return false;
}

bool ScriptEngine::callFunction(Object* targetObj, const char* funcName, uint32_t argc,
                                const Value* args, Value* rval) {
    if (!_isValid || targetObj == nullptr || funcName == nullptr) return false;
    if (!onScriptThread("ScriptEngine::callFunction")) return false;
    v8::HandleScope scope(_isolate);
    v8::Local<v8::Context> context = getContext();
    v8::Local<v8::String> key = getCachedKey(funcName);
    v8::Local<v8::Object> target = targetObj->getHandle();
    v8::Local<v8::Value> property;
    bool readOk = false;
    if (!key.IsEmpty() && !target.IsEmpty()) {
        v8::TryCatch readCatch(_isolate);
        readOk = target->Get(context, key).ToLocal(&property);
    }
    if (!readOk) {
        if (rval) rval->setUndefined();
        return false;
    }
    if (!property->IsFunction()) {
        SE_REPORT_ERROR(SOURCE_FILE, "%s is not a function: %s", funcName,
                        toUtf8(_isolate, property).c_str());
        return false;
    }
    if (argc > MAX_CALL_ARGS || (argc > 0 && args == nullptr)) {
        SE_REPORT_ERROR(SOURCE_FILE, "%s called with %u arguments, at most %u", funcName, argc,
                        MAX_CALL_ARGS);
        return false;
    }
    v8::Local<v8::Value> argv[MAX_CALL_ARGS];
    for (uint32_t i = 0; i < argc; ++i) {
        if (!internal::seValueToV8Value(_isolate, args[i], &argv[i])) {
            argv[i] = v8::Undefined(_isolate);
        }
    }
    v8::Local<v8::Value> result;
    // No try-catch here: an exception reaches the message listener, which reports it.
    if (!property.As<v8::Function>()
             ->Call(context, target, static_cast<int>(argc), argv)
             .ToLocal(&result)) {
        return false; // the call threw: a failure, not a success with an empty result
    }
    if (rval) internal::v8ValueToSeValue(_isolate, result, rval);
    return true;
}

[[gnu::hot]] size_t ScriptEngine::handlePromiseExceptions() {
    // Asked every tick: a tick with nothing rejected returns before it reaches into V8 at all.
    if (_isValid && isScriptThread() && _handles->promiseRejections.empty()) return 0;
    if (!_isValid || _isHandlingPromiseRejections || _isolate->IsExecutionTerminating()) return 0;
    if (!onScriptThread("ScriptEngine::handlePromiseExceptions")) return 0;
    if (_handles->promiseRejections.empty()) return 0;
    _isHandlingPromiseRejections = true;
    v8::HandleScope scope(_isolate);
    std::vector<Handles::PromiseRejection> pending;
    pending.swap(_handles->promiseRejections);
    for (Handles::PromiseRejection& record : pending) {
        reportMessage(v8::Local<v8::Message>::New(_isolate, record.message),
                      v8::Local<v8::Value>::New(_isolate, record.exception));
    }
    _isHandlingPromiseRejections = false;
    return pending.size();
}

void ScriptEngine::onFatalError(const char* location, const char* message) {
    const std::string text = std::string("[FATAL ERROR] location: ") + (location ? location : "") +
                             ", message: " + (message ? message : "");
    SE_REPORT_E("%s\n", text.c_str());
    if (ScriptEngine* engine = gState.instance) {
        engine->reportToCallbacks(location ? location : "", message ? message : "", NO_STACK);
    }
}

void ScriptEngine::onOutOfMemory(const char* location, bool isHeapOom) {
    const std::string detail =
        std::string("is heap out of memory: ") + (isHeapOom ? "true" : "false");
    const std::string text =
        std::string("[OOM ERROR] location: ") + (location ? location : "") + ", " + detail;
    SE_REPORT_E("%s\n", text.c_str());
    if (ScriptEngine* engine = gState.instance) {
        engine->reportToCallbacks(location ? location : "", detail.c_str(), NO_STACK);
    }
}

void ScriptEngine::onMessage(v8::Local<v8::Message> message, v8::Local<v8::Value> data) {
    ScriptEngine* engine = gState.instance;
    if (engine && engine->_isValid) engine->reportMessage(message, data);
}

void ScriptEngine::onPromiseReject(v8::PromiseRejectMessage msg) {
    ScriptEngine* engine = gState.instance;
    if (engine == nullptr || !engine->_isValid || engine->_isHandlingPromiseRejections) return;
    v8::Isolate* isolate = engine->_isolate;
    v8::HandleScope scope(isolate);
    v8::Local<v8::Promise> promise = msg.GetPromise();
    auto& records = engine->_handles->promiseRejections;
    switch (msg.GetEvent()) {
    case v8::kPromiseRejectAfterResolved:
    case v8::kPromiseResolveAfterResolved: return;
    case v8::kPromiseHandlerAddedAfterReject:
        std::erase_if(records, [&](const Handles::PromiseRejection& record) {
            return record.promise == promise;
        });
        return;
    case v8::kPromiseRejectWithNoHandler: break;
    }
    v8::Local<v8::Value> value = msg.GetValue();
    v8::Local<v8::Message> message;
    v8::Local<v8::Value> exception;
    if (!value.IsEmpty() && value->IsObject()) {
        message = v8::Exception::CreateMessage(isolate, value);
        if (value->IsNativeError() || !message->GetStackTrace().IsEmpty()) exception = value;
    }
    if (exception.IsEmpty()) {
        // Whatever was rejected has nothing to point at: report a stand-in Error instead.
        exception =
            v8::Exception::Error(v8::String::NewFromUtf8Literal(isolate, "Unhandled Promise."));
        message = v8::Exception::CreateMessage(isolate, exception);
    }
    Handles::PromiseRejection record;
    record.promise.Reset(isolate, promise);
    if (!message.IsEmpty()) record.message.Reset(isolate, message);
    record.exception.Reset(isolate, exception);
    records.push_back(std::move(record));
}

void ScriptEngine::reportToCallbacks(const char* location, const char* message, const char* stack) {
    if (_nativeExceptionCb) _nativeExceptionCb(location, message, stack);
    if (_jsExceptionCb) _jsExceptionCb(location, message, stack);
}

void ScriptEngine::reportMessage(v8::Local<v8::Message> message, v8::Local<v8::Value> exception) {
    v8::HandleScope scope(_isolate);
    v8::Local<v8::Context> context = _isolate->GetCurrentContext();
    if (context.IsEmpty()) return;

    std::string text = toUtf8(_isolate, exception);
    std::string location;
    int line = 0;
    if (!message.IsEmpty()) {
        const int startColumn = message->GetStartColumn(context).FromMaybe(-1);
        if (message->GetScriptOrigin().Options().IsWasm()) {
            char wasm[64];
            snprintf(wasm, sizeof wasm, "wasm-function[%d]:0x%x", message->GetWasmFunctionIndex(),
                     static_cast<unsigned>(startColumn));
            location = wasm;
        } else {
            line = message->GetLineNumber(context).FromMaybe(-1);
            location = toUtf8(_isolate, message->GetScriptResourceName());
            char position[48];
            snprintf(position, sizeof position, ":%d:%d: ", line, startColumn);
            location.append(position).append("\n");
            v8::Local<v8::String> sourceLine;
            if (message->GetSourceLine(context).ToLocal(&sourceLine)) {
                const int endColumn = message->GetEndColumn(context).FromMaybe(-1);
                location.append(toUtf8(_isolate, sourceLine)).append("\n");
                if (startColumn > 0) location.append(static_cast<size_t>(startColumn), ' ');
                if (endColumn > startColumn) {
                    location.append(static_cast<size_t>(endColumn - startColumn), '^');
                }
                location.append("\n");
            }
        }
    }
    std::string stack;
    if (!exception.IsEmpty() && exception->IsObject()) {
        v8::TryCatch stackCatch(_isolate); // a throwing "stack" getter just means no stack
        v8::Local<v8::Value> stackValue;
        if (exception.As<v8::Object>()
                ->Get(context, v8::String::NewFromUtf8Literal(_isolate, "stack"))
                .ToLocal(&stackValue) &&
            stackValue->IsString()) {
            stack = toUtf8(_isolate, stackValue);
        }
    }
    text.append("\n");
    reportToCallbacks(location.c_str(), text.c_str(), stack.c_str());

    if (_isInErrorHandler) {
        SE_REPORT_E("ERROR: __errorHandler has exception\n");
        return;
    }
    if (_globalObj == nullptr) return;
    v8::Local<v8::Object> global = _globalObj->getHandle();
    if (global.IsEmpty()) return;
    _isInErrorHandler = true;
    {
        // Verbose: an error thrown by the handler itself reaches the listener (and so the line
        // above) instead of vanishing here.
        v8::TryCatch handlerCatch(_isolate);
        handlerCatch.SetVerbose(true);
        v8::Local<v8::Value> handler;
        if (global->Get(context, v8::String::NewFromUtf8Literal(_isolate, "__errorHandler"))
                .ToLocal(&handler) &&
            handler->IsFunction()) {
            v8::Local<v8::Value> args[4];
            v8::Local<v8::String> part;
            args[0] = makeString(_isolate, location).ToLocal(&part)
                          ? v8::Local<v8::Value>(part)
                          : v8::Local<v8::Value>(v8::String::Empty(_isolate));
            args[1] = v8::Number::New(_isolate, line);
            args[2] = makeString(_isolate, text).ToLocal(&part)
                          ? v8::Local<v8::Value>(part)
                          : v8::Local<v8::Value>(v8::String::Empty(_isolate));
            args[3] = makeString(_isolate, stack).ToLocal(&part)
                          ? v8::Local<v8::Value>(part)
                          : v8::Local<v8::Value>(v8::String::Empty(_isolate));
            v8::MaybeLocal<v8::Value> ignored =
                handler.As<v8::Function>()->Call(context, global, 4, args);
            (void)ignored;
        }
    }
    _isInErrorHandler = false;
}

} // namespace se
