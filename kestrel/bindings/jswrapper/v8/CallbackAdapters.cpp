#include "kestrel/bindings/jswrapper/v8/CallbackAdapters.h"
#include "kestrel/bindings/jswrapper/v8/RawReceiver.h"
#include "kestrel/bindings/jswrapper/v8/ScriptError.h"

#include "kestrel/bindings/jswrapper/ArgumentArrayPool.h"
#include "kestrel/bindings/jswrapper/ClassTypeRegistry.h"
#include "kestrel/bindings/jswrapper/SeLog.h"
#include "kestrel/bindings/jswrapper/v8/Class.h"
#include "kestrel/bindings/jswrapper/v8/Object.h"
#include "kestrel/bindings/jswrapper/v8/detail/Utils.h"

#include "kestrel/foundation/Log.h"

#include <cctype>
#include <exception>
#include <string>
#include <vector>

namespace se {

namespace {

constexpr int MAX_STACK_ARGS = 10;

// A pooled argument list for the length of one adapter call.
class PooledArguments final {
public:
    explicit PooledArguments(uint32_t count) : _list(ArgumentArrayPool::acquire(count, _onHeap)) {}
    ~PooledArguments() { ArgumentArrayPool::release(_list, _onHeap); }
    PooledArguments(const PooledArguments&) = delete;
    PooledArguments& operator=(const PooledArguments&) = delete;
    ValueVector& list() { return *_list; }

private:
    bool _onHeap{false};
    ValueVector* _list;
};

// Brackets one body: the plain objects made while it runs are lent and taken back at the end.
// Declared before everything else of the call, so that the arguments and the result have let go
// of theirs by then.
class LoanScope final {
public:
    LoanScope() : _mark(Object::openLoans()) {}
    ~LoanScope() { Object::closeLoans(_mark); }
    LoanScope(const LoanScope&) = delete;
    LoanScope& operator=(const LoanScope&) = delete;

private:
    uint32_t _mark;
};

// Holds one reference of the this object while its body runs.
class ObjectReference final {
public:
    explicit ObjectReference(Object* object) : _object(object) {
        if (_object) _object->incRef();
    }
    ~ObjectReference() {
        if (_object) _object->decRef();
    }
    ObjectReference(const ObjectReference&) = delete;
    ObjectReference& operator=(const ObjectReference&) = delete;
    Object* get() const { return _object; }

private:
    Object* _object;
};

// The adapter's own line for a failed body; then, when the body's report did not already say
// where, the script's location (a hand-written body that logs its own lines gets it here).
[[gnu::cold]] [[gnu::noinline]] void reportFailedBody(const State& state, const char* name) {
    SE_REPORT_E("[ERROR] Failed to invoke %s\n", name);
    if (state.call() != nullptr && !state.isLocated()) reportCallLocation(state, nullptr);
}

std::string withArticle(const std::string& name) {
    if (name.empty()) return name;
    const char first = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    const bool vowel = first == 'a' || first == 'e' || first == 'i' || first == 'o' || first == 'u';
    return (vowel ? "an " : "a ") + name;
}

// No C++ exception may unwind into V8: a throwing body is a failed body. Inlined into every
// adapter: the call to the body is then the only call on the way.
[[gnu::always_inline]] inline bool runBody(NativeBody body, State& state, const char* name) {
    bool ok = false;
    try {
        ok = body(state);
    } catch (const std::exception& e) {
        SE_REPORT_E("%s threw: %s\n", name, e.what());
    } catch (...) {
        SE_REPORT_E("%s threw an unknown exception\n", name);
    }
    if (!ok) [[unlikely]] {
        reportFailedBody(state, name);
    }
    return ok;
}

// V8 starts every callback's return value as undefined: an Undefined result needs no store.
inline void returnResult(const State& state, const v8::FunctionCallbackInfo<v8::Value>& info) {
    if (Object* kept = state.keptResult()) {
        kept->getWrap().setAsReturnValue(info);
        return;
    }
    if (state.resultValue().isUndefined()) return;
    internal::setReturnValue(state.resultValue(), info, state.bigIntResult());
}

void logAdapterException(const char* name) {
    SE_REPORT_E("%s: native exception while calling\n", name);
}

void callCtorHook(const v8::FunctionCallbackInfo<v8::Value>& info, Object* self, Class* cls) {
    if (!cls->isCtorHookLookedUp()) {
        Value hook;
        if (self->getProperty("_ctor", &hook, true) && hook.isObject() &&
            hook.toObject()->isFunction()) {
            cls->setCtorHook(hook.toObject());
        } else {
            cls->setCtorHook(nullptr); // remember the absence too
        }
    }
    Object* hook = cls->getCtorHook();
    if (hook == nullptr) return;
    v8::Local<v8::Object> function = hook->getHandle();
    if (function.IsEmpty()) return;
    v8::Isolate* isolate = info.GetIsolate();
    const int argc = info.Length();
    v8::Local<v8::Value> stackArgs[MAX_STACK_ARGS];
    std::vector<v8::Local<v8::Value>> heapArgs;
    v8::Local<v8::Value>* argv = stackArgs;
    if (argc > MAX_STACK_ARGS) {
        heapArgs.resize(static_cast<size_t>(argc));
        argv = heapArgs.data();
    }
    for (int i = 0; i < argc; ++i) argv[i] = info[i];
    v8::MaybeLocal<v8::Value> ignored =
        function->CallAsFunction(isolate->GetCurrentContext(), info.This(), argc, argv);
    (void)ignored; // the hook's result is not used
}

} // namespace

void State::moveKeptResult() {
    Object* kept = _keptResult;
    _keptResult = nullptr;
    _retVal.setObject(kept);
}

// V8 runs every callback inside a handle scope of its own, so the adapters open none: the handles
// they make live until the callback returns.

void callFunctionBody(const v8::FunctionCallbackInfo<v8::Value>& info, NativeBody body,
                      const char* name) {
    try {
        LoanScope loans;
        ObjectReference self(internal::getWrappedObject(info.This()));
        const int count = info.Length();
        if (count == 0) {
            // Nothing to convert: no pooled list, the state's own empty one.
            State state(self.get(), nullptr, &info, CallKind::FUNCTION);
            runBody(body, state, name);
            returnResult(state, info);
            return;
        }
        PooledArguments args(static_cast<uint32_t>(count));
        internal::v8ArgsToSeValues(info, &args.list());
        State state(self.get(), &args.list(), &info, CallKind::FUNCTION);
        runBody(body, state, name);
        returnResult(state, info);
    } catch (...) {
        logAdapterException(name);
    }
}

void callStaticBodyWithoutArguments(const v8::FunctionCallbackInfo<v8::Value>& info,
                                    NativeBody body, const char* name) {
    if (info.Length() != 0) {
        callFunctionBody(info, body, name);
        return;
    }
    try {
        LoanScope loans;
        State state(nullptr, nullptr, &info, CallKind::FUNCTION);
        runBody(body, state, name);
        returnResult(state, info);
    } catch (...) {
        logAdapterException(name);
    }
}

void callFunctionBodyWithText(const v8::FunctionCallbackInfo<v8::Value>& info, NativeBody body,
                              const char* name, int textIndex) {
    try {
        LoanScope loans;
        v8::Isolate* isolate = info.GetIsolate();
        const int count = info.Length();
        v8::Local<v8::String> text;
        // Only objects and Symbols: the other kinds keep the text the body gives them.
        const bool converts = textIndex >= 0 && textIndex < count &&
                              (info[textIndex]->IsObject() || info[textIndex]->IsSymbol());
        // No TryCatch: a conversion that throws leaves its exception for the calling script.
        if (converts && !info[textIndex]->ToString(isolate->GetCurrentContext()).ToLocal(&text)) {
            return;
        }
        ObjectReference self(internal::getWrappedObject(info.This()));
        PooledArguments args(static_cast<uint32_t>(count));
        internal::v8ArgsToSeValues(info, &args.list());
        if (converts) internal::v8ValueToSeValue(isolate, text, &args.list()[size_t(textIndex)]);
        State state(self.get(), &args.list(), &info, CallKind::FUNCTION);
        runBody(body, state, name);
        returnResult(state, info);
    } catch (...) {
        logAdapterException(name);
    }
}

void throwScriptError(const v8::FunctionCallbackInfo<v8::Value>& info, const char* name,
                      const std::string& message) {
    v8::Isolate* isolate = info.GetIsolate();
    v8::Local<v8::String> text;
    v8::Local<v8::String> nameText;
    if (message.size() > size_t(v8::String::kMaxLength) ||
        !v8::String::NewFromUtf8(isolate, message.data(), v8::NewStringType::kNormal,
                                 static_cast<int>(message.size()))
             .ToLocal(&text) ||
        !v8::String::NewFromUtf8(isolate, name).ToLocal(&nameText)) {
        return;
    }
    v8::Local<v8::Value> error = v8::Exception::Error(text);
    if (error->IsObject()) {
        v8::Local<v8::String> key = v8::String::NewFromUtf8Literal(isolate, "name");
        // A name that cannot be set leaves a plain Error, thrown all the same.
        const bool named = error.As<v8::Object>()
                               ->Set(isolate->GetCurrentContext(), key, nameText)
                               .FromMaybe(false);
        (void)named;
    }
    isolate->ThrowException(error);
}

void callConstructorBody(const v8::FunctionCallbackInfo<v8::Value>& info, NativeBody body,
                         void (*finalizer)(Object*), Class* cls, const char* name) {
    try {
        LoanScope loans;
        v8::Isolate* isolate = info.GetIsolate();
        if (!info.IsConstructCall()) {
            // Called as a plain function the receiver is some other object (often the global
            // one): wrapping it would tie a native object to it for good. Refuse, as scripts'
            // own classes do.
            const std::string message = std::string(name) + ": a constructor needs 'new'";
            v8::Local<v8::String> text;
            if (v8::String::NewFromUtf8(isolate, message.c_str()).ToLocal(&text)) {
                isolate->ThrowException(v8::Exception::TypeError(text));
            }
            return;
        }
        PooledArguments args(static_cast<uint32_t>(info.Length()));
        internal::v8ArgsToSeValues(info, &args.list());
        v8::Local<v8::Object> thisHandle = info.This();
        // V8 leaves a new instance's internal field holding a non-null non-pointer: clear it so
        // the instance reads as wrapping nothing until its holder is attached.
        const bool wrapper = thisHandle->InternalFieldCount() == 1;
        if (wrapper) thisHandle->SetAlignedPointerInInternalField(0, nullptr);
        // This reference is the one the weak finalization drops.
        Object* self = wrapper ? Object::createInstanceFromHandle(cls, thisHandle)
                               : Object::createObjectFromHandle(cls, thisHandle);
        if (self == nullptr) {
            SE_REPORT_E("[ERROR] Failed to invoke %s\n", name);
            return;
        }
        self->setFinalizeCallback(finalizer);
        {
            State state(self, &args.list(), &info, CallKind::CONSTRUCTOR);
            runBody(body, state, name);
        }
        if (cls) callCtorHook(info, self, cls);
    } catch (...) {
        logAdapterException(name);
    }
}

void callGetterBody(const v8::FunctionCallbackInfo<v8::Value>& info, NativeBody body,
                    const char* name) {
    try {
        LoanScope loans;
        ObjectReference self(internal::getWrappedObject(info.This()));
        State state(self.get(), nullptr, &info, CallKind::GETTER);
        runBody(body, state, name);
        returnResult(state, info);
    } catch (...) {
        logAdapterException(name);
    }
}

void callSetterBody(const v8::FunctionCallbackInfo<v8::Value>& info, NativeBody body,
                    const char* name) {
    try {
        LoanScope loans;
        v8::Isolate* isolate = info.GetIsolate();
        ObjectReference self(internal::getWrappedObject(info.This()));
        PooledArguments args(1);
        if (info.Length() > 0) internal::v8ValueToSeValue(isolate, info[0], &args.list()[0]);
        State state(self.get(), &args.list(), &info, CallKind::SETTER);
        runBody(body, state, name);
    } catch (...) {
        logAdapterException(name);
    }
}

void callFinalizerBody(Object* object, NativeBody body, const char* name) {
    // Runs inside the collector's weak callback: no V8 calls here.
    try {
        ObjectReference self(object);
        State state(object);
        runBody(body, state, name);
    } catch (...) {
        logAdapterException(name);
    }
}

void reportCallLocation(const State& s, const char* reason) {
    const v8::FunctionCallbackInfo<v8::Value>* call = s.call();
    if (call == nullptr) return;
    s.setLocated();
    v8::Isolate* isolate = call->GetIsolate();
    // A stopped script runs nothing more, and reading its stack is no use to anyone.
    if (isolate->IsExecutionTerminating()) return;
    const std::string where = internal::innermostScriptFrame(isolate, false);
    if (where.empty()) return; // called from native code: no script line to name
    const std::string member = describeCallee(s);
    std::string line = "  at " + where;
    if (!member.empty()) line += " (" + member + ")";
    if (reason != nullptr && reason[0] != '\0') line.append(": ").append(reason);
    SE_REPORT_LINE("%s", line.c_str());
}

std::string describeCallee(const State& s) {
    const v8::FunctionCallbackInfo<v8::Value>* call = s.call();
    if (call == nullptr) return {};
    if (s.callKind() == CallKind::CONSTRUCTOR) {
        Object* self = s.thisObject();
        Class* cls = self ? self->getClass() : nullptr;
        return cls ? "new " + cls->getQualifiedName() : std::string();
    }
    v8::Isolate* isolate = call->GetIsolate();
    v8::HandleScope scope(isolate);
    v8::Local<v8::Value> data = call->Data();
    if (data.IsEmpty() || !data->IsString()) return {};
    v8::String::Utf8Value text(isolate, data);
    return *text ? std::string(*text, static_cast<size_t>(text.length())) : std::string();
}

std::string describeValue(const Value& value) {
    switch (value.getType()) {
    case Value::Type::Undefined: return "undefined";
    case Value::Type::Null: return "null";
    case Value::Type::Number: return "a number";
    case Value::Type::Boolean: return "a boolean";
    case Value::Type::String: return "a string";
    case Value::Type::BigInt: return "a big integer";
    case Value::Type::Object: break;
    }
    Object* object = value.toObject();
    if (object == nullptr) return "an object";
    if (object->isFunction()) return "a function";
    if (object->isArray()) return "an array";
    if (object->isTypedArray()) return "a typed array";
    if (object->isArrayBuffer()) return "an ArrayBuffer";
    if (Class* cls = object->getClass()) return withArticle(cls->getQualifiedName());
    return "an object";
}

std::string describeClassOf(const char* typeName) {
    Class* cls = typeName ? ClassTypeRegistry::find(typeName) : nullptr;
    return cls ? withArticle(cls->getQualifiedName()) : std::string();
}

Object* receiverOf(const v8::FunctionCallbackInfo<v8::Value>& info) {
    return internal::getWrappedObject(info.This());
}

} // namespace se
