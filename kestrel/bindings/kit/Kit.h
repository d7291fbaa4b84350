#pragma once

// The runtime every generated binding unit is written against: one template or helper per step
// of a bound member (count check, receiver, argument conversion, result, holder, registration),
// so that a generated body is a short list of calls and no step is written twice. Hand-written
// bindings use the same helpers. Script thread only; no V8 header reaches the includer.

#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/bindings/manual/JSBNativeDataHolder.h"
#include "kestrel/bindings/manual/jsb_conversions.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/RefCounted.h"
#include "kestrel/scene-graph/KSObject.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace kit {

// Reports. `file` is the unit's printed path, `line` the generated line.

// " (<file>, <line>): wrong number of arguments: <given>, was expecting <expected>"; false.
bool reportArgumentCount(const char* file, int line, size_t given, size_t expected);
// " (<file>, <line>): wrong number of arguments: <given>" when no form takes the call; false.
bool reportNoForm(const char* file, int line, size_t given);
// " (<file>, <line>): Illegal arguments for construction of <scriptName>"; false.
bool reportIllegalConstruction(const char* file, int line, const char* scriptName);
// The two conversion lines ("jsb: ERROR: File ...", "Error processing arguments"), written only
// while the log threshold admits errors; false.
bool reportConversion(const char* file, int line, const char* function);
// One line per class a register-all could not install.
void reportRegisterFailure(const char* module, const char* scriptName);

// The same reports for the call `s` runs for: each line is followed by the script's location,
// the member and what was wrong ("  at main.js:12:16 (Node.setPositionInternal): 2 arguments
// given, 4 expected"); nothing more when native code made the call.
bool reportArgumentCount(const se::State& s, const char* file, int line, size_t given,
                         size_t expected);
bool reportNoForm(const se::State& s, const char* file, int line, size_t given);
bool reportIllegalConstruction(const se::State& s, const char* file, int line,
                               const char* scriptName);
// The two conversion lines for a result (or a value read) that does not become a script value.
bool reportResultConversion(const se::State& s, const char* file, int line, const char* function);

// The exact count of a member without overloads.
inline bool checkArgumentCount(const se::State& s, size_t expected, const char* file, int line) {
    const size_t given = s.args().size();
    return given == expected || reportArgumentCount(s, file, line, given, expected);
}

// The receiver: the native T that `this` wraps, or null when it wraps nothing or something of a
// class that is neither T's nor derived from it (such a native is never used as a T).
template <typename T>
T* self(const se::State& s) {
    se::Object* object = s.thisObject();
    return object ? object->findTypedPrivateData<T>() : nullptr;
}

// Raw data: the bytes of an ArrayBuffer, of a typed array (from its byte offset) or of a
// "JSBNativeDataHolder"; the length bounds every read.
struct Bytes {
    uint8_t* data{nullptr};
    size_t length{0};
};
bool toBytes(const se::Value& from, Bytes* to);

// A value read from the first sizeof(T) bytes of raw data; a shorter buffer fails.
template <typename T>
struct DataOf {
    static_assert(std::is_trivially_copyable_v<T>);
    T value{};
};

// A pointer to a bound class: Undefined and Null give null, an Object gives what it wraps (null
// when it wraps nothing); a native of an unrelated class or a value of another kind fails.
template <typename T>
struct PointerTo {
    T* value{nullptr};
};

// An object taken by reference or by value: an Object that wraps a native of T's class (or of a
// class derived from it); Undefined, Null, a value of another kind, an object that wraps nothing
// and a native of an unrelated class fail.
template <typename T>
struct RefTo {
    T* value{nullptr};
};

// A constructor whose native keeps its object arguments by plain pointer: the new script object
// holds each object argument's script object, so none is collected while it is pointed at.
void keepObjectArguments(se::State& s);

} // namespace kit

// The kit's own parameter kinds join the conversion overloads, so generated code converts every
// parameter with one call.
bool sevalue_to_native(const se::Value& from, kit::Bytes* to, se::Object* ctx = nullptr);

template <typename T>
bool sevalue_to_native(const se::Value& from, kit::DataOf<T>* to, se::Object* /*ctx*/ = nullptr) {
    kit::Bytes bytes;
    if (!kit::toBytes(from, &bytes) || bytes.length < sizeof(T)) return false;
    std::memcpy(&to->value, bytes.data, sizeof(T));
    return true;
}

template <typename T>
bool sevalue_to_native(const se::Value& from, kit::PointerTo<T>* to,
                       se::Object* /*ctx*/ = nullptr) {
    to->value = nullptr;
    if (from.isNullOrUndefined()) return true;
    se::Object* object = from.toObject();
    if (object == nullptr) return false;
    if (object->getPrivateObject() == nullptr) return true;
    to->value = object->findTypedPrivateData<T>();
    return to->value != nullptr;
}

template <typename T>
bool sevalue_to_native(const se::Value& from, kit::RefTo<T>* to, se::Object* /*ctx*/ = nullptr) {
    to->value = nullptr;
    se::Object* object = from.isObject() ? from.toObject() : nullptr;
    if (object == nullptr) return false;
    to->value = object->findTypedPrivateData<T>();
    return to->value != nullptr;
}

// Enumerations and flag sets held in 32 bits: written from a script number as uint32 (so -1 is
// every bit), read back as int32 (toScript), so a value with bit 31 set reads negative.
template <typename E>
requires std::is_enum_v<E>
bool sevalue_to_native(const se::Value& from, E* to, se::Object* ctx = nullptr) {
    static_assert(sizeof(E) <= sizeof(uint32_t), "an enumeration held in 32 bits");
    uint32_t value = 0;
    if (!sevalue_to_native(from, &value, ctx)) return false;
    *to = static_cast<E>(value);
    return true;
}

// An address a record only stores and hands back (a platform handle): a Number or a BigInt;
// anything else logs "[warn] failed to convert to void *" and fails, the address unchanged.
bool sevalue_to_native(const se::Value& from, void** to, se::Object* ctx = nullptr);

// A pointer field naming a bound object it does not own: as kit::PointerTo, written only when
// the value converts (an object of an unrelated class leaves the field as it was).
template <typename T>
requires std::is_class_v<T>
bool sevalue_to_native(const se::Value& from, T** to, se::Object* ctx = nullptr) {
    kit::PointerTo<T> pointer;
    if (!sevalue_to_native(from, &pointer, ctx)) return false;
    *to = pointer.value;
    return true;
}

// A counted reference to a bound engine object: as kit::PointerTo (absent gives null, an object
// of an unrelated class fails and leaves the reference as it was).
template <typename T>
bool sevalue_to_native(const se::Value& from, ks::IntrusivePtr<T>* to, se::Object* ctx = nullptr) {
    kit::PointerTo<T> pointer;
    if (!sevalue_to_native(from, &pointer, ctx)) return false;
    *to = pointer.value;
    return true;
}

// An optional value: undefined and null unset it; any other value is converted into a fresh
// value that becomes the whole field, also when the conversion fails (it then holds what the
// conversion left, for example the empty text).
template <typename T>
bool sevalue_to_native(const se::Value& from, std::optional<T>* to, se::Object* ctx = nullptr) {
    if (from.isNullOrUndefined()) {
        to->reset();
        return true;
    }
    T value{};
    const bool ok = sevalue_to_native(from, &value, ctx);
    *to = std::move(value);
    return ok;
}

// A list of unsigned 32-bit numbers: absent empties it; an array converts element by element;
// a typed array gives its whole 32-bit words (byte length / 4, never past its end); any other
// value warns and fails with the list unchanged.
bool sevalue_to_native(const se::Value& from, std::vector<uint32_t>* to, se::Object* ctx = nullptr);

// A list of pointers to bound objects, read whole or not at all: absent empties it; an array
// gives element i what array element i wraps (null for undefined, null or an object that wraps
// nothing, no reference taken); an element of another kind or class is reported and fails the
// list, which keeps what it held; a value that is not an array warns and fails.
template <typename T>
requires std::is_class_v<T>
bool sevalue_to_native(const se::Value& from, std::vector<T*>* to, se::Object* ctx = nullptr) {
    std::vector<T*> read;
    bool whole = true;
    const bool ok = jsb_detail::readArray(
        from, &read, typeid(T).name(), [&read, &whole, ctx](const se::Value& element, uint32_t i) {
            kit::PointerTo<T> pointer;
            if (!sevalue_to_native(element, &pointer, ctx)) return whole = false;
            read[i] = pointer.value;
            return true;
        });
    if (!ok || !whole) return false;
    *to = std::move(read);
    return true;
}

// A script function as a native callback of one opaque pointer (a command a command buffer
// runs): undefined and null give an empty callable; a function gives one that calls it with
// `ctx` as this and the pointer as a BigInt (undefined for null), and clears what it throws;
// anything else fails. The callable keeps the function and `ctx` alive until it goes, and
// calls nothing once the script engine has been cleaned up. Script thread only.
bool sevalue_to_native(const se::Value& from, std::function<void(void*)>* to,
                       se::Object* ctx = nullptr);

namespace kit {

// A list of records refuses an array holding anything but objects (reported with its index)
// before it converts a single element; true when `from` is no array (the list conversion
// judges that).
bool elementsAreObjects(const se::Value& from, const char* elementTypeName);

// Keeps the script objects of the bound objects a record's pointer field (or list) names alive
// for as long as the record's script object `owner` lives, under the field's name; a new value
// of the field replaces what it kept. Pointers without a script object get one.
bool keepObjects(se::Object* owner, const char* field, const std::vector<se::Object*>& objects);

// What a parameter takes, as the location line of a failed conversion names it.
enum class Expected : uint8_t { UNKNOWN, STRING, BOUND, RECORD, DATA, LIST, FUNCTION, ADDRESS };
struct Expectation {
    Expected kind{Expected::UNKNOWN};
    const char* typeName{nullptr}; // BOUND and RECORD: the native type's run-time name
};

template <typename T>
struct ExpectationOf {
    static Expectation get() {
        if constexpr (std::is_same_v<T, std::string>) {
            return {Expected::STRING};
        } else if constexpr (std::is_same_v<T, void*>) {
            return {Expected::ADDRESS};
        } else if constexpr (std::is_pointer_v<T> && std::is_class_v<std::remove_pointer_t<T>>) {
            return {Expected::BOUND, typeid(std::remove_pointer_t<T>).name()};
        } else if constexpr (std::is_class_v<T>) {
            return {Expected::RECORD, typeid(T).name()};
        } else {
            return {};
        }
    }
};
template <typename T>
struct ExpectationOf<PointerTo<T>> {
    static Expectation get() { return {Expected::BOUND, typeid(T).name()}; }
};
template <typename T>
struct ExpectationOf<RefTo<T>> {
    static Expectation get() { return {Expected::BOUND, typeid(T).name()}; }
};
template <typename T>
struct ExpectationOf<ks::IntrusivePtr<T>> {
    static Expectation get() { return {Expected::BOUND, typeid(T).name()}; }
};
template <typename T>
struct ExpectationOf<std::optional<T>> {
    static Expectation get() { return ExpectationOf<T>::get(); }
};
template <typename T, typename A>
struct ExpectationOf<std::vector<T, A>> {
    static Expectation get() { return {Expected::LIST}; }
};
template <typename R, typename... Args>
struct ExpectationOf<std::function<R(Args...)>> {
    static Expectation get() { return {Expected::FUNCTION}; }
};
template <>
struct ExpectationOf<Bytes> {
    static Expectation get() { return {Expected::DATA}; }
};
template <typename T>
struct ExpectationOf<DataOf<T>> {
    static Expectation get() { return {Expected::DATA}; }
};

// The location line of a failed conversion of `from` (an argument of the call, or the value a
// setter was given); false.
bool reportArgument(const se::State& s, const se::Value& from, Expectation expected);

// Converts one argument; on failure writes the two conversion lines under `function`, then
// where the script made the call.
template <typename T>
bool convert(const se::Value& from, T* to, se::State& s, const char* file, int line,
             const char* function) {
    if (sevalue_to_native(from, to, s.thisObject())) [[likely]] {
        return true;
    }
    reportConversion(file, line, function);
    return reportArgument(s, from, ExpectationOf<T>::get());
}

// Holders, chosen by the native type: engine objects (reference-counted) share a counted
// reference, the others a shared pointer made here.
template <typename T>
se::PrivateObjectBase* makeOwningHolder(T* native) {
    if constexpr (std::is_base_of_v<ks::RefCounted, T>) {
        return new se::KSIntrusivePtrPrivateObject<T>(native);
    } else {
        return new se::SharedPtrPrivateObject<T>(std::shared_ptr<T>(native));
    }
}

// Attaches a new native object to the constructor's `this`; an engine object records its
// script object right after.
template <typename T>
void attach(se::State& s, T* native) {
    se::Object* object = s.thisObject();
    object->setPrivateObject(makeOwningHolder(native));
    if constexpr (std::is_base_of_v<ks::KSObject, T>) native->setScriptObject(object);
}

// A new script object of the class registered for `typeName` owning `holder` (deleted when no
// class is found; `to` is then Null).
bool newOwnedObject(const char* typeName, se::PrivateObjectBase* holder, se::Value* to);
// A new Uint8Array with a copy of the bytes (also when there are none).
bool bytesToScript(const uint8_t* data, size_t length, se::Value* to);

template <typename T, typename... Args>
inline constexpr bool IS_SHARED_OF = false;
template <typename T, typename A>
inline constexpr bool IS_SHARED_OF<T, A> =
    std::is_same_v<std::remove_cvref_t<A>, std::shared_ptr<T>>;

// A generated constructor's native object: an engine object as attach() holds it; any other in
// one block with its shared count and its holder (one allocation per instance). A shared pointer to
// T made by the table's own expression (an object that owns what it refers to) is held as given.
template <typename T, typename... Args>
void construct(se::State& s, Args&&... args) {
    if constexpr (IS_SHARED_OF<T, Args...>) {
        s.thisObject()->setPrivateObject(
            new se::SharedPtrPrivateObject<T>(std::forward<Args>(args)...));
    } else if constexpr (std::is_base_of_v<ks::RefCounted, T>) {
        attach(s, new T(std::forward<Args>(args)...));
    } else {
        s.thisObject()->setPrivateObject(
            se::SharedPtrPrivateObject<T>::makeInBlock(std::forward<Args>(args)...));
    }
}

// A native pointer handed to a script: an engine object's recorded script object, else the
// script object already at that address of the same class, else a new instance of the class
// (dynamic type first) holding a counted reference (engine objects) or a plain reference.
template <typename T>
bool pointerToScript(T* from, se::Value* to, bool* made = nullptr) {
    using Native = std::remove_cv_t<T>;
    if (from == nullptr) {
        to->setNull();
        return true;
    }
    if constexpr (std::is_base_of_v<ks::KSObject, Native>) {
        if (se::Object* recorded = from->getScriptObject()) {
            to->setObject(recorded);
            return true;
        }
    }
    // The class of the dynamic type is taken only when the native sits at the start of the
    // whole object: a pointer to a base at an offset is wrapped as its static class, so every
    // read of the object goes through the class chain from the right address.
    const char* dynamicName = typeid(*from).name();
    if constexpr (std::is_polymorphic_v<Native>) {
        if (dynamic_cast<const void*>(from) != static_cast<const void*>(from)) {
            dynamicName = typeid(Native).name();
        }
    }
    static jsb_detail::NativeClassCache classes;
    se::Class* cls = classes.find(dynamicName);
    if (cls == nullptr) cls = classes.lookUp(dynamicName, typeid(Native).name());
    // Most pointers handed out are wrapped already: that object is found inline, and only a
    // pointer not wrapped yet goes to the out-of-line conversion.
    if (se::NativeObjectMap::Map* map = se::NativeObjectMap::instance(); map && cls) {
        se::Object* found = map->newest(
            from, [cls](const se::Object* object) { return object->getClass() == cls; });
        if (found != nullptr) {
            to->setObject(found);
            if (made) *made = false;
            return true;
        }
    }
    bool cached = false;
    const bool ok = jsb_detail::nativePointerToSeValue(
        const_cast<Native*>(from), cls, dynamicName,
        [](void* native) -> se::PrivateObjectBase* {
            if constexpr (std::is_base_of_v<ks::RefCounted, Native>) {
                auto* object = static_cast<Native*>(native);
                return new se::KSIntrusivePtrPrivateObject<Native>(object);
            } else {
                return new se::RawRefPrivateObject<Native>(static_cast<Native*>(native));
            }
        },
        to, &cached);
    if constexpr (std::is_base_of_v<ks::KSObject, Native>) {
        if (ok && !cached && to->isObject()) {
            const_cast<Native*>(from)->setScriptObject(to->toObject());
        }
    }
    if (made) *made = ok && !cached;
    return ok;
}

// A member's pointer result: as pointerToScript into the state's result, but an engine object
// that has recorded its script object comes back as that object with no value made for it: the
// adapter hands its handle straight back, and nothing runs in between that could let it go.
template <typename T>
bool resultToScript(T* from, se::State& s) {
    if constexpr (std::is_base_of_v<ks::KSObject, std::remove_cv_t<T>>) {
        if (from != nullptr) {
            if (se::Object* recorded = from->getScriptObject()) {
                s.setKeptResult(recorded);
                return true;
            }
        }
    }
    return pointerToScript(from, &s.rval());
}

// A view of a record stored inside the receiver (a field read by address): one script object
// per field, whose writes reach the owner; the view keeps the owner alive through a hidden
// reference, so it never outlives the storage it points into.
template <typename T>
bool viewToScript(T* field, se::State& s, se::Value* to) {
    bool made = false;
    if (!pointerToScript(field, to, &made)) return false;
    if (made && s.thisObject() && to->isObject()) {
        return to->toObject()->attachHiddenReference(s.thisObject());
    }
    return true;
}

template <typename T>
bool keep(se::Object* owner, const char* field, T* const* pointers, size_t count) {
    std::vector<se::Object*> objects;
    se::Value value;
    for (size_t i = 0; i < count; ++i) {
        if (pointers[i] != nullptr && pointerToScript(pointers[i], &value) && value.isObject()) {
            objects.push_back(value.toObject());
        }
    }
    return keepObjects(owner, field, objects);
}
template <typename T>
bool keep(se::Object* owner, const char* field, T* pointer) {
    return keep(owner, field, &pointer, 1);
}
template <typename T>
bool keep(se::Object* owner, const char* field, const std::vector<T*>& pointers) {
    return keep(owner, field, pointers.data(), pointers.size());
}

// Slots kept per index (a command buffer's bound set per set number): one per index below this;
// no backend binds that many sets, so past it nothing is kept.
constexpr uint32_t KEPT_SLOT_INDICES = 64;

// What a native names by plain pointer (a framebuffer's textures, a set's bound buffers): its
// script object holds exactly their script objects, so none is collected while it is named.
// Each `into` replaces what the holder kept in that slot before.
class Kept {
public:
    template <typename T>
    void add(T* pointer) {
        se::Value value;
        if (pointer != nullptr && pointerToScript(pointer, &value) && value.isObject()) {
            hold(value.toObject());
        }
    }
    template <typename T>
    void add(const std::vector<T*>& pointers) {
        for (T* pointer : pointers) add(pointer);
    }
    void add(const Kept& other) {
        for (const se::Value& value : other._held) hold(value.toObject());
    }
    bool into(se::Object* holder, const char* slot = "named") const;
    bool into(const se::Value& holder) const {
        return !holder.isObject() || into(holder.toObject());
    }
    // The slot `prefix` followed by the index.
    bool into(se::Object* holder, const char* prefix, uint32_t index) const;

private:
    // Rooted until stored: a wrapper made for a later pointer may run the collector.
    void hold(se::Object* object) {
        _held.emplace_back();
        _held.back().setObject(object, true);
    }
    std::vector<se::Value> _held;
};

// Storage that is about to be replaced or freed: every script view into [begin, begin + bytes)
// (a raw holder that does not own its native) is detached, so it reads undefined and ignores
// writes from then on instead of reaching freed memory. Owning holders are left alone.
void detachViewsIn(const void* begin, size_t bytes);
template <typename T>
void detachViewsOf(const std::vector<T>& list) {
    if (!list.empty()) detachViewsIn(list.data(), list.size() * sizeof(T));
}

// A native object shared through a std::shared_ptr handed to a script: as pointerToScript
// (the script object already at that address of the same class, else a new instance of the
// class found for its dynamic type), a new instance holding a share of the object.
template <typename T>
bool sharedToScript(const std::shared_ptr<T>& from, se::Value* to) {
    static_assert(!std::is_base_of_v<ks::RefCounted, T>, "engine objects go through pointers");
    using Native = std::remove_cv_t<T>;
    if (from == nullptr) {
        to->setNull();
        return true;
    }
    const char* dynamicName = typeid(*from).name();
    if constexpr (std::is_polymorphic_v<Native>) {
        if (dynamic_cast<const void*>(from.get()) != static_cast<const void*>(from.get())) {
            dynamicName = typeid(Native).name();
        }
    }
    std::shared_ptr<Native> share = std::const_pointer_cast<Native>(from);
    return jsb_detail::cachedPointerToSeValue(
        share.get(), dynamicName,
        [](void* /*native*/, void* context) -> se::PrivateObjectBase* {
            return new se::SharedPtrPrivateObject<Native>(
                std::move(*static_cast<std::shared_ptr<Native>*>(context)));
        },
        &share, to, nullptr);
}

template <typename T>
struct IsList : std::false_type {};
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsIntrusive : std::false_type {};
template <typename T>
struct IsIntrusive<ks::IntrusivePtr<T>> : std::true_type {};
template <typename T, typename A>
struct IsList<std::vector<T, A>> : std::true_type {};

// A new script object of the class registered for T holding its own copy of `from`; false
// (Null) when T has no class.
template <typename T>
bool copyToScript(const T& from, se::Value* to) {
    if (!newOwnedObject(typeid(T).name(), se::SharedPtrPrivateObject<T>::makeInBlock(from), to)) {
        return false;
    }
    // A copy is a new instance like any other: scripts that mark instances see it too.
    jsb_detail::runCtorHook(to->toObject());
    return true;
}

template <typename T>
bool listToScript(const std::vector<T>& from, se::Value* to);

// Results: scalars and strings through the conversion overloads, pointers to bound classes
// through pointerToScript, lists as new arrays, bound records by value as owned copies.
// An address field: a Number, undefined while it holds none.
bool addressToScript(const void* from, se::Value* to);

template <typename T>
bool toScript(const T& from, se::Value* to) {
    if constexpr (std::is_enum_v<T>) {
        to->setInt32(static_cast<int32_t>(static_cast<uint32_t>(from)));
        return true;
    } else if constexpr (std::is_same_v<T, void*> || std::is_same_v<T, const void*>) {
        return addressToScript(from, to);
    } else if constexpr (std::is_pointer_v<T>) {
        return pointerToScript(from, to);
    } else if constexpr (IsIntrusive<T>::value) {
        return pointerToScript(from.get(), to);
    } else if constexpr (IsOptional<T>::value) {
        // Unset reads undefined.
        if (!from.has_value()) {
            to->setUndefined();
            return true;
        }
        return toScript(*from, to);
    } else if constexpr (IsList<T>::value) {
        return listToScript(from, to);
    } else if constexpr (requires(se::Value * v) { native_to_sevalue(from, v); }) {
        return native_to_sevalue(from, to);
    } else {
        return copyToScript(from, to);
    }
}

// A list result: every read makes a new array whose elements are copies the script owns, so
// no script object points into the native list; a byte list is one Uint8Array.
template <typename T>
bool listToScript(const std::vector<T>& from, se::Value* to) {
    if constexpr (std::is_same_v<T, uint8_t>) {
        return bytesToScript(from.data(), from.size(), to);
    } else {
        se::RootedObjectHandle array(se::Object::createArrayObject(from.size()));
        if (!array) return false;
        bool ok = true;
        se::Value element;
        for (size_t i = 0; i < from.size(); ++i) {
            if constexpr (std::is_same_v<T, bool>) {
                ok = native_to_sevalue(static_cast<bool>(from[i]), &element) && ok;
            } else {
                ok = toScript(from[i], &element) && ok;
            }
            array->setArrayElement(static_cast<uint32_t>(i), element);
        }
        to->setObject(array, true);
        return ok;
    }
}

// The two values a register function keeps per class; forgotten at every clean-up.
struct ClassSlot {
    se::Class* cls{nullptr};
    se::Object* proto{nullptr};
};

// Steps 2 to 10 of a class's registration around the generated member lists.
struct Member {
    const char* name;
    se::V8FunctionCallback first;  // function, or getter
    se::V8FunctionCallback second; // setter (properties only)
};
bool finishClass(se::Class* cls, const Member* properties, size_t propertyCount,
                 const Member* functions, size_t functionCount, const Member* statics,
                 size_t staticCount, se::Class::FinalizeFunction finalizer, const char* typeName,
                 ClassSlot* slot, se::Class::ToParent toParent = nullptr);

// The cast a derived class's registration records: through the class chain, never the same
// address reinterpreted.
template <typename Derived, typename Parent>
void* toParent(void* native) {
    return static_cast<Parent*>(static_cast<Derived*>(native));
}

// The prototype of a parent class of another module, found by the parent's native type name
// when a class registers; null, with one line naming both classes, when no module registered
// it (the class is then registered without a parent).
se::Object* parentProto(const char* parentTypeName, const char* module, const char* scriptName,
                        const char* parentName);

// Records: the one reader of every record a script hands in as a plain object, generated or
// written by hand. Each field has its own reader and the rule for a bad field (the table's
// bad_field); the reader applies the rule, so no converter decides one of its own.
enum class BadField : uint8_t {
    // Absent, undefined and null keep the field; a field that does not convert keeps what its
    // conversion left, silently, and the record still converts.
    SKIP,
    // As SKIP, but the record fails (the later fields are still read).
    FAIL,
    // As FAIL, after "Convert property '<name>' failed".
    REPORT_AND_FAIL,
    // A field handed to its record's setter: a property the object lacks (own or inherited) is
    // reported "Property '<name>' is not set"; any value it holds, undefined and null included,
    // is converted; one that does not convert is reported "Convert property '<name>' failed".
    // The record still converts.
    REPORT_AND_KEEP,
};

struct RecordField {
    using Reader = bool (*)(const se::Value& from, void* record, se::Object* ctx);
    constexpr RecordField(const char* name_, Reader read_, BadField rule_)
        : name(name_), read(read_), rule(rule_) {}
    // The generated tables' form: true fails the record, false skips.
    constexpr RecordField(const char* name_, Reader read_, bool failsRecord)
        : RecordField(name_, read_, failsRecord ? BadField::FAIL : BadField::SKIP) {}

    const char* name;
    Reader read;
    BadField rule;
};
// Reads every field in order, each by its rule; false when a field whose rule fails the record
// did not convert. Every field is read.
bool readRecordFields(se::Object* object, void* record, const RecordField* fields, size_t count,
                      se::Object* ctx);
template <size_t N>
bool readRecordFields(se::Object* object, void* record, const RecordField (&fields)[N],
                      se::Object* ctx) {
    return readRecordFields(object, record, fields, N, ctx);
}

template <typename M>
struct MemberOf;
template <typename R, typename F>
struct MemberOf<F R::*> {
    using Record = R;
    using Field = F;
};

// A field read with its type's conversion, in place. `Record` names the record read when the
// field is inherited from a base.
template <auto Field, typename Record = typename MemberOf<decltype(Field)>::Record>
bool readMember(const se::Value& from, void* record, se::Object* ctx) {
    return sevalue_to_native(from, &(static_cast<Record*>(record)->*Field), ctx);
}

// A field read in place by a conversion of its own, `Read(from, field[, ctx])`.
template <auto Field, auto Read, typename Record = typename MemberOf<decltype(Field)>::Record>
bool readMemberWith(const se::Value& from, void* record, se::Object* ctx) {
    auto* field = &(static_cast<Record*>(record)->*Field);
    if constexpr (std::is_invocable_v<decltype(Read), const se::Value&, decltype(field),
                                      se::Object*>) {
        return Read(from, field, ctx);
    } else {
        return Read(from, field);
    }
}

// An enumeration or flag set held in 32 bits: written from a script number as uint32.
template <auto Field>
bool readEnumMember(const se::Value& from, void* record, se::Object* ctx) {
    using Record = typename MemberOf<decltype(Field)>::Record;
    using Enum = typename MemberOf<decltype(Field)>::Field;
    static_assert(sizeof(Enum) <= sizeof(uint32_t), "an enumeration held in 32 bits");
    uint32_t value = 0;
    if (!sevalue_to_native(from, &value, ctx)) return false;
    static_cast<Record*>(record)->*Field = static_cast<Enum>(value);
    return true;
}

template <typename M>
struct SetterOf;
template <typename R, typename P>
struct SetterOf<void (R::*)(P)> {
    using Record = R;
    using Value = std::remove_cvref_t<P>;
};
template <typename R, typename P>
struct SetterOf<void (R::*)(P) const> : SetterOf<void (R::*)(P)> {};

// A field of a record read through its setter: the value is converted into a fresh `Value`
// (the setter's parameter unless named) and handed to the setter only when it converted.
template <auto Setter, typename Value = typename SetterOf<decltype(Setter)>::Value>
bool readSetter(const se::Value& from, void* record, se::Object* ctx) {
    using Record = typename SetterOf<decltype(Setter)>::Record;
    Value value{};
    if (!sevalue_to_native(from, &value, ctx)) return false;
    (static_cast<Record*>(record)->*Setter)(value);
    return true;
}

// A record's `copy(other)`: `other` converted into a fresh default record (so what it leaves
// out takes its default), assigned whole only when the conversion succeeds; the result is the
// receiver's own script object (a view's, for a record inside another).
template <typename T>
bool copyRecord(se::State& s, const char* file, int line, const char* function) {
    if (!checkArgumentCount(s, 1, file, line)) return false;
    T* self = kit::self<T>(s);
    if (self == nullptr) return true;
    T fresh{};
    if (!convert(s.args()[0], &fresh, s, file, line, function)) return false;
    *self = std::move(fresh);
    s.rval().setObject(s.thisObject());
    return true;
}

// Script objects that view native storage (elements of a list held inside another object) are
// cut off before that storage is replaced or freed: each object mapped at the address of one of
// the `count` elements from `first` loses its native object and from then on reads undefined.
void detachElementViews(const void* first, size_t count, size_t stride);
template <typename T>
void detachElementViews(const std::vector<T>& list) {
    detachElementViews(list.data(), list.size(), sizeof(T));
}

// Forgets the kept classes of one module when the script engine cleans up.
void forgetAtCleanup(ClassSlot* const* slots, size_t count);

} // namespace kit

// Entries: the script-callable functions that hand a body and its wrapper name to the adapter.
#define KIT_FUNCTION_ENTRY(entry, body, name)                            \
    static void entry(const v8::FunctionCallbackInfo<v8::Value>& info) { \
        se::callFunctionBody(info, body, name);                          \
    }
#define KIT_STATIC_NO_ARGUMENT_ENTRY(entry, body, name)                  \
    static void entry(const v8::FunctionCallbackInfo<v8::Value>& info) { \
        se::callStaticBodyWithoutArguments(info, body, name);            \
    }
#define KIT_GETTER_ENTRY(entry, body, name)                              \
    static void entry(const v8::FunctionCallbackInfo<v8::Value>& info) { \
        se::callGetterBody(info, body, name);                            \
    }
#define KIT_SETTER_ENTRY(entry, body, name)                              \
    static void entry(const v8::FunctionCallbackInfo<v8::Value>& info) { \
        se::callSetterBody(info, body, name);                            \
    }
#define KIT_FINALIZER_ENTRY(entry, body, name) \
    static void entry(se::Object* object) { se::callFinalizerBody(object, body, name); }
#define KIT_CONSTRUCTOR_ENTRY(entry, body, finalizer, slot, name)         \
    static void entry(const v8::FunctionCallbackInfo<v8::Value>& info) {  \
        se::callConstructorBody(info, body, finalizer, (slot).cls, name); \
    }
