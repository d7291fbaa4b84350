#pragma once

#include "kestrel/bindings/jswrapper/RefCounter.h"
#include "kestrel/bindings/jswrapper/Value.h"
#include "kestrel/bindings/jswrapper/v8/ObjectWrap.h"
#include "kestrel/bindings/jswrapper/v8/V8Forward.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <typeinfo>
#include <vector>

namespace se {

class Class;
class PrivateObjectBase;

// The engine-side handle of one script object. The script object is held weakly unless rooted;
// objects of a bound class are finalized once when the collector takes them. Script thread only.
class Object final : public RefCounter {
public:
    enum class TypedArrayType {
        NONE = 0,
        INT8 = 1,
        INT16 = 2,
        INT32 = 3,
        UINT8 = 4,
        UINT8_CLAMPED = 5,
        UINT16 = 6,
        UINT32 = 7,
        FLOAT32 = 8,
        FLOAT64 = 9,
    };

    using FinalizeCallback = void (*)(Object* object);
    using BufferContentsFreeFunc = void (*)(void* contents, size_t byteLength, void* userData);

    // Each factory returns a new object with one reference owned by the caller, or null.
    static Object* createObjectFromHandle(Class* cls, v8::Local<v8::Object> handle);
    // The same for a new instance of cls that its script constructor made, which the caller knows
    // has the one internal field of a wrapper.
    static Object* createInstanceFromHandle(Class* cls, v8::Local<v8::Object> handle);
    static Object* createPlainObject();
    // An instance of the class's template; the script constructor does not run.
    static Object* createObjectWithClass(Class* cls);
    // For a script Proxy: an object (no class) for its target.
    static Object* createProxyTarget(Object* proxy);
    static Object* createArrayObject(size_t length);
    static Object* createArrayBufferObject(const void* data, size_t byteLength);
    // The buffer uses the caller's memory; freeFunc(data, byteLength, userData) runs when the
    // script engine lets go of it.
    static Object* createExternalArrayBufferObject(void* data, size_t byteLength,
                                                   BufferContentsFreeFunc freeFunc,
                                                   void* freeUserData = nullptr);
    static Object* createTypedArray(TypedArrayType type, const void* data, size_t byteLength);
    static Object* createTypedArrayWithBuffer(TypedArrayType type, const Object* arrayBuffer,
                                              size_t byteOffset, size_t byteLength);
    static Object* createJSONObject(const std::string& jsonStr);
    static Object* createJSONObject(std::string&& jsonStr);

    // Blocks come from the block slabs (BlockSlabs.h), never the general heap: wrappers are made
    // by the thousand and a collection frees them in bursts. Only the nothrow form: a failure
    // is a null result.
    static void* operator new(std::size_t size, const std::nothrow_t& tag) noexcept;
    static void operator delete(void* block) noexcept;
    static void operator delete(void* block, const std::nothrow_t& tag) noexcept;

    static void setIsolate(v8::Isolate* isolate);
    static v8::Isolate* getIsolate();
    // Engine clean-up: finalizes every remaining wrapper that has a native object.
    static void visitRemainingObjects();
    // How many se::Object exist now; a leak check across engine restarts. The idle loans (below)
    // are kept for reuse and not counted.
    static uint32_t getLiveCount();

    // Plain objects (no class) made while a bound call runs are lent: when the call ends, each one
    // nothing holds any more is kept for the next call instead of freed, so a call that takes a
    // plain object argument or returns a fresh array allocates nothing. One that something still
    // holds is handed over and lives on as any other. The callback adapters bracket every body
    // with openLoans and closeLoans(the mark openLoans gave).
    static uint32_t openLoans() {
        ++sLoans.depth;
        return sLoans.top;
    }
    static void closeLoans(uint32_t mark) {
        --sLoans.depth;
        if (sLoans.top != mark) takeBackLoans(mark);
    }

    // Properties and functions.
    bool getProperty(const char* name, Value* data, bool cachePropertyName = false);
    bool getProperty(const std::string& name, Value* data, bool cachePropertyName = false) {
        return getProperty(name.c_str(), data, cachePropertyName);
    }
    bool setProperty(const char* name, const Value& data);
    bool setProperty(const std::string& name, const Value& data) {
        return setProperty(name.c_str(), data);
    }
    bool defineFunction(const char* funcName, V8FunctionCallback func);
    bool defineAccessorProperty(const char* name, V8FunctionCallback getter,
                                V8FunctionCallback setter);

    bool isFunction() const;
    bool isArray() const;
    bool isTypedArray() const;
    bool isArrayBuffer() const;
    bool isProxy() const;

    bool call(const ValueVector& args, Object* thisObject, Value* rval = nullptr);

    bool getArrayLength(uint32_t* length) const;
    bool getArrayElement(uint32_t index, Value* data) const;
    bool setArrayElement(uint32_t index, const Value& data);
    bool getAllKeys(std::vector<std::string>* allKeys) const;

    bool getArrayBufferData(uint8_t** ptr, size_t* length) const;
    // Cuts an ArrayBuffer off its memory: scripts then see length 0 and no bytes. For buffers over
    // native memory that is about to go away. False when this is no detachable ArrayBuffer.
    bool detachArrayBuffer();
    TypedArrayType getTypedArrayType() const;
    bool getTypedArrayData(uint8_t** ptr, size_t* length) const;

    std::string toString() const;
    // Ties other's lifetime to this object through the script function jsb.registerNativeRef.
    bool registerNativeRef(Object* other);

    // Life and native binding.
    void root();
    void unroot();
    bool isRooted() const { return _rootCount > 0; }
    uint32_t getRootCount() const { return _rootCount; }

    void setPrivateObject(PrivateObjectBase* privateObject);
    // Lets go of a native object freed by its other owner: the holder (which must no longer own
    // it) is deleted and members then find no native object. Touches no script handle, so it is
    // safe inside a finalizer; the caller has removed the native-object map entry.
    void dropPrivateObject();
    PrivateObjectBase* getPrivateObject() const { return _privateObject; }
    // The native object's address, unchecked; null without holder.
    void* getPrivateData() const { return _privateData; }
    // The native object as a T, or null (with a log line) when this object wraps something that
    // is neither a T nor an object of a class derived from T's class.
    template <typename T>
    T* getTypedPrivateData() const {
        return static_cast<T*>(getPrivateDataAs(typeid(T).name()));
    }
    // The same test without the log line: for callers that try several classes in turn.
    template <typename T>
    T* findTypedPrivateData() const {
        return static_cast<T*>(findPrivateDataAs(typeid(T).name()));
    }
    // Keeps other alive for as long as this object lives, through a reference scripts cannot
    // see or enumerate.
    bool attachHiddenReference(Object* other);
    void setFinalizeCallback(FinalizeCallback callback) { _finalizeCallback = callback; }
    void setUnmapAtFinalize(bool unmap) { _unmapAtFinalize = unmap; }

    Class* getClass() const { return _cls; }
    v8::Local<v8::Object> getHandle() const;
    ObjectWrap& getWrap() { return _wrap; }

private:
    friend class ObjectSweep;

    Object();
    ~Object() override;

    // The calls running now and the loans they made, read inline by every adapter.
    struct LoanState {
        uint32_t depth = 0;
        uint32_t top = 0; // loans outstanding, the last made on top
    };
    static LoanState sLoans;

    static Object* lend();
    static void takeBackLoans(uint32_t mark);
    static void onWeakFinalize(Object* object);
    void* getPrivateDataAs(const char* typeName) const;
    void* findPrivateDataAs(const char* typeName) const;
    void runFinalizer();
    // The list of class instances the clean-up sweep walks.
    void listInstance();
    void unlistInstance();

    Class* _cls{nullptr};
    ObjectWrap _wrap;
    uint32_t _rootCount{0};
    PrivateObjectBase* _privateObject{nullptr};
    void* _privateData{nullptr};
    FinalizeCallback _finalizeCallback{nullptr};
    bool _unmapAtFinalize{true};
    bool _listedInstance{false};
    Object* _prevInstance{nullptr};
    Object* _nextInstance{nullptr};
};

// Roots an object for a scope and takes over the caller's reference.
class RootedObjectHandle final {
public:
    RootedObjectHandle() = default;
    explicit RootedObjectHandle(Object* object) : _object(object) {
        if (_object) _object->root();
    }
    ~RootedObjectHandle() {
        if (_object) {
            _object->unroot();
            _object->decRef();
        }
    }
    RootedObjectHandle(const RootedObjectHandle&) = delete;
    RootedObjectHandle& operator=(const RootedObjectHandle&) = delete;

    Object* get() const { return _object; }
    Object* operator->() const { return _object; }
    explicit operator bool() const { return _object != nullptr; }

private:
    Object* _object{nullptr};
};

} // namespace se
