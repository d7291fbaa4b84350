#pragma once

// The scene module's conversions, in one place for every class of the module, and the members
// its table cannot express. Script thread only.

#include "kestrel/assets/EffectAsset.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/scene-graph/KSObject.h"

#include <cstdint>
#include <functional>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace ks {
class Material;
class Node;
} // namespace ks

namespace scene_ext {

// ---- native -> script

// The wrapper of a native handed out through a counted reference (a single value or an element
// of a list): the object's recorded script object, else the one at that address of the class,
// else a new instance of the class of its dynamic type (the static type's class as fallback)
// holding a counted reference. Unlike a plain pointer result it never runs the class's "_ctor"
// hook. Null gives Null.
bool wrapCounted(void* native, const char* dynamicName, const char* staticName,
                 se::PrivateObjectBase* (*makeHolder)(void*), se::Value* to, bool* made);

template <typename T>
bool countedToScript(T* from, se::Value* to) {
    static_assert(std::is_base_of_v<ks::RefCounted, T>, "a counted reference");
    if (from == nullptr) {
        to->setNull();
        return true;
    }
    if constexpr (std::is_base_of_v<ks::KSObject, T>) {
        if (se::Object* recorded = from->getScriptObject()) {
            to->setObject(recorded);
            return true;
        }
    }
    // As for a plain pointer: a base at an offset inside its object is wrapped as its own class.
    const char* dynamicName = typeid(*from).name();
    if (dynamic_cast<const void*>(from) != static_cast<const void*>(from)) {
        dynamicName = typeid(T).name();
    }
    bool made = false;
    const bool ok = wrapCounted(
        from, dynamicName, typeid(T).name(),
        [](void* native) -> se::PrivateObjectBase* {
            return new se::KSIntrusivePtrPrivateObject<T>(static_cast<T*>(native));
        },
        to, &made);
    if constexpr (std::is_base_of_v<ks::KSObject, T>) {
        if (ok && made && to->isObject()) from->setScriptObject(to->toObject());
    }
    return ok;
}

// A list of counted references read by a script: a new array on every read, each element the
// entry's wrapper (as countedToScript; Null for an empty entry).
template <typename T>
struct Counted {
    const std::vector<ks::IntrusivePtr<T>>* list;
};
template <typename T>
Counted<T> counted(const std::vector<ks::IntrusivePtr<T>>& list) {
    return {&list};
}

bool newArray(size_t length, se::Value* to);
void setElement(se::Value* array, uint32_t index, const se::Value& element);

template <typename T>
bool native_to_sevalue(const Counted<T>& from, se::Value* to, se::Object* /*ctx*/ = nullptr) {
    const auto& list = *from.list;
    if (!newArray(list.size(), to)) return false;
    se::Value element; // one scratch value for every element
    bool ok = true;
    for (size_t i = 0; i < list.size(); ++i) {
        ok = countedToScript(list[i].get(), &element) && ok;
        setElement(to, static_cast<uint32_t>(i), element);
    }
    return ok;
}

// ---- script -> native

// A script array into a list of counted references (children, passes, shaders): absent empties
// the list; an array resizes it to its length, and each element in order that is an object
// replaces its slot with what it wraps (null when it wraps nothing); an undefined or null element
// leaves its slot. An element of another kind, or an object wrapping something of another class,
// fails the conversion there: the slots before it keep their new values. A value that is no
// array warns "[warn] failed to convert to ksstd::vector" and fails with the list unchanged.
bool readCountedList(const se::Value& from, const std::function<void(size_t)>& resize,
                     const std::function<bool(const se::Value& element, uint32_t i)>& element);

template <typename T>
bool countedListFromScript(const se::Value& from, std::vector<ks::IntrusivePtr<T>>* to) {
    return readCountedList(
        from, [to](size_t length) { to->resize(length); }, // new slots null, dropped released
        [to](const se::Value& element, uint32_t i) {
            if (element.isNullOrUndefined()) return true;
            if (!element.isObject()) return false;
            kit::PointerTo<T> pointer;
            if (!sevalue_to_native(element, &pointer)) return false;
            (*to)[i] = pointer.value;
            return true;
        });
}

// The module's boolean rule: undefined and null false, a Number true unless 0 (NaN true), a
// Boolean its value; other kinds by the script's truthiness. Never fails.
bool booleanOf(const se::Value& from);

// ---- script functions as native callbacks

// Each adapter: undefined or null empties the callable; a function is adapted (the callable keeps
// it until the callable goes, and calls nothing once the script engine has been cleaned up);
// anything else is false. A failed call is cleared and the caller goes on.

// A node callback (a walk) called with the node's wrapper and `thisObject` as this. The callable
// does not keep `thisObject` alive: it is for callables that end with the call that made them.
bool toNodeCallback(const se::Value& from, std::function<void(ks::Node*)>* to,
                    se::Object* thisObject);
// A material instance's rebuild callback, called with the sub-model index and the material. Its
// this is the owner's script object as it is when called (undefined once that one is gone), so
// a callable kept natively never calls with a collected object.
bool toMaterialCallback(const se::Value& from, std::function<void(int32_t, ks::Material*)>* to,
                        ks::KSObject* owner);
// A define record's value map: the macro value as undefined, a Number, a Boolean or a String;
// the result as an int32 (0 for nothing or a throw). Called without a this.
bool toMacroMap(const se::Value& from, std::function<int32_t(const ks::MacroValue&)>* to);

// ---- members

// Layers.makeMaskInclude / makeMaskExclude: the OR of the layer bits, or its complement.
uint32_t maskInclude(const std::vector<uint32_t>& layers);
uint32_t maskExclude(const std::vector<uint32_t>& layers);

// node.walk(pre) / walk(pre, post).
bool js_ks_Node_walk__SWIG_0(se::State& s);
bool js_ks_Node_walk__SWIG_1(se::State& s);
// node._setChildren(list): the child list replaced; parents, sibling indices and events are
// left as they are.
bool js_ks_Node__setChildren(se::State& s);

} // namespace scene_ext
#include "kestrel/bindings/auto/jsb_scene_env_ext.h" // lights, LOD and environment settings
