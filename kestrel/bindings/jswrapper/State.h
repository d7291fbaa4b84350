#pragma once

#include "kestrel/bindings/jswrapper/Value.h"
#include "kestrel/bindings/jswrapper/v8/V8Forward.h"

#include <cstdint>

namespace se {

class Object;

// What kind of script call a body runs for: the failure reports name the member by it.
enum class CallKind : uint8_t { NATIVE, FUNCTION, CONSTRUCTOR, GETTER, SETTER };

// What a native body receives from its callback adapter.
class State final {
public:
    State() = default;
    explicit State(Object* thisObject) : _thisObject(thisObject) {}
    State(Object* thisObject, const ValueVector& args) : _thisObject(thisObject), _args(&args) {}
    // The adapters' form: the script call is kept for the failure reports only.
    State(Object* thisObject, const ValueVector* args,
          const v8::FunctionCallbackInfo<v8::Value>* call, CallKind kind)
        : _thisObject(thisObject), _args(args), _call(call), _callKind(kind) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // Null for static functions and for receivers that wrap nothing.
    Object* thisObject() const { return _thisObject; }
    const ValueVector& args() const { return _args ? *_args : EmptyValueVector; }
    // A kept object set as the result is made a full value here, so every reader sees it.
    Value& rval() {
        if (_keptResult != nullptr) [[unlikely]] {
            moveKeptResult();
        }
        return _retVal;
    }
    // The result as an object nothing can let go of before the adapter returns (a native's
    // recorded script object): the adapter hands its handle back with no reference taken and no
    // value made. Any later use of rval() turns it into the ordinary result.
    void setKeptResult(Object* object) {
        _retVal.setUndefined();
        _keptResult = object;
    }
    Object* keptResult() const { return _keptResult; }
    // The result without turning a kept object into a value (the adapter reads the kept one
    // first).
    const Value& resultValue() const { return _retVal; }
    // A BigInt result reaches the script as a BigInt only when the body asks for it; otherwise
    // it becomes a Number (with a warning past 2^53).
    void setBigIntResult(bool keep) { _bigIntResult = keep; }
    bool bigIntResult() const { return _bigIntResult; }

    // The script call this body runs for; null when native code called the body itself.
    const v8::FunctionCallbackInfo<v8::Value>* call() const { return _call; }
    CallKind callKind() const { return _callKind; }
    // Set once a failure of this call has been reported with the script's location, so the
    // adapter does not add a second location line.
    bool isLocated() const { return _located; }
    void setLocated() const { _located = true; }

private:
    void moveKeptResult();

    Object* _thisObject{nullptr};
    const ValueVector* _args{nullptr};
    Object* _keptResult{nullptr};
    Value _retVal;
    const v8::FunctionCallbackInfo<v8::Value>* _call{nullptr};
    bool _bigIntResult{false};
    CallKind _callKind{CallKind::NATIVE};
    mutable bool _located{false};
};

// A native body: true on success; false makes the adapter log the wrapper's name.
using NativeBody = bool (*)(State& s);

} // namespace se
