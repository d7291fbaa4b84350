#pragma once

// Steps of the members the generator writes in a form of their own (a method handing out a
// view of what its receiver holds, a listener setter), on top of the kit's. Script thread only.

#include "kestrel/bindings/kit/Kit.h"

#include <type_traits>

namespace kit {

// A method's result that lives inside the receiver (a reference into it, or a pointer, null
// reading as null) as a view that keeps the receiver alive: writes reach the receiver's own.
template <typename T>
bool viewResultToScript(T& result, se::State& s) {
    return viewToScript(const_cast<std::remove_const_t<T>*>(&result), s, &s.rval());
}
template <typename T>
bool viewResultToScript(T* result, se::State& s) {
    return viewToScript(const_cast<std::remove_const_t<T>*>(result), s, &s.rval());
}

// A script function handed to a listener setter (`function` in a table): undefined and null give
// none (the listener is cleared); any other kind fails. Held only for the call: the module's own
// callback keeps the function it makes of it.
struct FunctionArgument {
    se::Value value;
};
inline bool sevalue_to_native(const se::Value& from, FunctionArgument* to,
                              se::Object* /*ctx*/ = nullptr) {
    if (from.isNullOrUndefined()) {
        to->value.setUndefined();
        return true;
    }
    if (!from.isObject() || !from.toObject()->isFunction()) return false;
    to->value = from;
    return true;
}
template <>
struct ExpectationOf<FunctionArgument> {
    static Expectation get() { return {Expected::FUNCTION}; }
};

} // namespace kit
