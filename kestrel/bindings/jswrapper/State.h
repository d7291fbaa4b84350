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
    Value& rval() { return _retVal; }

private:
    Object* _thisObject{nullptr};
    const ValueVector* _args{nullptr};
    Value _retVal;
};

// A native body: true on success; false makes the adapter log the wrapper's name.
using NativeBody = bool (*)(State& s);

} // namespace se
