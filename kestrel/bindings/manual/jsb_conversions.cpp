/*
 * Converts values between scripts and native code: the sevalue_to_native overloads read a script
 * value into storage the caller owns, and the native_to_sevalue overloads build a script value
 * from a native one. Containers and records are built up from the conversions of their elements
 * and members, with the jsb_detail helpers supplying the shared steps: array limits, error
 * reports, class look-up and reuse of script objects. Most math and geometry records first try to
 * copy a wrapped native of the same type and otherwise read named properties. A false result means
 * the value did not convert; depending on the overload the output is then cleared, reset or left
 * as it was.
 */
#include "kestrel/bindings/manual/jsb_conversions.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/PendingReleaseList.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace {

// The unit name the position reports carry (scripts and tools match on it).
constexpr const char* SOURCE_FILE = "kestrel/bindings/manual/jsb_conversions_spec";

// A dense script array never has more elements (V8's largest element store); only a sparse
// array claims a longer length.
constexpr uint32_t MAX_ARRAY_LENGTH = 1U << 27U;

// Nesting deeper than this is refused: a script object that contains itself must not recurse
// until the stack runs out.
constexpr uint32_t MAX_VALUE_DEPTH = 128;

} // namespace

// The two-line report: the position, then the message. Written only when the threshold admits
// level 1, like every engine error line.
#define JSB_REPORT(function, ...) JSB_REPORT_AT(SOURCE_FILE, function, __VA_ARGS__)

// Reports under one fixed function name, so every overload that uses it shows up as
// sevalue_to_native and only the message tells them apart.
#define JSB_CONVERT_FAILED(...) JSB_REPORT("sevalue_to_native", __VA_ARGS__)

// The numeric scalars with the name of their se::Value accessors (toInt8 / setInt8 ...): each
// converts both ways through its own pair and never fails.
#define JSB_NUMERIC_SCALARS(X) \
    X(int8_t, Int8)            \
    X(int16_t, Int16)          \
    X(int32_t, Int32)          \
    X(int64_t, Int64)          \
    X(uint8_t, Uint8)          \
    X(uint16_t, Uint16)        \
    X(uint32_t, Uint32)        \
    X(uint64_t, Uint64)        \
    X(float, Float)            \
    X(double, Double)

// Each row becomes one overload; the row for int8_t stores from.toInt8(). There is no row for
// bool, because its conversion follows booleanOf instead of a single accessor.
#define JSB_SCALAR_TO_NATIVE(type, accessor)                                       \
    bool sevalue_to_native(const se::Value& from, type* to, se::Object* /*ctx*/) { \
        *to = from.to##accessor();                                                 \
        return true;                                                               \
    }

#define JSB_SCALAR_TO_SEVALUE(type, accessor)                               \
    bool native_to_sevalue(type from, se::Value* to, se::Object* /*ctx*/) { \
        to->set##accessor(from);                                            \
        return true;                                                        \
    }

namespace jsb_detail {

// Calls the class's "_ctor" function, if it has one, on a newly created script object. The search
// is done through the first object of a class and its answer is kept on the class, so later
// objects go straight to the call. A null object, or one without a class, is skipped.
void runCtorHook(se::Object* object) {
    se::Class* cls = object ? object->getClass() : nullptr;
    if (cls == nullptr) return;
    if (!cls->isCtorHookLookedUp()) {
        se::Value hook;
        if (object->getProperty("_ctor", &hook, true) && hook.isObject() &&
            hook.toObject()->isFunction()) {
            cls->setCtorHook(hook.toObject());
        } else {
            // The absence of a hook is stored too, so that classes without one do not repeat the
            // property search for every object.
            cls->setCtorHook(nullptr);
        }
    }
    // The hook gets no arguments, and the result of the call is not looked at: a hook that fails
    // does not make the conversion fail.
    if (se::Object* hook = cls->getCtorHook()) hook->call(se::EmptyValueVector, object);
}

// Returns a reference that the caller must give back, which is why callers hand it straight to a
// RootedObjectHandle. A proxy yields an object for its target, so that the array and typed array
// tests made later see the real thing; any other object gets one more reference. A value that
// holds no object gives null.
se::Object* takeObject(const se::Value& from) {
    se::Object* object = from.toObject();
    if (object == nullptr) return nullptr;
    if (object->isProxy()) return se::Object::createProxyTarget(object);
    object->incRef();
    return object;
}

// Leaves the length at 0 on every failure, so a refused length never reaches the caller. The limit
// is 134217728 elements, that number included: a sparse array claiming 4294967295 is refused here,
// before anyone can size a vector by it.
bool readArrayLength(se::Object* array, uint32_t* length) {
    *length = 0;
    uint32_t count = 0;
    if (!array->getArrayLength(&count)) return false;
    if (count > MAX_ARRAY_LENGTH) {
        SE_REPORT_E("Array length %u is too large to convert\n", count);
        return false;
    }
    *length = count;
    return true;
}

// Gives a name for error messages. The object is dereferenced at once, so it must not be null;
// only its class may be missing.
const char* classNameOf(const se::Object* object) {
    return object->getClass() ? object->getClass()->getName().c_str() : "plain object";
}

void warnNotAVector() { SE_REPORT_E("[warn] failed to convert to ksstd::vector\n"); }

// The callers here pass typeid names, so the spelling of the type in this message depends on the
// compiler.
void warnElement(const char* typeName, uint32_t index) {
    SE_REPORT_E("vector %s convert error at %d\n", typeName, static_cast<int>(index));
}

const char* conversionsSourceFile() { return SOURCE_FILE; }

// This report and the next one keep two cases apart: a property that is absent, and one that is
// there but does not convert.
void reportPropertyNotSet(const char* key) {
    JSB_REPORT("set_member_field", "Property '%s' is not set", key);
}

void reportPropertyFailed(const char* key) {
    JSB_REPORT("set_member_field", "Convert property '%s' failed", key);
}

// Looks for the class of the object's real type first and falls back to the declared type. A
// native whose most derived type has no script class of its own therefore appears as the declared
// one. The fallback is entered in the registry under the dynamic name, so a look-up can change the
// registry. Null means that neither name is known.
se::Class* findNativeClass(const char* dynamicTypeName, const char* staticTypeName) {
    se::Class* cls = se::ClassTypeRegistry::find(dynamicTypeName);
    if (cls == nullptr) {
        cls = se::ClassTypeRegistry::find(staticTypeName);
        if (cls) se::ClassTypeRegistry::add(dynamicTypeName, cls); // found directly next time
    }
    return cls;
}

// Resolves a class and remembers it in a small ring of SIZE entries, where a new entry overwrites
// the oldest one once the ring is full. A failed look-up is not remembered, so a class registered
// later is still found.
se::Class* NativeClassCache::lookUp(const char* dynamicTypeName, const char* staticTypeName) {
    se::Class* cls = findNativeClass(dynamicTypeName, staticTypeName);
    if (cls == nullptr) return nullptr;
    // Read after the look-up, which may itself have entered a name.
    const uint32_t now = se::ClassTypeRegistry::generation();
    // Entries from another registry generation may name classes that no longer apply, so the whole
    // cache is emptied before the new entry goes in. The reset also wipes the generation, which is
    // why it is assigned afterwards.
    if (generation != now) {
        *this = NativeClassCache{};
        generation = now;
    }
    names[next] = dynamicTypeName;
    classes[next] = cls;
    // Wraps to slot 0 after slot SIZE - 1, so the index always stays inside both arrays.
    next = (next + 1) % SIZE;
    return cls;
}

// Resolves the class by name and passes it on even when it is null; the last overload reports that
// case under the dynamic type name.
bool nativePointerToSeValue(void* nativeObject, const char* dynamicTypeName,
                            const char* staticTypeName, HolderFactory makeHolder, se::Value* to,
                            bool* isReturnCachedValue) {
    return nativePointerToSeValue(nativeObject, findNativeClass(dynamicTypeName, staticTypeName),
                                  dynamicTypeName, makeHolder, to, isReturnCachedValue);
}

// Adapts a factory without context to the form that takes one. The lambda captures nothing, so it
// can become a plain function pointer, and the real factory travels as the context. That context
// points to this function's own parameter, which is enough because the factory runs before the
// call returns.
bool nativePointerToSeValue(void* nativeObject, se::Class* cls, const char* typeName,
                            HolderFactory makeHolder, se::Value* to, bool* isReturnCachedValue) {
    return nativePointerToSeValue(
        nativeObject, cls, typeName,
        [](void* native, void* context) { return (*static_cast<HolderFactory*>(context))(native); },
        &makeHolder, to, isReturnCachedValue);
}

// Hands out the script object for a native address: the one that already exists for this class, or
// else a new one holding what makeHolder returns. isReturnCachedValue may be null; when given, it
// tells the two cases apart and is written only on success.
bool nativePointerToSeValue(void* nativeObject, se::Class* cls, const char* typeName,
                            ContextHolderFactory makeHolder, void* context, se::Value* to,
                            bool* isReturnCachedValue) {
    if (cls == nullptr) {
        // Without a class nothing at this address may be reused: a script object of another
        // class there (a record and its first field share one) would be used as this type.
        SE_REPORT_E("No script class for native type %s\n", typeName);
        to->setNull();
        return false;
    }

    // Reuse keeps script identity: converting the same pointer twice with the same class gives the
    // same script object for as long as the first one is in the map. Without a map, a new object
    // is created each time.
    if (se::NativeObjectMap::Map* map = se::NativeObjectMap::instance()) {
        se::Object* found = map->newest(nativeObject, [cls](const se::Object* object) {
            return object->getClass() == cls; // the exact class only
        });
        if (found) {
            to->setObject(found);
            if (isReturnCachedValue) *isReturnCachedValue = true;
            return true;
        }
    }
    se::Object* object = se::Object::createObjectWithClass(cls);
    // Here the output value is left as it was, while a missing class sets it to null. No holder
    // has been made yet, so there is nothing to free.
    if (object == nullptr) {
        SE_REPORT_E("Can't create a script object of class %s\n", cls->getName().c_str());
        return false;
    }
    // The creation reference stays with the script object: its weak finalization drops it. The
    // value takes a reference of its own, so the object outlives the value that hands it out.
    to->setObject(object, true);
    // The holder is attached before the hook runs, so the script's "_ctor" already sees an object
    // with its native behind it.
    object->setPrivateObject(makeHolder(nativeObject, context));
    runCtorHook(object);
    if (isReturnCachedValue) *isReturnCachedValue = false;
    return true;
}

} // namespace jsb_detail

namespace {

using jsb_detail::set_member_field;

// The wrapped native of a script object: 1 when it is a T (copied into out), 0 when the object
// wraps nothing (read it as a plain object), -1 when it wraps something else.
template <typename T>
int readWrapped(se::Object* object, T* out) {
    if (object->getPrivateObject() == nullptr) return 0;
    // Silent: a failed record form hands the call to the next form, which may fit.
    const T* native = object->findTypedPrivateData<T>();
    if (native == nullptr) return -1;
    *out = *native;
    return 1;
}

// The one truth rule for single booleans and for elements of boolean arrays.
bool booleanOf(const se::Value& from) {
    switch (from.getType()) {
    case se::Value::Type::Number: {
        // Every Number but 0 is true, NaN included (the bindings' rule, not the script one).
        return from.toDouble() != 0.0;
    }
    case se::Value::Type::Boolean: return from.toBoolean();
    // Only the empty string is false, so "0" and "false" both count as true.
    case se::Value::Type::String: return !from.toString().empty();
    case se::Value::Type::Object: return true;
    case se::Value::Type::BigInt: return from.toInt64() != 0;
    // Undefined and null end up here.
    default: return false;
    }
}

// Declared ahead because toValue and the two container readers call each other. The readers pass
// depth on unchanged; only toValue raises it, when it enters an array or an object.
bool toValue(const se::Value& from, ks::Value* to, uint32_t depth);

// The callback writes into existing slots, so it relies on readArray having sized the vector
// before the first element is read.
bool toValueVector(const se::Value& from, ks::ValueVector* to, uint32_t depth) {
    return jsb_detail::readArray(from, to, typeid(ks::Value).name(),
                                 [to, depth](const se::Value& element, uint32_t i) {
                                     return toValue(element, &(*to)[i], depth);
                                 });
}

// Converts all keys or none. Null and undefined count as an empty map and succeed, while other
// values that are not objects fail with the map emptied.
bool toValueMap(const se::Value& from, ks::ValueMap* to, uint32_t depth) {
    to->clear();
    if (from.isNullOrUndefined()) return true;
    se::Object* object = from.toObject();
    if (object == nullptr) return false;
    std::vector<std::string> keys;
    if (!object->getAllKeys(&keys)) return false;
    se::Value property;
    for (const std::string& key : keys) {
        ks::Value value;
        // A failed read and a failed conversion are treated alike: the entries gathered so far are
        // dropped, so the caller never receives part of a map.
        if (!object->getProperty(key, &property) || !toValue(property, &value, depth)) {
            to->clear();
            return false;
        }
        to->emplace(key, std::move(value)); // an existing key wins
    }
    return true;
}

// Converts one script value of whatever type, recursing through arrays and objects. Numbers are
// stored as doubles even when they are whole, so a script 3 arrives as 3.0. A BigInt is refused
// and leaves the output unchanged; undefined and null clear it and succeed.
bool toValue(const se::Value& from, ks::Value* to, uint32_t depth) {
    switch (from.getType()) {
    case se::Value::Type::Number: *to = from.toDouble(); return true;
    case se::Value::Type::Boolean: *to = from.toBoolean(); return true;
    case se::Value::Type::String: *to = from.toString(); return true;
    case se::Value::Type::Undefined:
    case se::Value::Type::Null: to->clear(); return true;
    case se::Value::Type::BigInt: JSB_CONVERT_FAILED("type not supported!"); return false;
    case se::Value::Type::Object: break;
    }
    // Containers at depths 0 to 127 are read and one at depth 128 is refused, while a scalar at
    // depth 128 still converts because it returned above. An object that refers to itself
    // therefore fails after 128 levels, and each level on the way back clears its own output.
    if (depth >= MAX_VALUE_DEPTH) {
        JSB_CONVERT_FAILED("Value nested deeper than %u levels", MAX_VALUE_DEPTH);
        to->clear();
        return false;
    }
    // Only true arrays become vectors. Any other object, a typed array included, is read through
    // its keys as a map.
    if (from.toObject()->isArray()) {
        ks::ValueVector vector;
        if (!toValueVector(from, &vector, depth + 1)) {
            to->clear();
            return false;
        }
        *to = ks::Value(std::move(vector));
        return true;
    }
    ks::ValueMap map;
    if (!toValueMap(from, &map, depth + 1)) {
        to->clear();
        return false;
    }
    *to = ks::Value(std::move(map));
    return true;
}

// A new plain object held rooted while native code fills it: a collection in between must not
// take it.
se::RootedObjectHandle newPlainObject() {
    return se::RootedObjectHandle(se::Object::createPlainObject());
}

} // namespace

// Builds the result object for the small records below from a list of keys and ready-made values.
// When the object cannot be created, the output value is left untouched.
bool jsb_detail::toPlainObject(std::initializer_list<std::pair<const char*, se::Value>> properties,
                               se::Value* to) {
    se::RootedObjectHandle object = newPlainObject();
    if (!object) return false;
    for (const auto& [key, value] : properties) object->setProperty(key, value);
    to->setObject(object);
    return true;
}

// Scalars.

bool sevalue_to_native(const se::Value& from, bool* to, se::Object* /*ctx*/) {
    *to = booleanOf(from);
    return true;
}
JSB_NUMERIC_SCALARS(JSB_SCALAR_TO_NATIVE)

bool sevalue_to_native(const se::Value& from, std::string* to, se::Object* /*ctx*/) {
    // A string is taken as it is and a number is turned into text, so 5 gives "5".
    if (from.isString()) {
        *to = from.toString();
    } else if (from.isNumber()) {
        *to = from.toStringOfAnyType();
    } else {
        // The output is emptied either way; the result then separates null and undefined, which
        // count as an empty string, from types such as Boolean and Object, which fail.
        to->clear();
        return from.isNullOrUndefined();
    }
    return true;
}

// Variant values and containers.

bool sevalue_to_native(const se::Value& from, ks::Value* to, se::Object* /*ctx*/) {
    return toValue(from, to, 0);
}

// Starting at 0 here puts the elements at depth 0. Through the ks::Value overload the same array
// is itself at depth 0 and its elements at depth 1, so this entry allows one more level of nesting
// below the list.
bool sevalue_to_native(const se::Value& from, ks::ValueVector* to, se::Object* /*ctx*/) {
    return toValueVector(from, to, 0);
}

bool sevalue_to_native(const se::Value& from, ks::ValueMap* to, se::Object* /*ctx*/) {
    return toValueMap(from, to, 0);
}

namespace {

// The 32-bit vectors: an array element by element, or a typed array's bytes taken raw.
template <typename T>
bool toVector32(const se::Value& from, std::vector<T>* to) {
    // The raw copy below treats four bytes as one element, so a T of another size must not
    // compile.
    static_assert(sizeof(T) == 4);
    if (from.isNullOrUndefined()) {
        to->clear();
        return true;
    }
    // The handle owns the reference from takeObject and releases it on every return path below.
    se::RootedObjectHandle object(jsb_detail::takeObject(from));
    if (object && object->isArray()) {
        return jsb_detail::readArrayElements(object.get(), to, typeid(T).name(),
                                             [to](const se::Value& element, uint32_t i) {
                                                 return sevalue_to_native(element, &(*to)[i]);
                                             });
    }
    // Typed array bytes are copied without converting numbers: a Float32Array holding 1.0 read
    // into int32_t elements gives 1065353216, the bit pattern of that float. Ten bytes give 10 / 4
    // = 2 elements, and the last two bytes are ignored.
    if (object && object->isTypedArray()) {
        uint8_t* bytes = nullptr;
        size_t byteLength = 0;
        object->getTypedArrayData(&bytes, &byteLength);
        const size_t count = byteLength / sizeof(T); // whole elements only: no byte past the view
        to->resize(count);
        // Guarded because the pointer may still be null when there are no bytes, and memcpy must
        // not be given a null pointer even for a length of zero.
        if (count > 0) std::memcpy(to->data(), bytes, count * sizeof(T));
        return true;
    }
    jsb_detail::warnNotAVector();
    return false;
}

} // namespace

bool sevalue_to_native(const se::Value& from, std::vector<int32_t>* to, se::Object* /*ctx*/) {
    return toVector32(from, to);
}

bool sevalue_to_native(const se::Value& from, std::vector<float>* to, se::Object* /*ctx*/) {
    return toVector32(from, to);
}

// Elements follow the string rules above: a number becomes text and null becomes an empty string,
// while a boolean fails as an element.
bool sevalue_to_native(const se::Value& from, std::vector<std::string>* to, se::Object* /*ctx*/) {
    return jsb_detail::readArray(from, to, typeid(std::string).name(),
                                 [to](const se::Value& element, uint32_t i) {
                                     return sevalue_to_native(element, &(*to)[i]);
                                 });
}

bool sevalue_to_native(const se::Value& from, std::vector<uint8_t>* to, se::Object* /*ctx*/) {
    if (from.isNullOrUndefined()) {
        to->clear();
        return true;
    }
    se::RootedObjectHandle object(jsb_detail::takeObject(from));
    uint8_t* bytes = nullptr;
    size_t byteLength = 0;
    // A typed array is tried first and gives only the bytes of its view; an ArrayBuffer gives all
    // of its bytes. Both are copied, so later writes by the script do not show in the vector.
    if (object && (object->getTypedArrayData(&bytes, &byteLength) ||
                   object->getArrayBufferData(&bytes, &byteLength))) {
        to->assign(bytes, bytes + byteLength);
        return true;
    }
    if (object && object->isArray()) {
        return jsb_detail::readArrayElements(object.get(), to, typeid(uint8_t).name(),
                                             [to](const se::Value& element, uint32_t i) {
                                                 (*to)[i] = element.toUint8();
                                                 // toUint8 reports no failure, so no element can make
                                                 // the array fail.
                                                 return true;
                                             });
    }
    SE_REPORT_E("type error, ArrayBuffer/TypedArray/Array expected!");
    return false;
}

// The elements of std::vector<bool> are packed bits with no bool to point at, so the callback
// assigns through the index instead of passing an element's address to the bool overload.
bool sevalue_to_native(const se::Value& from, std::vector<bool>* to, se::Object* /*ctx*/) {
    return jsb_detail::readArray(from, to, typeid(bool).name(),
                                 [to](const se::Value& element, uint32_t i) {
                                     (*to)[i] = booleanOf(element);
                                     return true;
                                 });
}

// Buffers.

bool sevalue_to_native(const se::Value& from, ks::Data* to, se::Object* /*ctx*/) {
    // Null and undefined are failures here, unlike in the byte vector overload, which reads them
    // as empty.
    se::Object* object = from.toObject();
    uint8_t* bytes = nullptr;
    size_t byteLength = 0;
    if (object && (object->getTypedArrayData(&bytes, &byteLength) ||
                   object->getArrayBufferData(&bytes, &byteLength))) {
        // Data sizes are 32-bit: the length is cut to its low 32 bits, never past the buffer.
        to->copy(bytes, static_cast<uint32_t>(byteLength));
        return true;
    }
    JSB_CONVERT_FAILED("Convert parameter to Data failed!");
    return false;
}

// Wraps a script buffer in a new native ArrayBuffer. A typed array is accepted too, but stands for
// the whole buffer behind it: a view of bytes 8 to 15 of a 64-byte buffer yields all 64 bytes, and
// its offset is not passed on. The output pointer is written only on success.
bool sevalue_to_native(const se::Value& from, ks::ArrayBuffer** to, se::Object* /*ctx*/) {
    se::Object* object = from.toObject();
    if (object == nullptr) return false;
    // Declared outside the branches so that the value still holds the "buffer" object while
    // scriptBuffer points to it.
    se::Value bufferValue;
    se::Object* scriptBuffer = nullptr;
    if (object->isArrayBuffer()) {
        scriptBuffer = object;
    } else if (object->isTypedArray()) {
        object->getProperty("buffer", &bufferValue);
        scriptBuffer = bufferValue.toObject();
    }
    if (scriptBuffer == nullptr) return false;

    auto* buffer = new ks::ArrayBuffer();
    // The reference is taken before anything can fail, so the release on the failure path drops
    // the only one and frees the object.
    buffer->addRef();
    buffer->setJSArrayBuffer(scriptBuffer);
    if (buffer->getJSArrayBuffer() == nullptr) { // a "buffer" property a script replaced
        buffer->release();
        return false;
    }
    *to = buffer;
    // The reference taken above goes to the pending list, not to the caller; code that keeps the
    // buffer for longer needs a reference of its own.
    ks::PendingReleaseList::add(buffer);
    return true;
}

bool sevalue_to_native(const se::Value& from, ks::TypedArray* to, se::Object* /*ctx*/) {
    if (from.isNullOrUndefined()) {
        // Null and undefined detach the script array but keep the alternative the variant holds,
        // so its element type stays fixed. An empty variant has nothing to detach.
        std::visit(
            [](auto& arr) {
                if constexpr (!std::is_same_v<std::decay_t<decltype(arr)>, std::monostate>) {
                    arr.setScriptTypedArray(nullptr);
                }
            },
            *to);
        return true;
    }
    se::Object* object = from.toObject();
    // A value that is not a typed array is accepted without effect: the variant keeps what it had.
    if (object == nullptr || !object->isTypedArray()) return true;
    // The element type is chosen from the script array only while the variant is empty; an
    // Int16Array then selects ks::Int16Array. An alternative chosen earlier is kept, and the
    // script array is handed to it as it is.
    if (to->index() == 0) {
        switch (object->getTypedArrayType()) {
        case se::Object::TypedArrayType::INT8: to->emplace<ks::Int8Array>(); break;
        case se::Object::TypedArrayType::INT16: to->emplace<ks::Int16Array>(); break;
        case se::Object::TypedArrayType::INT32: to->emplace<ks::Int32Array>(); break;
        case se::Object::TypedArrayType::UINT8: to->emplace<ks::Uint8Array>(); break;
        case se::Object::TypedArrayType::UINT16: to->emplace<ks::Uint16Array>(); break;
        case se::Object::TypedArrayType::UINT32: to->emplace<ks::Uint32Array>(); break;
        case se::Object::TypedArrayType::FLOAT32: to->emplace<ks::Float32Array>(); break;
        case se::Object::TypedArrayType::FLOAT64: to->emplace<ks::Float64Array>(); break;
        default: return true; // NONE and UINT8_CLAMPED have no alternative
        }
    }
    std::visit(
        [object](auto& arr) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(arr)>, std::monostate>) {
                arr.setScriptTypedArray(object);
            }
        },
        *to);
    return true;
}

// Math and geometry.

namespace {

// The shared shape of the vector, colour, size and rectangle conversions.
template <typename T, typename Plain>
bool toRecord(const se::Value& from, T* to, const char* message, bool hasWrappedForm,
              Plain readPlain) {
    // Tries the wrapped native first and the properties second. readPlain returns nothing, so once
    // the value is an object that wraps no native, the conversion succeeds whatever its properties
    // hold; problems with single members appear only in the log.
    se::Object* object = from.toObject();
    if (object == nullptr) {
        JSB_CONVERT_FAILED("%s", message);
        return false;
    }
    if (hasWrappedForm) {
        const int wrapped = readWrapped(object, to);
        if (wrapped > 0) return true;
        if (wrapped < 0) { // a native of another type: never copied past its own size
            JSB_CONVERT_FAILED("%s", message);
            return false;
        }
    }
    readPlain(object);
    return true;
}

} // namespace

bool sevalue_to_native(const se::Value& from, ks::Vec2* to, se::Object* /*ctx*/) {
    return toRecord(from, to, "Convert parameter to Vec2 failed!", true, [to](se::Object* o) {
        set_member_field(o, &to->x, "x");
        set_member_field(o, &to->y, "y");
    });
}

bool sevalue_to_native(const se::Value& from, ks::Vec3* to, se::Object* /*ctx*/) {
    return toRecord(from, to, "Convert parameter to Vec3 failed!", true, [to](se::Object* o) {
        set_member_field(o, &to->x, "x");
        set_member_field(o, &to->y, "y");
        set_member_field(o, &to->z, "z");
    });
}

bool sevalue_to_native(const se::Value& from, ks::Vec4* to, se::Object* /*ctx*/) {
    return toRecord(from, to, "Convert parameter to Vec4 failed!", true, [to](se::Object* o) {
        set_member_field(o, &to->x, "x");
        set_member_field(o, &to->y, "y");
        set_member_field(o, &to->z, "z");
        set_member_field(o, &to->w, "w");
    });
}

bool sevalue_to_native(const se::Value& from, ks::Quaternion* to, se::Object* /*ctx*/) {
    return toRecord(from, to, "Convert parameter to Quaternion failed!", true, [to](se::Object* o) {
        set_member_field(o, &to->x, "x");
        set_member_field(o, &to->y, "y");
        set_member_field(o, &to->z, "z");
        set_member_field(o, &to->w, "w");
    });
}

bool sevalue_to_native(const se::Value& from, ks::Color* to, se::Object* /*ctx*/) {
    return toRecord(from, to, "Convert parameter to Color failed!", true, [to](se::Object* o) {
        set_member_field(o, &to->r, "r");
        set_member_field(o, &to->g, "g");
        set_member_field(o, &to->b, "b");
        set_member_field(o, &to->a, "a");
    });
}

bool sevalue_to_native(const se::Value& from, ks::Size* to, se::Object* /*ctx*/) {
    // Size and both Rect types pass false here, so their members are read as properties even from
    // an object that wraps a native.
    return toRecord(from, to, "Convert parameter to Size failed!", false, [to](se::Object* o) {
        set_member_field(o, &to->width, "width");
        set_member_field(o, &to->height, "height");
    });
}

bool sevalue_to_native(const se::Value& from, ks::Rect* to, se::Object* /*ctx*/) {
    return toRecord(from, to, "Convert parameter to Rect failed!", false, [to](se::Object* o) {
        set_member_field(o, &to->x, "x");
        set_member_field(o, &to->y, "y");
        set_member_field(o, &to->width, "width");
        set_member_field(o, &to->height, "height");
    });
}

bool sevalue_to_native(const se::Value& from, ks::gfx::Rect* to, se::Object* /*ctx*/) {
    return toRecord(from, to, "Convert parameter to Rect failed!", false, [to](se::Object* o) {
        set_member_field(o, &to->x, "x");
        set_member_field(o, &to->y, "y");
        set_member_field(o, &to->width, "width");
        set_member_field(o, &to->height, "height");
    });
}

namespace {

// Reads a matrix from a wrapped native, a typed array or numbered properties, in that order. N
// cannot be deduced from the arguments, so callers spell out both template arguments, and the
// assertion ties N to the real storage.
template <typename M, size_t N>
bool toMatrix(const se::Value& from, M* to, const char* message, const char* name) {
    static_assert(sizeof(to->m) == N * sizeof(float));
    se::Object* object = from.toObject();
    if (object == nullptr) {
        JSB_CONVERT_FAILED("%s", message);
        return false;
    }
    const int wrapped = readWrapped(object, to);
    if (wrapped > 0) return true;
    if (wrapped < 0) {
        JSB_CONVERT_FAILED("%s", message);
        return false;
    }
    uint8_t* bytes = nullptr;
    size_t byteLength = 0;
    if (object->getTypedArrayData(&bytes, &byteLength)) {
        // A Mat3 holds 36 bytes, so a Float32Array of 9 elements fits exactly and one of 16, with
        // 64 bytes, is refused.
        if (byteLength > sizeof(to->m)) { // never written past the matrix
            JSB_CONVERT_FAILED("Typed array of %zu bytes is longer than a %s (%zu bytes)",
                               byteLength, name, sizeof(to->m));
            return false;
        }
        // A shorter array fills only the front of the matrix: four floats write m[0] to m[3], and
        // the other elements keep their earlier values. The bytes are taken raw, so the script
        // side must hold 32-bit floats.
        std::memcpy(to->m, bytes, byteLength);
        return true;
    }
    char key[8];
    se::Value element;
    for (uint32_t i = 0; i < N; ++i) {
        // The number in the key is the flat index in two decimal digits, not a row and a column:
        // index 8 reads "m08" and index 11 reads "m11". The longest key, with its ending zero,
        // takes four of the eight characters.
        std::snprintf(key, sizeof key, "m%02u", i);
        const bool present = object->getProperty(key, &element, true);
        if (present && element.isNumber()) {
            to->m[i] = element.toFloat();
            continue;
        }
        // A property that is there but is no number is reported; one that is absent fails without
        // a message. In both cases the matrix goes back to its default value, so no half-read
        // matrix remains.
        if (present) {
            SE_REPORT_ERROR(SOURCE_FILE, "%u, not supported type in matrix", i);
        }
        *to = M();
        return false;
    }
    return true;
}

} // namespace

bool sevalue_to_native(const se::Value& from, ks::Mat3* to, se::Object* /*ctx*/) {
    return toMatrix<ks::Mat3, 9>(from, to, "Convert parameter to Matrix3 failed!", "Matrix3");
}

bool sevalue_to_native(const se::Value& from, ks::Mat4* to, se::Object* /*ctx*/) {
    return toMatrix<ks::Mat4, 16>(from, to, "Convert parameter to Matrix4 failed!", "Matrix4");
}

bool sevalue_to_native(const se::Value& from, ks::geometry::AABB* to, se::Object* /*ctx*/) {
    return toRecord(from, to, "Convert parameter to AABB failed!", true, [to](se::Object* o) {
        set_member_field(o, &to->halfExtents, "halfExtents");
        set_member_field(o, &to->center, "center");
    });
}

bool sevalue_to_native(const se::Value& from, ks::geometry::Plane* to, se::Object* /*ctx*/) {
    return toRecord(from, to, "Convert parameter to Plane failed!", true, [to](se::Object* o) {
        set_member_field(o, &to->n, "n");
        set_member_field(o, &to->d, "d");
    });
}

namespace {

// The frustum's fixed lists: elements 0 to N-1 of a script list go into existing entries; an
// element past the list's end reads as undefined and fails its own conversion.
struct FrustumPlanes {
    // Borrowed: the wrapper is a local of the Frustum conversion and lasts only while the property
    // is read. Its own type lets set_member_field select the overload that fills the list in
    // place.
    ks::geometry::Frustum* frustum;
};
struct FrustumVertices {
    ks::geometry::Frustum* frustum;
};

bool sevalue_to_native(const se::Value& from, FrustumPlanes* to, se::Object* /*ctx*/) {
    se::Object* list = from.toObject();
    if (list == nullptr) return false;
    se::Value element;
    for (uint32_t i = 0; i < to->frustum->planes.size(); ++i) {
        list->getArrayElement(i, &element);
        // Planes are changed in place behind their pointers, so whoever shares a plane sees the
        // new values, and empty entries are skipped. The leading :: is needed because the
        // overloads in this namespace hide the global ones. A plane that fails does not stop the
        // rest.
        if (to->frustum->planes[i]) ::sevalue_to_native(element, to->frustum->planes[i].get());
    }
    return true;
}

bool sevalue_to_native(const se::Value& from, FrustumVertices* to, se::Object* /*ctx*/) {
    se::Object* list = from.toObject();
    if (list == nullptr) return false;
    se::Value element;
    // Vertices are stored by value, so unlike the planes they need no null test.
    for (uint32_t i = 0; i < to->frustum->vertices.size(); ++i) {
        list->getArrayElement(i, &element);
        ::sevalue_to_native(element, &to->frustum->vertices[i]);
    }
    return true;
}

} // namespace

bool sevalue_to_native(const se::Value& from, ks::geometry::Frustum* to, se::Object* /*ctx*/) {
    return toRecord(from, to, "Convert parameter to Frustum failed!", true, [to](se::Object* o) {
        FrustumPlanes planes{to};
        set_member_field(o, &planes, "planes");
        FrustumVertices vertices{to};
        set_member_field(o, &vertices, "vertices");
    });
}

namespace {

// The spline's knots: converted into a temporary list that replaces them only on success.
struct SplineKnots {
    // Borrowed from the Spline conversion, like the frustum pointers above.
    ks::geometry::Spline* spline;
};
struct SplineMode {
    ks::geometry::Spline* spline;
};

bool sevalue_to_native(const se::Value& from, SplineKnots* to, se::Object* ctx) {
    std::vector<ks::Vec3> knots;
    // If the list does not convert, the spline keeps the knots it had.
    if (!::sevalue_to_native(from, &knots, ctx)) return false;
    to->spline->setKnots(knots);
    return true;
}

bool sevalue_to_native(const se::Value& from, SplineMode* to, se::Object* /*ctx*/) {
    // Any number is kept: the spline ignores modes it does not know.
    to->spline->setMode(static_cast<ks::geometry::SplineMode>(from.toInt32()));
    return true;
}

} // namespace

bool sevalue_to_native(const se::Value& from, ks::geometry::Spline* to, se::Object* /*ctx*/) {
    // The spline takes its mode and knots through setters, so the two wrappers stand in as targets
    // where other records pass the address of a member.
    return toRecord(from, to, "Convert parameter to Spline failed!", true, [to](se::Object* o) {
        SplineMode mode{to};
        set_member_field(o, &mode, "_mode");
        SplineKnots knots{to};
        set_member_field(o, &knots, "_knots");
    });
}

// Native -> script value.

bool native_to_sevalue(bool from, se::Value* to, se::Object* /*ctx*/) {
    to->setBoolean(from);
    return true;
}
JSB_NUMERIC_SCALARS(JSB_SCALAR_TO_SEVALUE)
bool native_to_sevalue(const std::string& from, se::Value* to, se::Object* /*ctx*/) {
    to->setString(from);
    return true;
}

bool native_to_sevalue(const ks::Value& from, se::Value* to, se::Object* ctx) {
    switch (from.getType()) {
    // An empty value comes out as null. A script undefined that passes through ks::Value therefore
    // returns as null, not as undefined.
    case ks::Value::Type::NONE: to->setNull(); return true;
    case ks::Value::Type::INTEGER: to->setInt32(from.asInt()); return true;
    case ks::Value::Type::UNSIGNED: to->setUint32(from.asUnsignedInt()); return true;
    case ks::Value::Type::FLOAT:
    case ks::Value::Type::DOUBLE: to->setDouble(from.asDouble()); return true;
    case ks::Value::Type::BOOLEAN: to->setBoolean(from.asBool()); return true;
    case ks::Value::Type::STRING: to->setString(from.asString()); return true;
    case ks::Value::Type::VECTOR: return native_to_sevalue(from.asValueVector(), to, ctx);
    case ks::Value::Type::MAP: return native_to_sevalue(from.asValueMap(), to, ctx);
    case ks::Value::Type::INT_KEY_MAP: return native_to_sevalue(from.asIntKeyMap(), to, ctx);
    default: break;
    }
    SE_REPORT_E("Could not the way to convert ks::Value::Type (%d) type!",
                static_cast<int>(from.getType()));
    return false;
}

bool native_to_sevalue(const ks::ValueVector& from, se::Value* to, se::Object* ctx) {
    // The array gets its full length at once, so every element keeps its index even when one
    // before it fails to convert.
    se::RootedObjectHandle array(se::Object::createArrayObject(from.size()));
    if (!array) return false;
    se::Value element;
    // The element is reset on each round; otherwise one that fails to convert would repeat the
    // value before it.
    for (size_t i = 0; i < from.size(); ++i) {
        // A single element that cannot convert stays undefined; the array still succeeds.
        element.setUndefined();
        native_to_sevalue(from[i], &element, ctx);
        array->setArrayElement(static_cast<uint32_t>(i), element);
    }
    to->setObject(array, true);
    return true;
}

bool native_to_sevalue(const ks::ValueMap& from, se::Value* to, se::Object* ctx) {
    se::RootedObjectHandle object = newPlainObject();
    if (!object) return false;
    se::Value property;
    for (const auto& [key, value] : from) {
        // Entries with an empty key are left out, so a map with the keys "" and "a" gives an
        // object with "a" alone.
        if (key.empty()) continue;
        // One failing entry makes the whole map fail and leaves undefined in the output, whereas
        // the list above and the map with integer keys below carry on.
        if (!native_to_sevalue(value, &property, ctx)) {
            to->setUndefined();
            return false;
        }
        object->setProperty(key, property);
    }
    to->setObject(object);
    return true;
}

bool native_to_sevalue(const ks::ValueMapIntKey& from, se::Value* to, se::Object* ctx) {
    se::RootedObjectHandle object = newPlainObject();
    if (!object) return false;
    se::Value property;
    for (const auto& [key, value] : from) {
        property.setUndefined();
        // An entry that cannot convert is dropped and the others are kept, so the object may have
        // fewer keys than the map.
        if (!native_to_sevalue(value, &property, ctx)) continue;
        // Keys become decimal text, 7 giving "7" and -1 giving "-1"; a script can still read the
        // first as object[7], since property keys are compared as strings.
        object->setProperty(std::to_string(key), property);
    }
    to->setObject(object);
    return true;
}

bool native_to_sevalue(const ks::Data& from, se::Value* to, se::Object* /*ctx*/) {
    se::RootedObjectHandle buffer(
        se::Object::createArrayBufferObject(from.getBytes(), from.getSize()));
    if (!buffer) return false;
    to->setObject(buffer);
    return true;
}

bool native_to_sevalue_as_bytes(const ks::Data& from, se::Value* to, se::Object* /*ctx*/) {
    // Empty data becomes null here, while the ArrayBuffer form above asks for a buffer of length
    // 0.
    if (from.isEmpty()) {
        to->setNull();
        return true;
    }
    se::RootedObjectHandle array(se::Object::createTypedArray(se::Object::TypedArrayType::UINT8,
                                                              from.getBytes(), from.getSize()));
    if (!array) return false;
    to->setObject(array, true);
    return true;
}

bool native_to_sevalue(const ks::ArrayBuffer& from, se::Value* to, se::Object* /*ctx*/) {
    // Returns the script buffer the native object already refers to, so no bytes are copied and
    // the script gets the same object back.
    if (from.getJSArrayBuffer() == nullptr) {
        to->setNull();
    } else {
        to->setObject(from.getJSArrayBuffer());
    }
    return true;
}

// The extra "type" entry is not among the properties that the Size conversion reads, so it has no
// effect on the way back. ks::Rect below carries one as well; gfx::Rect does not.
bool native_to_sevalue(const ks::Size& from, se::Value* to, se::Object* /*ctx*/) {
    return jsb_detail::toPlainObject({{"width", se::Value(from.width)},
                                      {"height", se::Value(from.height)},
                                      {"type", se::Value(uint32_t{6})}},
                                     to);
}

bool native_to_sevalue(const ks::Rect& from, se::Value* to, se::Object* /*ctx*/) {
    return jsb_detail::toPlainObject({{"x", se::Value(from.x)},
                                      {"y", se::Value(from.y)},
                                      {"width", se::Value(from.width)},
                                      {"height", se::Value(from.height)},
                                      {"type", se::Value(uint32_t{7})}},
                                     to);
}

bool native_to_sevalue(const ks::gfx::Rect& from, se::Value* to, se::Object* /*ctx*/) {
    return jsb_detail::toPlainObject({{"x", se::Value(from.x)},
                                      {"y", se::Value(from.y)},
                                      {"width", se::Value(from.width)},
                                      {"height", se::Value(from.height)}},
                                     to);
}

// The result is a plain object that wraps no native, so converting it back takes the property path
// of toRecord.
bool native_to_sevalue(const ks::Vec2& from, se::Value* to, se::Object* /*ctx*/) {
    return jsb_detail::toPlainObject({{"x", se::Value(from.x)}, {"y", se::Value(from.y)}}, to);
}
