/*
 * Exposes the buffer allocator and the chunk pool to scripts as two classes on the global object
 * jsb. Registration creates each class, attaches its wrappers and finalizer, installs it and
 * stores it in gClasses, which the constructor wrappers read later. A script call enters through a
 * Wrap function that passes the matching body and its name to an engine helper. The body fetches
 * its native, checks the argument count where it takes arguments, and puts a result into s.rval();
 * false means failure.
 */
#include "kestrel/bindings/dop/jsb_dop.h"

#include "kestrel/bindings/dop/BufferAllocator.h"
#include "kestrel/bindings/dop/BufferPool.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/foundation/Log.h"

#include <memory>

namespace {

// The path the reports carry.
constexpr const char* SOURCE_FILE = "kestrel/bindings/dop/jsb_dop";

// Set again by each start's registration; constant-initialised.
struct DopClasses {
    // Both stay null until the class in question has been installed.
    se::Class* allocator = nullptr;
    se::Class* pool = nullptr;
};

constinit DopClasses gClasses;

// The cast gives %d the int it expects, since the count comes as a container size.
#define DOP_WRONG_ARGUMENTS(count) \
    SE_REPORT_ERROR(SOURCE_FILE, "wrong number of arguments: %d", static_cast<int>(count))

#define DOP_INVALID_NATIVE(function) JSB_REPORT_AT(SOURCE_FILE, function, "Invalid Native Object")

// The native of a receiver, only when it is of the wanted class (a method taken to an object of
// another class finds nothing).
template <typename T>
T* nativeOf(se::State& s) {
    // A missing receiver and one of another class both end as null, so the callers need a single
    // check.
    se::Object* self = s.thisObject();
    return self ? self->getTypedPrivateData<T>() : nullptr;
}

bool jsb_BufferAllocator_constructor(se::State& s) {
    const se::ValueVector& args = s.args();
    // Exactly one argument is required, although its value is not read.
    if (args.size() != 1) {
        DOP_WRONG_ARGUMENTS(args.size());
        return false;
    }
    // The pool type is not used by the allocator itself.
    auto allocator = std::make_shared<se::BufferAllocator>(0);
    // The holder shares ownership, so the native outlives the local pointer and goes when the
    // holder releases it.
    s.thisObject()->setPrivateObject(
        new se::SharedPtrPrivateObject<se::BufferAllocator>(allocator));
    return true;
}

bool jsb_BufferAllocator_finalize(se::State& /*s*/) {
    return true; // the holder lets the allocator go
}

bool jsb_BufferAllocator_alloc(se::State& s) {
    auto* allocator = nativeOf<se::BufferAllocator>(s);
    if (allocator == nullptr) {
        DOP_INVALID_NATIVE("jsb_BufferAllocator_alloc");
        return false;
    }
    const se::ValueVector& args = s.args();
    if (args.size() != 2) {
        DOP_WRONG_ARGUMENTS(args.size());
        return false;
    }
    // The script passes the index first, then the byte count.
    se::Object* buffer = allocator->alloc(args[0].toUint32(), args[1].toUint32());
    // The allocator has already logged the reason, so the failure is only passed on.
    if (buffer == nullptr) return false;
    s.rval().setObject(buffer);
    return true;
}

bool jsb_BufferAllocator_free(se::State& s) {
    auto* allocator = nativeOf<se::BufferAllocator>(s);
    if (allocator == nullptr) {
        DOP_INVALID_NATIVE("jsb_BufferAllocator_free");
        return false;
    }
    const se::ValueVector& args = s.args();
    if (args.size() != 1) {
        DOP_WRONG_ARGUMENTS(args.size());
        return false;
    }
    // An index without a buffer is no error: the call changes nothing and still succeeds.
    allocator->free(args[0].toUint32());
    return true;
}

bool jsb_BufferPool_constructor(se::State& s) {
    const se::ValueVector& args = s.args();
    if (args.size() != 3) {
        SE_REPORT_ERROR(SOURCE_FILE, "jsb_BufferPool_constructor: wrong number of arguments: %d",
                        static_cast<int>(args.size()));
        return false;
    }
    const uint32_t type = args[0].toUint32();
    const uint32_t entryBits = args[1].toUint32();
    const uint32_t bytesPerEntry = args[2].toUint32();
    // Tested here although the pool tests it again: the pool would be built anyway and fail only
    // at its first chunk, while this makes the construction itself fail. With 12 entry bits,
    // 64-byte entries give chunks of 262144 bytes and pass; 32 entry bits are refused for any
    // entry size.
    if (!se::BufferPool::isValidLayout(entryBits, bytesPerEntry)) {
        // A shift of 32 or more is undefined, and a chunk past 32 bits would wrap to a small one.
        SE_REPORT_ERROR(SOURCE_FILE,
                        "jsb_BufferPool_constructor: %u entry bits of %u bytes do not fit a chunk",
                        entryBits, bytesPerEntry);
        return false;
    }
    auto pool = std::make_shared<se::BufferPool>(type, entryBits, bytesPerEntry);
    s.thisObject()->setPrivateObject(new se::SharedPtrPrivateObject<se::BufferPool>(pool));
    return true;
}

bool jsb_BufferPool_finalize(se::State& /*s*/) {
    return true; // the holder lets the pool go
}

bool jsb_BufferPool_allocateNewChunk(se::State& s) {
    auto* pool = nativeOf<se::BufferPool>(s);
    if (pool == nullptr) {
        DOP_INVALID_NATIVE("jsb_BufferPool_allocateNewChunk");
        return false;
    }
    se::Object* chunk = pool->allocateNewChunk();
    // Null here comes from a failed buffer, already logged, since the constructor lets no invalid
    // layout through.
    if (chunk == nullptr) return false;
    s.rval().setObject(chunk);
    return true;
}

void jsb_BufferAllocator_finalizeWrap(se::Object* object) {
    se::callFinalizerBody(object, jsb_BufferAllocator_finalize, "jsb_BufferAllocator_finalize");
}
// Reads gClasses at the time of the call, so the class must be stored there before a script
// constructs an object.
void jsb_BufferAllocator_constructorWrap(const v8::FunctionCallbackInfo<v8::Value>& info) {
    se::callConstructorBody(info, jsb_BufferAllocator_constructor, jsb_BufferAllocator_finalizeWrap,
                            gClasses.allocator, "jsb_BufferAllocator_constructor");
}
void jsb_BufferAllocator_allocWrap(const v8::FunctionCallbackInfo<v8::Value>& info) {
    se::callFunctionBody(info, jsb_BufferAllocator_alloc, "jsb_BufferAllocator_alloc");
}
void jsb_BufferAllocator_freeWrap(const v8::FunctionCallbackInfo<v8::Value>& info) {
    se::callFunctionBody(info, jsb_BufferAllocator_free, "jsb_BufferAllocator_free");
}
void jsb_BufferPool_finalizeWrap(se::Object* object) {
    se::callFinalizerBody(object, jsb_BufferPool_finalize, "jsb_BufferPool_finalize");
}
void jsb_BufferPool_constructorWrap(const v8::FunctionCallbackInfo<v8::Value>& info) {
    se::callConstructorBody(info, jsb_BufferPool_constructor, jsb_BufferPool_finalizeWrap,
                            gClasses.pool, "jsb_BufferPool_constructor");
}
void jsb_BufferPool_allocateNewChunkWrap(const v8::FunctionCallbackInfo<v8::Value>& info) {
    se::callFunctionBody(info, jsb_BufferPool_allocateNewChunk, "jsb_BufferPool_allocateNewChunk");
}

// The functions and the finalizer are defined before install(). The type registry and gClasses
// receive the class only after install() has succeeded, so a failure leaves neither pointing to a
// class that was not installed.
bool js_register_se_BufferAllocator(se::Object* ns) {
    se::Class* cls = se::Class::create("NativeBufferAllocator", ns, nullptr,
                                       jsb_BufferAllocator_constructorWrap);
    if (cls == nullptr) return false;
    cls->defineFunction("alloc", jsb_BufferAllocator_allocWrap);
    cls->defineFunction("free", jsb_BufferAllocator_freeWrap);
    cls->defineFinalizeFunction(jsb_BufferAllocator_finalizeWrap);
    if (!cls->install()) return false;
    se::ClassTypeRegistry::add<se::BufferAllocator>(cls);
    gClasses.allocator = cls;
    return true;
}

bool js_register_se_BufferPool(se::Object* ns) {
    se::Class* cls =
        se::Class::create("NativeBufferPool", ns, nullptr, jsb_BufferPool_constructorWrap);
    if (cls == nullptr) return false;
    cls->defineFunction("allocateNewChunk", jsb_BufferPool_allocateNewChunkWrap);
    cls->defineFinalizeFunction(jsb_BufferPool_finalizeWrap);
    if (!cls->install()) return false;
    se::ClassTypeRegistry::add<se::BufferPool>(cls);
    gClasses.pool = cls;
    return true;
}

} // namespace

bool jsb_register_dop(se::Object* global) {
    se::Value jsbValue;
    // An existing jsb object is reused, so what is already on it stays. A missing jsb, or one that
    // is not an object, is replaced by a plain object.
    if (!global->getProperty("jsb", &jsbValue) || !jsbValue.isObject()) {
        se::RootedObjectHandle created(se::Object::createPlainObject());
        if (created) {
            // The handle ends with this block, so the new object has to be stored on the global
            // object here.
            global->setProperty("jsb", se::Value(created.get()));
            jsbValue.setObject(created.get());
        }
    }
    if (se::Object* ns = jsbValue.toObject()) {
        // The results are not looked at: when one class fails, the other is still registered.
        js_register_se_BufferAllocator(ns);
        js_register_se_BufferPool(ns);
    }
    // An exception left pending by the steps above must not carry over into the rest of the start.
    if (se::ScriptEngine* engine = se::ScriptEngine::getInstance()) engine->clearException();
    return true;
}
