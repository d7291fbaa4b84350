#pragma once

// The two conversion families between script values and native values. Every native function
// that scripts call, and every native value handed to a script, passes through them. Main
// (script) thread only. Failures are results and log lines; nothing here throws.

#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/core/data/ArrayBuffer.h"
#include "kestrel/core/data/TypedArray.h"
#include "kestrel/foundation/Data.h"
#include "kestrel/foundation/Value.h"
#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/foundation/geometry/Frustum.h"
#include "kestrel/foundation/geometry/Plane.h"
#include "kestrel/foundation/geometry/Spline.h"
#include "kestrel/foundation/math/Color.h"
#include "kestrel/foundation/math/Mat3.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/foundation/math/Quaternion.h"
#include "kestrel/foundation/math/Rect.h"
#include "kestrel/foundation/math/Size.h"
#include "kestrel/foundation/math/Vec2.h"
#include "kestrel/foundation/math/Vec3.h"
#include "kestrel/foundation/math/Vec4.h"
#include "kestrel/gfx/base/GFXDef-common.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace jsb_detail {

// The object a value names (a Proxy replaced by its target), with one reference owned by the
// caller; null when the value is not an object.
se::Object* takeObject(const se::Value& from);
// Runs the class's script "_ctor" hook on a new wrapper with no arguments; the hook is looked
// up once per class and remembered, its absence too.
void runCtorHook(se::Object* object);
// The array length, refused (false, with a log line) beyond what a dense script array can hold:
// a sparse array's length must not size a native allocation or a loop.
bool readArrayLength(se::Object* array, uint32_t* length);
void warnNotAVector();
void warnElement(const char* typeName, uint32_t index);

// Resizes the vector to the script array's length and converts each element with
// convert(element, index); an element that fails is reported and the walk goes on.
template <typename Vector, typename Convert>
bool readArrayElements(se::Object* array, Vector* to, const char* elementTypeName,
                       Convert convert) {
    uint32_t length = 0;
    if (!readArrayLength(array, &length)) return false;
    to->resize(length);
    se::Value element;
    for (uint32_t i = 0; i < length; ++i) {
        array->getArrayElement(i, &element);
        if (!convert(element, i)) warnElement(elementTypeName, i);
    }
    return true;
}

// A script array into a native vector: absent empties the vector, a value that is not an array
// warns and fails.
template <typename Vector, typename Convert>
bool readArray(const se::Value& from, Vector* to, const char* elementTypeName, Convert convert) {
    if (from.isNullOrUndefined()) {
        to->clear();
        return true;
    }
    se::RootedObjectHandle array(takeObject(from));
    if (!array || !array->isArray()) {
        warnNotAVector();
        return false;
    }
    return readArrayElements(array.get(), to, elementTypeName, convert);
}

using HolderFactory = se::PrivateObjectBase* (*)(void* nativeObject);
bool nativePointerToSeValue(void* nativeObject, const char* dynamicTypeName,
                            const char* staticTypeName, HolderFactory makeHolder, se::Value* to,
                            bool* isReturnCachedValue);
// The same with the class already found (null: none, reported under typeName).
bool nativePointerToSeValue(void* nativeObject, se::Class* cls, const char* typeName,
                            HolderFactory makeHolder, se::Value* to, bool* isReturnCachedValue);
// A holder made from the caller's context as well (a share of a shared pointer); called only
// when a new script object is made.
using ContextHolderFactory = se::PrivateObjectBase* (*)(void* nativeObject, void* context);
bool nativePointerToSeValue(void* nativeObject, se::Class* cls, const char* typeName,
                            ContextHolderFactory makeHolder, void* context, se::Value* to,
                            bool* isReturnCachedValue);
// The registered class of a dynamic type, else of the static type (then entered under the
// dynamic name as well); null when neither has one.
se::Class* findNativeClass(const char* dynamicTypeName, const char* staticTypeName);

// The classes one static native type's pointers were wrapped as, by dynamic type name
// (compared by address: one name per type), so that handing out a pointer looks no name up.
// Forgotten whenever the class registry changes. Script thread only.
struct NativeClassCache {
    static constexpr size_t SIZE = 4;
    const char* names[SIZE]{};
    se::Class* classes[SIZE]{};
    uint32_t generation{0};
    uint32_t next{0};

    se::Class* find(const char* dynamicTypeName) const {
        if (generation != se::ClassTypeRegistry::generation()) return nullptr;
        for (size_t i = 0; i < SIZE; ++i) {
            if (names[i] == dynamicTypeName) return classes[i];
        }
        return nullptr;
    }
    // findNativeClass, remembered (a class only: an absent one is looked up again).
    se::Class* lookUp(const char* dynamicTypeName, const char* staticTypeName);
};

// nativePointerToSeValue through the static type's cache.
template <typename Native>
bool cachedPointerToSeValue(Native* nativeObject, const char* dynamicTypeName,
                            HolderFactory makeHolder, se::Value* to, bool* isReturnCachedValue) {
    static NativeClassCache cache;
    se::Class* cls = cache.find(dynamicTypeName);
    if (cls == nullptr) cls = cache.lookUp(dynamicTypeName, typeid(Native).name());
    return nativePointerToSeValue(nativeObject, cls, dynamicTypeName, makeHolder, to,
                                  isReturnCachedValue);
}

template <typename Native>
bool cachedPointerToSeValue(Native* nativeObject, const char* dynamicTypeName,
                            ContextHolderFactory makeHolder, void* context, se::Value* to,
                            bool* isReturnCachedValue) {
    static NativeClassCache cache;
    se::Class* cls = cache.find(dynamicTypeName);
    if (cls == nullptr) cls = cache.lookUp(dynamicTypeName, typeid(Native).name());
    return nativePointerToSeValue(nativeObject, cls, dynamicTypeName, makeHolder, context, to,
                                  isReturnCachedValue);
}

// The unit name the position reports of every conversion carry (scripts and tools match on it),
// also for conversions compiled in other units.
const char* conversionsSourceFile();
// The two messages of set_member_field, each after its position line.
void reportPropertyNotSet(const char* key);
void reportPropertyFailed(const char* key);

// The name of an object's script class, "plain object" for none: for conversion reports.
const char* classNameOf(const se::Object* object);

// True when a holder made for T carries this type name (names compare by address first).
template <typename T>
bool holdsType(const char* typeName) {
    const char* wanted = typeid(T).name();
    return typeName == wanted || std::strcmp(typeName, wanted) == 0;
}

// The native an object wraps, as Base: a holder made for Base, or for one of Kinds (a holder
// knows only the type it was made for, so a derived kind is not found as its base); null for
// an object that wraps nothing or any other native.
template <typename Base, typename... Kinds>
Base* heldAsOneOf(const se::Object* object) {
    if (object->getPrivateObject() == nullptr || object->getPrivateData() == nullptr) {
        return nullptr;
    }
    if (Base* base = object->findTypedPrivateData<Base>()) return base;
    const char* held = object->getPrivateObject()->typeName();
    void* data = object->getPrivateData();
    Base* found = nullptr;
    (void)((holdsType<Kinds>(held) ? (found = static_cast<Kinds*>(data), true) : false) || ...);
    return found;
}

// A new plain object with these properties, set in order.
bool toPlainObject(std::initializer_list<std::pair<const char*, se::Value>> properties,
                   se::Value* to);

} // namespace jsb_detail

// Script value -> native. The context is the calling script object; these conversions do not
// read it.

// Scalars: the se::Value numeric accessors; bool by the Boolean rule (absent false, a Number
// true unless 0, a Boolean its value; other kinds by script truthiness).
bool sevalue_to_native(const se::Value& from, bool* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, int8_t* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, int16_t* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, int32_t* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, int64_t* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, uint8_t* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, uint16_t* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, uint32_t* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, uint64_t* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, float* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, double* to, se::Object* ctx = nullptr);
// A String is copied, a Number gives its text, absent the empty string; other kinds fail.
bool sevalue_to_native(const se::Value& from, std::string* to, se::Object* ctx = nullptr);

// Variant values and containers.
bool sevalue_to_native(const se::Value& from, ks::Value* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, ks::ValueVector* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, ks::ValueMap* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, std::vector<int32_t>* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, std::vector<float>* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, std::vector<std::string>* to,
                       se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, std::vector<uint8_t>* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, std::vector<bool>* to, se::Object* ctx = nullptr);

// Buffers.
bool sevalue_to_native(const se::Value& from, ks::Data* to, se::Object* ctx = nullptr);
// A new buffer over the whole script buffer; its conversion reference is dropped at the end of
// the tick (a receiver that keeps it takes its own).
bool sevalue_to_native(const se::Value& from, ks::ArrayBuffer** to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, ks::TypedArray* to, se::Object* ctx = nullptr);

// Math and geometry: a wrapped native of the type (checked) or a plain object with the field
// properties.
bool sevalue_to_native(const se::Value& from, ks::Vec2* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, ks::Vec3* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, ks::Vec4* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, ks::Quaternion* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, ks::Color* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, ks::Size* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, ks::Rect* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, ks::gfx::Rect* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, ks::Mat3* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, ks::Mat4* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, ks::geometry::AABB* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, ks::geometry::Plane* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, ks::geometry::Frustum* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, ks::geometry::Spline* to, se::Object* ctx = nullptr);

// Vectors of any other element type (ks::Vec3, engine records): absent empties the vector, a
// value that is not an array warns and fails, an element that fails is reported and the loop
// goes on.
template <typename T>
bool sevalue_to_native(const se::Value& from, std::vector<T>* to, se::Object* ctx = nullptr) {
    return jsb_detail::readArray(from, to, typeid(T).name(),
                                 [to, ctx](const se::Value& element, uint32_t i) {
                                     return sevalue_to_native(element, &(*to)[i], ctx);
                                 });
}

namespace jsb_detail {

// Fills one field from one named property of a record's script object (looked up through the
// key cache). A missing property ("Property '%s' is not set") leaves the field as it was; a
// value that does not convert is reported ("Convert property '%s' failed"). Either is false, and
// record conversions go on with their next field.
template <typename T>
bool set_member_field(se::Object* object, T* field, const char* key) {
    se::Value value;
    if (!object->getProperty(key, &value, true)) {
        reportPropertyNotSet(key);
        return false;
    }
    if (!sevalue_to_native(value, field, object)) {
        reportPropertyFailed(key);
        return false;
    }
    return true;
}

} // namespace jsb_detail

// Native -> script value.
bool native_to_sevalue(bool from, se::Value* to, se::Object* ctx = nullptr);
bool native_to_sevalue(int8_t from, se::Value* to, se::Object* ctx = nullptr);
bool native_to_sevalue(int16_t from, se::Value* to, se::Object* ctx = nullptr);
bool native_to_sevalue(int32_t from, se::Value* to, se::Object* ctx = nullptr);
bool native_to_sevalue(int64_t from, se::Value* to, se::Object* ctx = nullptr);
bool native_to_sevalue(uint8_t from, se::Value* to, se::Object* ctx = nullptr);
bool native_to_sevalue(uint16_t from, se::Value* to, se::Object* ctx = nullptr);
bool native_to_sevalue(uint32_t from, se::Value* to, se::Object* ctx = nullptr);
bool native_to_sevalue(uint64_t from, se::Value* to, se::Object* ctx = nullptr);
bool native_to_sevalue(float from, se::Value* to, se::Object* ctx = nullptr);
bool native_to_sevalue(double from, se::Value* to, se::Object* ctx = nullptr);
bool native_to_sevalue(const std::string& from, se::Value* to, se::Object* ctx = nullptr);

bool native_to_sevalue(const ks::Value& from, se::Value* to, se::Object* ctx = nullptr);
// A new array, auto-rooted in the result.
bool native_to_sevalue(const ks::ValueVector& from, se::Value* to, se::Object* ctx = nullptr);
bool native_to_sevalue(const ks::ValueMap& from, se::Value* to, se::Object* ctx = nullptr);
bool native_to_sevalue(const ks::ValueMapIntKey& from, se::Value* to, se::Object* ctx = nullptr);
// A new ArrayBuffer with a copy of the bytes (also for empty data).
bool native_to_sevalue(const ks::Data& from, se::Value* to, se::Object* ctx = nullptr);
// A new Uint8Array with a copy of the bytes, auto-rooted in the result; Null for empty data.
bool native_to_sevalue_as_bytes(const ks::Data& from, se::Value* to, se::Object* ctx = nullptr);
// The buffer's own script ArrayBuffer, not auto-rooted (Null when it holds none).
bool native_to_sevalue(const ks::ArrayBuffer& from, se::Value* to, se::Object* ctx = nullptr);

// New plain objects: Size {width, height, type: 6}, Rect {x, y, width, height, type: 7},
// gfx::Rect {x, y, width, height}, Vec2 {x, y}.
bool native_to_sevalue(const ks::Size& from, se::Value* to, se::Object* ctx = nullptr);
bool native_to_sevalue(const ks::Rect& from, se::Value* to, se::Object* ctx = nullptr);
bool native_to_sevalue(const ks::gfx::Rect& from, se::Value* to, se::Object* ctx = nullptr);
bool native_to_sevalue(const ks::Vec2& from, se::Value* to, se::Object* ctx = nullptr);

// A native object pointer: the script object that already wraps it (found through the
// native-object map, flag set), or a new instance of its registered class with a raw-reference
// holder that never deletes it, after which the class's "_ctor" hook runs (flag cleared).
// A null pointer gives Null. Without a registered class nothing is made: false.
template <typename T>
bool native_to_sevalue(T* from, se::Value* to, bool* isReturnCachedValue = nullptr) {
    static_assert(std::is_class_v<T>, "native objects only");
    using Native = std::remove_cv_t<T>;
    if (from == nullptr) {
        to->setNull();
        return true;
    }
    return jsb_detail::cachedPointerToSeValue(
        const_cast<Native*>(from), typeid(*from).name(),
        [](void* nativeObject) -> se::PrivateObjectBase* {
            return new se::RawRefPrivateObject<Native>(static_cast<Native*>(nativeObject));
        },
        to, isReturnCachedValue);
}

template <typename T>
bool native_to_sevalue(T* from, se::Value* to, se::Object* /*ctx*/) {
    return native_to_sevalue(from, to, static_cast<bool*>(nullptr));
}
