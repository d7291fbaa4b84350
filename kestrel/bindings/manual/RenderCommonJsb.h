#pragma once

// Script conversions of the render graph's records (the light binding of a scene, the resolve,
// copy, upload and move pairs, lists of uniform blocks) and the holder kind of every render type
// scripts can hold. Built with the bindings, above the render core. Main thread only.

#include "kestrel/bindings/manual/jsb_conversions.h"
#include "kestrel/gfx/base/GFXDef-common.h"
#include "kestrel/renderer/render-graph/graph/RenderGraphTypes.h"

#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

namespace ks::render {
class BasicMultisampleRenderPassBuilder;
class BasicPipeline;
class BasicRenderPassBuilder;
class ComputePassBuilder;
class ComputeQueueBuilder;
class ComputeSubpassBuilder;
class Factory;
class MultisampleRenderPassBuilder;
class MultisampleRenderSubpassBuilder;
class Pipeline;
class PipelineRuntime;
class RenderPassBuilder;
class RenderQueueBuilder;
class RenderNode;
class RenderSubpassBuilder;
class RenderingModule;
class SceneBuilder;
struct PipelineCapabilities;
} // namespace ks::render

namespace ks::scene {
class DirectionalLight;
class Light;
class PointLight;
class RangedDirectionalLight;
class ReflectionProbe;
class SphereLight;
class SpotLight;
} // namespace ks::scene

// Records from plain script objects: each property of the record that is neither undefined nor
// null is converted into its field, the others leave theirs. A value that is not an object fails
// with a report and leaves the record. "light" and "probe" take only a wrapped light or
// reflection probe; anything else fails (false) and leaves the field, the rest still converts.
bool sevalue_to_native(const se::Value& from, ks::render::LightInfo* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, ks::render::ResolvePair* to,
                       se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, ks::render::CopyPair* to, se::Object* ctx = nullptr);
// The result is that of "source" (bytes); the other fields convert whatever it is.
bool sevalue_to_native(const se::Value& from, ks::render::UploadPair* to,
                       se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, ks::render::MovePair* to, se::Object* ctx = nullptr);

// One uniform block: a wrapped block is copied; a plain object gives "set", "binding", "name",
// "members" ({name, type, count} each), "count" and "flattened" where present. False for a value
// that is not an object, a wrapped native of another type, or a property that does not convert.
bool sevalue_to_native(const se::Value& from, ks::gfx::UniformBlock* to, se::Object* ctx = nullptr);
// Absent empties the list; a value that is not an array warns and fails; an element that fails
// is reported and the rest still convert.
bool sevalue_to_native(const se::Value& from, std::vector<ks::gfx::UniformBlock>* to,
                       se::Object* ctx = nullptr);
// A new array of new script objects, each owning a heap copy of its block (deleted when the
// object is collected). False, with Null, when no script class is registered for the block.
bool native_to_sevalue(const std::vector<ks::gfx::UniformBlock>& from, se::Value* to,
                       se::Object* ctx = nullptr);

// Render-graph objects handed to scripts, each as the richest interface it implements (a
// pipeline that is a Pipeline comes as one, whatever pointer it was handed through), so that a
// concrete class reaches scripts as one class on every path; the holder is a raw reference that
// deletes nothing and points at that interface's own address. Null gives Null. `cached` is set
// when an existing script object is returned.
bool native_to_sevalue(ks::render::PipelineRuntime* from, se::Value* to, bool* cached = nullptr);
bool native_to_sevalue(ks::render::BasicPipeline* from, se::Value* to, bool* cached = nullptr);
bool native_to_sevalue(ks::render::Pipeline* from, se::Value* to, bool* cached = nullptr);
bool native_to_sevalue(ks::render::RenderingModule* from, se::Value* to, bool* cached = nullptr);
bool native_to_sevalue(ks::render::SceneBuilder* from, se::Value* to, bool* cached = nullptr);
bool native_to_sevalue(ks::render::RenderQueueBuilder* from, se::Value* to, bool* cached = nullptr);
bool native_to_sevalue(ks::render::BasicRenderPassBuilder* from, se::Value* to,
                       bool* cached = nullptr);
bool native_to_sevalue(ks::render::BasicMultisampleRenderPassBuilder* from, se::Value* to,
                       bool* cached = nullptr);
bool native_to_sevalue(ks::render::RenderPassBuilder* from, se::Value* to, bool* cached = nullptr);
bool native_to_sevalue(ks::render::MultisampleRenderPassBuilder* from, se::Value* to,
                       bool* cached = nullptr);
bool native_to_sevalue(ks::render::RenderSubpassBuilder* from, se::Value* to,
                       bool* cached = nullptr);
bool native_to_sevalue(ks::render::MultisampleRenderSubpassBuilder* from, se::Value* to,
                       bool* cached = nullptr);
bool native_to_sevalue(ks::render::ComputeSubpassBuilder* from, se::Value* to,
                       bool* cached = nullptr);
bool native_to_sevalue(ks::render::ComputeQueueBuilder* from, se::Value* to,
                       bool* cached = nullptr);
bool native_to_sevalue(ks::render::ComputePassBuilder* from, se::Value* to, bool* cached = nullptr);

namespace ks::render {

// Pass-description lists from script arrays: absent empties the list; a value that is no array
// warns ("[warn] failed to convert to ksstd::vector\n") and fails with the list unchanged; the
// list takes the array's length (new entries with the record's defaults: a new ResolvePair
// resolves with modes 1), and an element that does not convert is reported with its index and
// keeps what it got. In this namespace so that generated code finds them.
bool sevalue_to_native(const se::Value& from, std::vector<ResolvePair>* to,
                       se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, std::vector<CopyPair>* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, std::vector<UploadPair>* to,
                       se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, std::vector<MovePair>* to, se::Object* ctx = nullptr);

// The pass lists the pipeline takes, moved out of a converted list.
template <typename T>
ksstd::pmr::vector<T> toPmrList(std::vector<T>& list) {
    ksstd::pmr::vector<T> result;
    result.reserve(list.size());
    for (T& entry : list) result.push_back(std::move(entry));
    list.clear();
    return result;
}

// How a script object holds a native object of a render type.
enum class ScriptHolderKind : uint8_t {
    NONE,          // scripts never get one this way
    RAW_REF,       // se::RawRefPrivateObject
    SHARED_PTR,    // se::SharedPtrPrivateObject
    INTRUSIVE_PTR, // se::KSIntrusivePtrPrivateObject
};

// For each render type scripts can hold: the holder of an object native code hands to scripts,
// whether that object then belongs to the script object (its holder may delete it), and the
// holder of one a script constructs. The render graph's script module reads it from here.
template <typename T>
struct ScriptHolder {
    static constexpr ScriptHolderKind HANDED_OUT = ScriptHolderKind::NONE;
    static constexpr bool SCRIPT_OWNS_HANDED_OUT = false;
    static constexpr ScriptHolderKind CONSTRUCTED = ScriptHolderKind::NONE;
};

#define KS_SCRIPT_HOLDER(Type, handedOut, scriptOwns, constructed)                     \
    template <>                                                                        \
    struct ScriptHolder<Type> {                                                        \
        static constexpr ScriptHolderKind HANDED_OUT = ScriptHolderKind::handedOut;    \
        static constexpr bool SCRIPT_OWNS_HANDED_OUT = scriptOwns;                     \
        static constexpr ScriptHolderKind CONSTRUCTED = ScriptHolderKind::constructed; \
    };

// Builders a native operation makes: the script object owns them from the hand-over on.
KS_SCRIPT_HOLDER(SceneBuilder, RAW_REF, true, NONE)
KS_SCRIPT_HOLDER(RenderQueueBuilder, RAW_REF, true, NONE)
KS_SCRIPT_HOLDER(ComputeQueueBuilder, RAW_REF, true, NONE)
KS_SCRIPT_HOLDER(BasicRenderPassBuilder, RAW_REF, true, NONE)
KS_SCRIPT_HOLDER(RenderPassBuilder, RAW_REF, true, NONE)
KS_SCRIPT_HOLDER(BasicMultisampleRenderPassBuilder, RAW_REF, true, NONE)
KS_SCRIPT_HOLDER(MultisampleRenderPassBuilder, RAW_REF, true, NONE)
KS_SCRIPT_HOLDER(RenderSubpassBuilder, RAW_REF, true, NONE)
KS_SCRIPT_HOLDER(MultisampleRenderSubpassBuilder, RAW_REF, true, NONE)
KS_SCRIPT_HOLDER(ComputeSubpassBuilder, RAW_REF, true, NONE)
KS_SCRIPT_HOLDER(ComputePassBuilder, RAW_REF, true, NONE)
// The factory owns the pipeline and the rendering module: never the script.
KS_SCRIPT_HOLDER(Pipeline, RAW_REF, false, NONE)
KS_SCRIPT_HOLDER(BasicPipeline, RAW_REF, false, NONE)
KS_SCRIPT_HOLDER(PipelineRuntime, RAW_REF, false, NONE)
KS_SCRIPT_HOLDER(RenderingModule, RAW_REF, false, NONE)
KS_SCRIPT_HOLDER(PipelineCapabilities, RAW_REF, false, SHARED_PTR)
KS_SCRIPT_HOLDER(Factory, NONE, false, SHARED_PTR)
// A block list handed to scripts is copied block by block; each copy is the script object's.
KS_SCRIPT_HOLDER(gfx::UniformBlock, RAW_REF, true, SHARED_PTR)
KS_SCRIPT_HOLDER(scene::Light, INTRUSIVE_PTR, false, INTRUSIVE_PTR)
KS_SCRIPT_HOLDER(scene::DirectionalLight, INTRUSIVE_PTR, false, INTRUSIVE_PTR)
KS_SCRIPT_HOLDER(scene::SpotLight, INTRUSIVE_PTR, false, INTRUSIVE_PTR)
KS_SCRIPT_HOLDER(scene::SphereLight, INTRUSIVE_PTR, false, INTRUSIVE_PTR)
KS_SCRIPT_HOLDER(scene::PointLight, INTRUSIVE_PTR, false, INTRUSIVE_PTR)
KS_SCRIPT_HOLDER(scene::RangedDirectionalLight, INTRUSIVE_PTR, false, INTRUSIVE_PTR)
KS_SCRIPT_HOLDER(scene::ReflectionProbe, NONE, false, SHARED_PTR)

#undef KS_SCRIPT_HOLDER

// A native object handed to scripts by raw reference (the landed pointer conversion: an object
// already mapped with the class is returned flagged cached, else a new one with a raw-reference
// holder that may not delete), then, for a type the script owns, the allow-deletion hand-over.
// Null gives Null and makes nothing.
template <typename T>
bool handToScript(T* native, se::Value* to, bool* isReturnCachedValue = nullptr) {
    using Native = std::remove_cv_t<T>;
    static_assert(ScriptHolder<Native>::HANDED_OUT == ScriptHolderKind::RAW_REF,
                  "handed out by raw reference only");
    if (!::native_to_sevalue(native, to, isReturnCachedValue)) return false;
    if constexpr (ScriptHolder<Native>::SCRIPT_OWNS_HANDED_OUT) {
        if (se::Object* object = to->toObject()) {
            if (se::PrivateObjectBase* holder = object->getPrivateObject()) holder->allowDelete();
        }
    }
    return true;
}

// A builder or pipeline an operation returns, as a result type of generated members: handed to
// scripts by its richest interface, then owned by the script object when ScriptHolder<T> says
// so (each adder's new builder is deleted once, when its script object is collected).
template <typename T>
struct Handed {
    Handed(T* value) : native(value) {} // NOLINT: made implicitly from the operation's result
    T* native{nullptr};
};

// Builders of the native pipeline that scripts hold are kept for its next setups (defined
// with the render module's bindings). The builder to hand out for an adder's new one: a kept
// one re-aimed at the new vertex (the new one is then deleted), else the new one.
RenderNode* reuseScriptBuilder(RenderNode* fresh);
// A builder that just got its script object: the native pipeline that made it keeps it, and
// its own script object keeps that object alive, so the next setup can hand both out again.
void keepScriptBuilder(RenderNode* builder, se::Object* object);

template <typename T>
bool native_to_sevalue(const Handed<T>& from, se::Value* to, se::Object* /*ctx*/ = nullptr) {
    static_assert(ScriptHolder<T>::HANDED_OUT == ScriptHolderKind::RAW_REF,
                  "handed out by raw reference only");
    T* native = from.native;
    if constexpr (ScriptHolder<T>::SCRIPT_OWNS_HANDED_OUT) {
        // Same kind as the new one: the cast only restores the interface.
        if (native != nullptr) native = static_cast<T*>(reuseScriptBuilder(native));
    }
    bool cached = false;
    if (!::native_to_sevalue(native, to, &cached)) return false;
    if constexpr (ScriptHolder<T>::SCRIPT_OWNS_HANDED_OUT) {
        se::Object* object = to->toObject();
        // A cached object is one the script already holds: it is not handed over twice.
        if (object != nullptr && !cached) {
            if (se::PrivateObjectBase* holder = object->getPrivateObject()) holder->allowDelete();
            keepScriptBuilder(native, object);
        }
    }
    return true;
}

// The holder for an object a script constructs, by the type's kind.
template <typename T>
se::PrivateObjectBase* makeConstructedHolder(std::shared_ptr<T> native) {
    static_assert(ScriptHolder<T>::CONSTRUCTED == ScriptHolderKind::SHARED_PTR);
    return new se::SharedPtrPrivateObject<T>(std::move(native));
}

template <typename T>
se::PrivateObjectBase* makeConstructedHolder(T* native) {
    static_assert(ScriptHolder<T>::CONSTRUCTED == ScriptHolderKind::INTRUSIVE_PTR);
    return new se::KSIntrusivePtrPrivateObject<T>(native);
}

} // namespace ks::render
