/*
 * These bindings connect middleware textures, shared buffers and the middleware manager to the
 * script. Callbacks are held by a shared HeldFunction inside the native callback, and callHeld
 * looks up the script object to use as this at the moment of the call. Typed arrays made by the
 * natives are handed out as they are, with null for none. Before the manager is destroyed, the
 * script objects that view it and its parts are detached, so none keeps a pointer to freed memory.
 */
#include "kestrel/bindings/auto/jsb_editor_support_ext.h"

#include "kestrel/assets/TextureBase.h"
#include "kestrel/bindings/auto/jsb_held_function.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/editor-support/MiddlewareManager.h"
#include "kestrel/editor-support/SharedBufferManager.h"
#include "kestrel/editor-support/Texture2D.h"

#include <limits>
#include <memory>
#include <utility>

namespace {
constexpr const char* SOURCE_FILE = "kestrel/bindings/auto/jsb_editor_support_ext.cpp";

using bindings_ext::HeldFunction;

// The script object that wraps a native now (callbacks run long after they were set, and the
// wrapper they were set through may be gone): null when none does.
se::Object* wrapperOf(void* native) {
    se::NativeObjectMap::Map* map = se::NativeObjectMap::instance();
    if (map == nullptr) return nullptr;
    // When several script objects wrap the native, find gives just one of them, which is enough to
    // serve as this. The pointer is only a lookup key and is not dereferenced.
    const auto found = map->find(native);
    return found == map->end() ? nullptr : found->second;
}

// Runs a held function with the native's current wrapper as this, or with none when no wrapper
// exists.
void callHeld(const HeldFunction& held, void* self, se::ValueVector& args) {
    if (!held.function.isObject()) return;
    se::HandleScopeGuard scope;
    if (!held.function.toObject()->call(args, wrapperOf(self))) {
        // No script caller is waiting for this call, so an exception left pending would surface in
        // some later, unrelated script call. It is cleared here and the native caller carries on.
        if (se::ScriptEngine* engine = se::ScriptEngine::getInstance()) engine->clearException();
    }
}

// Hands out the native's own array object, not a copy, so script writes land in the memory behind
// that array. Having no array is a valid null result, hence the constant true.
bool typedArrayResult(se::Object* array, se::State& s) {
    if (array == nullptr) {
        s.rval().setNull();
    } else {
        s.rval().setObject(array);
    }
    return true;
}

// A native's wrappers that hold it without owning it lose it.
void detachWrappers(const void* native) {
    // Null is accepted, so callers can pass on a getter's result without testing it.
    if (native != nullptr) kit::detachViewsIn(native, 1);
}

} // namespace

namespace middleware_ext {

// Narrows a 64-bit position to the int32 range by clamping. For example, 3000000000 becomes
// 2147483647, where a bare cast would wrap to -1294967296; positions up to 2147483647 pass
// unchanged.
int32_t bufferPosition(uint64_t position) {
    constexpr auto LAST = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    return static_cast<int32_t>(position > LAST ? LAST : position);
}

// script: middleware.Texture2D.setTexParamCallback(callback: function or null) -- called with
// (index, minFilter, magFilter, wrapS, wrapT)
bool js_ks_middleware_Texture2D_setTexParamCallback(se::State& s) {
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::middleware::Texture2D>(s);
    // With no native behind the script object the call does nothing and still succeeds; the other
    // members here follow the same rule.
    if (self == nullptr) return true;
    std::shared_ptr<HeldFunction> held;
    if (!bindings_ext::holdFunction(s.args()[0], &held)) {
        return kit::reportConversion(SOURCE_FILE, __LINE__,
                                     "js_ks_middleware_Texture2D_setTexParamCallback");
    }
    ks::middleware::Texture2D::TexParamCallback callback;
    if (held != nullptr) {
        // The lambda shares ownership of the function but keeps only the plain address of the
        // texture, which callHeld uses to find the wrapper. Holding the wrapper itself would tie
        // its lifetime to the callback.
        callback = [held, self](int32_t index, uint32_t minFilter, uint32_t magFilter,
                                uint32_t wrapS, uint32_t wrapT) {
            se::ValueVector args{se::Value(index), se::Value(minFilter), se::Value(magFilter),
                                 se::Value(wrapS), se::Value(wrapT)};
            callHeld(*held, self, args);
        };
    }
    // Null from the script arrives here as an empty callback, which replaces the one set before.
    self->setTexParamCallback(std::move(callback));
    return true;
}

// script: middleware.Texture2D.setRealTexture(texture: jsb.TextureBase)
bool js_ks_middleware_Texture2D_setRealTexture(se::State& s) {
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::middleware::Texture2D>(s);
    if (self == nullptr) return true;
    // The skeleton renderer draws with this texture: a number or a foreign object is never
    // taken for one.
    se::Object* object = s.args()[0].toObject();
    // The lookup is by type, so an object wrapping some other native gives null here and is
    // refused below. A refused value never reaches setRealTexture, and the texture set earlier
    // stays.
    auto* texture = object ? object->findTypedPrivateData<ks::TextureBase>() : nullptr;
    if (texture == nullptr) {
        SE_REPORT_E("[warn] failed to convert to void *\n");
        return kit::reportConversion(SOURCE_FILE, __LINE__,
                                     "js_ks_middleware_Texture2D_setRealTexture");
    }
    self->setRealTexture(texture);
    return true;
}

// script: middleware.Texture2D.getRealTexture() -> jsb.TextureBase or undefined
bool js_ks_middleware_Texture2D_getRealTexture(se::State& s) {
    if (!kit::checkArgumentCount(s, 0, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::middleware::Texture2D>(s);
    if (self == nullptr) return true;
    ks::TextureBase* texture = self->getRealTexture();
    // No texture reads as undefined, unlike the typed-array getters here, which give null.
    if (texture == nullptr) {
        s.rval().setUndefined();
        return true;
    }
    return kit::toScript(texture, &s.rval()) ||
           kit::reportConversion(SOURCE_FILE, __LINE__,
                                 "js_ks_middleware_Texture2D_getRealTexture");
}

// Builds a manager from a numeric kind. The number is checked against the enum's ends before the
// cast, so one outside INT8 to FLOAT64 is reported and constructs nothing. A kind added to the
// enum must lie between those two to be accepted from script.
bool js_new_ks_middleware_SharedBufferManager__SWIG_0(se::State& s) {
    constexpr const char* NAME = "js_new_ks_middleware_SharedBufferManager";
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    int32_t kind = 0;
    if (!kit::convert(s.args()[0], &kind, s, SOURCE_FILE, __LINE__, NAME)) return false;
    using Kind = ks::middleware::SharedBufferManager::Kind;
    if (kind < static_cast<int32_t>(Kind::INT8) || kind > static_cast<int32_t>(Kind::FLOAT64)) {
        return kit::reportIllegalConstruction(SOURCE_FILE, __LINE__, "SharedBufferManager");
    }
    kit::construct<ks::middleware::SharedBufferManager>(s, static_cast<Kind>(kind));
    return true;
}

// script: middleware.SharedBufferManager.setResizeCallback(callback: function or null)
bool js_ks_middleware_SharedBufferManager_setResizeCallback(se::State& s) {
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::middleware::SharedBufferManager>(s);
    if (self == nullptr) return true;
    std::shared_ptr<HeldFunction> held;
    if (!bindings_ext::holdFunction(s.args()[0], &held)) {
        return kit::reportConversion(SOURCE_FILE, __LINE__,
                                     "js_ks_middleware_SharedBufferManager_setResizeCallback");
    }
    std::function<void()> callback;
    if (held != nullptr) {
        // The callback carries no arguments: the script learns only that a resize happened, and
        // can fetch the current array again through getSharedBuffer.
        callback = [held, self]() {
            se::ValueVector args;
            callHeld(*held, self, args);
        };
    }
    self->setResizeCallback(std::move(callback));
    return true;
}

// script: middleware.SharedBufferManager.getSharedBuffer() -> typed array or null
bool js_ks_middleware_SharedBufferManager_getSharedBuffer(se::State& s) {
    if (!kit::checkArgumentCount(s, 0, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::middleware::SharedBufferManager>(s);
    // A missing native short-circuits to success and leaves the result value untouched; otherwise
    // the array or null is returned.
    return self == nullptr || typedArrayResult(self->getSharedBuffer(), s);
}

// getVBTypedArray / getIBTypedArray(format, position): the manager's typed array of one buffer.
template <typename Getter>
bool bufferTypedArray(se::State& s, const char* name, Getter get) {
    // Shared body of the two getters below, which differ only in the manager method that get
    // calls. Both arguments are converted before get runs, so a bad one never reaches the manager;
    // name makes the error report show the member the script called.
    if (!kit::checkArgumentCount(s, 2, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::middleware::MiddlewareManager>(s);
    if (self == nullptr) return true;
    int32_t format = 0;
    int32_t position = 0;
    if (!kit::convert(s.args()[0], &format, s, SOURCE_FILE, __LINE__, name)) return false;
    if (!kit::convert(s.args()[1], &position, s, SOURCE_FILE, __LINE__, name)) return false;
    return typedArrayResult(get(self, format, position), s);
}

// script: middleware.MiddlewareManager.getVBTypedArray(format: int32, position: int32) -> typed
// array or null
bool js_ks_middleware_MiddlewareManager_getVBTypedArray(se::State& s) {
    return bufferTypedArray(
        s, "js_ks_middleware_MiddlewareManager_getVBTypedArray",
        [](ks::middleware::MiddlewareManager* self, int32_t format, int32_t position) {
            return self->getVBTypedArray(format, position);
        });
}

// script: middleware.MiddlewareManager.getIBTypedArray(format: int32, position: int32) -> typed
// array or null
bool js_ks_middleware_MiddlewareManager_getIBTypedArray(se::State& s) {
    return bufferTypedArray(
        s, "js_ks_middleware_MiddlewareManager_getIBTypedArray",
        [](ks::middleware::MiddlewareManager* self, int32_t format, int32_t position) {
            return self->getIBTypedArray(format, position);
        });
}

// script: middleware.MiddlewareManager.destroyInstance()
bool js_ks_middleware_MiddlewareManager_destroyInstance_static(se::State& s) {
    if (!kit::checkArgumentCount(s, 0, SOURCE_FILE, __LINE__)) return false;
    using ks::middleware::MiddlewareManager;
    // Asks only for an existing instance, so destroying a manager that was never created does not
    // build one just to detach its views.
    if (MiddlewareManager* manager = MiddlewareManager::getInstanceIfExists()) {
        // Its UI mesh buffers go with it, whatever script objects a script took of them.
        for (ks::UIMeshBuffer* buffer : manager->allUIMeshBuffers()) detachWrappers(buffer);
        // The two info managers and the manager itself are looked up through the live instance, so
        // all detaching has to be finished before destroyInstance below.
        detachWrappers(manager->getRenderInfoMgr());
        detachWrappers(manager->getAttachInfoMgr());
        detachWrappers(manager);
    }
    MiddlewareManager::destroyInstance();
    return true;
}

} // namespace middleware_ext
