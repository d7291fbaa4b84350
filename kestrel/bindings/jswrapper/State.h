#pragma once

#include "kestrel/bindings/jswrapper/Value.h"

namespace se {

class Object;

// What a native body receives from its callback adapter.
class State final {
public:
    State() = default;
    explicit State(Object* thisObject) : _thisObject(thisObject) {}
    State(Object* thisObject, const ValueVector& args) : _thisObject(thisObject), _args(&args) {}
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

private:
    void moveKeptResult();

    Object* _thisObject{nullptr};
    const ValueVector* _args{nullptr};
    Object* _keptResult{nullptr};
    Value _retVal;
    bool _bigIntResult{false};
};

// A native body: true on success; false makes the adapter log the wrapper's name.
using NativeBody = bool (*)(State& s);

} // namespace se
