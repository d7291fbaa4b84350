#pragma once

// Script conversions of the render graph's records (the light binding of a scene, the resolve,
// copy, upload and move pairs, lists of uniform blocks) and the holder kind of every render type
// scripts can hold. Built with the bindings, above the render core. Main thread only.

#include "kestrel/bindings/manual/jsb_conversions.h"
#include "kestrel/renderer/gfx-base/GFXDef-common.h"
#include "kestrel/renderer/pipeline/custom/RenderGraphTypes.h"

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

namespace ks::render {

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
