#pragma once

// Steps of the members the generator writes in a form of their own (a method handing out a
// view of what its receiver holds, a listener setter, a property left to the defaults, a
// counted list read whole), on top of the kit's. Script thread only.

#include "kestrel/bindings/kit/Kit.h"

#include <type_traits>
#include <typeinfo>
#include <vector>

namespace kit {

// A property the table leaves to the defaults reads the native's public field of its name, else
// its getX(), else (a flag) its isX(): the generator hands in the three reads as callables that
// exist only where the native has that member, and the first that exists is taken here, at
// compile time. A native with none stops at the assertion below, under the table's line.
struct NoAccessor {};

template <typename T, typename Field, typename Get, typename Test = NoAccessor>
decltype(auto) readProperty(T* self, Field field, Get get, Test test = {}) {
    if constexpr (std::is_invocable_v<Field, T*>) {
        return field(self);
    } else if constexpr (std::is_invocable_v<Get, T*>) {
        return get(self);
    } else {
        static_assert(std::is_invocable_v<Test, T*>,
                      "the native has neither a public field of the property's name nor its "
                      "getter: name them in the table row");
        return test(self);
    }
}

// The write of such a property: straight into the field (a failing conversion leaves what it
// wrote), else through setX with a converted value, only after a good conversion unless Direct.
template <typename Value, bool Direct, typename T, typename Field, typename Set>
bool writeProperty(se::State& s, T* self, Field field, Set set, const char* file, int line,
                   const char* function) {
    if constexpr (std::is_invocable_v<Field, T*>) {
        return convert(s.args()[0], &field(self), s, file, line, function);
    } else {
        static_assert(std::is_invocable_v<Set, T*, Value&>,
                      "the native has neither a public field of the property's name nor its "
                      "setter: name them in the table row, or make the property readonly");
        Value value{};
        const bool ok = convert(s.args()[0], &value, s, file, line, function);
        if (ok || Direct) set(self, value);
        return ok;
    }
}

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

// The value of a property that has no script form (a native callable the native holds): reading
// it logs `text` (a line of its own) and fails, the result undefined.
struct NoScriptForm {
    const char* text;
};
bool native_to_sevalue(const NoScriptForm& from, se::Value* to, se::Object* ctx = nullptr);

// A call whose arguments converted but fail the member's own check (a table row's `check`, which
// has said why): the two conversion lines and where the script made the call; false.
bool reportRefusedArguments(const se::State& s, const char* file, int line, const char* function);

// What the walk of a counted list needs of its element type T: one small record per type, so
// that the walk itself (the native-object map, the class look-up) is compiled once, in the kit.
struct CountedElementType {
    const char* name;                             // typeid(T).name(): the class when the
                                                  // element's own type has none
    void* (*native)(ks::RefCounted* element);     // the element as a T*, where its objects are
    se::PrivateObjectBase* (*hold)(void* native); // a new holder taking a count of it
};

// A list of counted references handed out whole (a pipeline's flows, a flow's stages): a new
// array whose element i is the script object already bound to entry i (of the class found for
// its type), else a new one holding a count; null for a null entry and for a native without a
// script class. Unlike a pointer result, no "_ctor" hook runs for an object made here.
bool countedListToScript(std::vector<ks::IntrusivePtr<ks::RefCounted>> elements,
                         const CountedElementType& type, se::Value* to);

template <typename T>
bool countedListToScript(const std::vector<ks::IntrusivePtr<T>>& list, se::Value* to) {
    static_assert(std::is_base_of_v<ks::RefCounted, T>, "a counted list holds engine objects");
    static constexpr auto native = [](ks::RefCounted* element) -> void* {
        return static_cast<T*>(element);
    };
    static constexpr auto hold = [](void* element) -> se::PrivateObjectBase* {
        return new se::KSIntrusivePtrPrivateObject<T>(static_cast<T*>(element));
    };
    // A copy that holds its own counts: converting may run scripts, which must not reshape the
    // list (or free an entry) under the walk.
    return countedListToScript(
        std::vector<ks::IntrusivePtr<ks::RefCounted>>(list.begin(), list.end()),
        {typeid(T).name(), native, hold}, to);
}

} // namespace kit
