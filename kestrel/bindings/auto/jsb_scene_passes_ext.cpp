/*
 * Carries pass lists, shaders, uniforms, macro overrides and block data between scripts and the
 * native sub-models, passes and block records. Setters and calls convert their arguments into
 * locals first and touch the receiver only when that succeeded, so a reported failure leaves it
 * unchanged. Pass lists go through toPassList for both assignment and initialization, and come
 * back as a new array of wrappers. Two members share memory instead of copying it: the dynamics
 * object holds views on records inside the pass, and a block's data pointer refers to the script's
 * own buffer, which the record's script object must keep alive.
 */
#include "kestrel/bindings/auto/jsb_scene_passes_ext.h"

#include "kestrel/assets/RenderingSubMesh.h"
#include "kestrel/bindings/auto/jsb_scene_ext.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/jsb_conversions.h"
#include "kestrel/bindings/manual/jsb_conversions_records.h"
#include "kestrel/bindings/manual/jsb_scene_model_manual.h"
#include "kestrel/gfx/base/GFXShader.h"
#include "kestrel/scene/BlockRef.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/SubModel.h"

#include <optional>
#include <string>
#include <type_traits>
#include <variant>

namespace {
constexpr const char* SOURCE_FILE = "kestrel/bindings/auto/jsb_scene_passes_ext.cpp";
} // namespace

namespace scene_passes_ext {

// Null and an empty array are different results: undefined or null leaves the pointer null, while
// [] gives a list of length 0. The target is reset first, so after a failure the caller holds null
// and never an earlier list.
bool toPassList(const se::Value& from, std::shared_ptr<PassList>* to) {
    to->reset();
    if (from.isNullOrUndefined()) return true;
    std::vector<ks::scene::Pass*> passes;
    if (!sevalue_to_native(from, &passes, nullptr)) return false;
    auto list = std::make_shared<PassList>();
    list->reserve(passes.size());
    // The converter yields plain pointers; building the counted references here makes the list
    // hold the passes by itself, whatever the script does with its wrappers later.
    for (ks::scene::Pass* pass : passes) list->emplace_back(pass);
    *to = std::move(list);
    return true;
}

bool js_ks_scene_SubModel_passes_get(se::State& s) {
    auto* self = kit::self<ks::scene::SubModel>(s);
    if (self == nullptr) return true;
    const auto& passes = self->getPasses();
    // Must be tested before the list is dereferenced below. A missing list reads as null and an
    // empty one as an empty array, the same distinction toPassList makes.
    if (!passes) {
        s.rval().setNull();
        return true;
    }
    if (!native_to_sevalue(scene_ext::counted(*passes), &s.rval())) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_scene_SubModel_passes_get");
    }
    return true;
}

bool js_ks_scene_SubModel_passes_set(se::State& s) {
    auto* self = kit::self<ks::scene::SubModel>(s);
    if (self == nullptr || s.args().empty()) return true;
    std::shared_ptr<PassList> list;
    if (!toPassList(s.args()[0], &list)) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_scene_SubModel_passes_set");
    }
    // Assigning undefined or null is valid and arrives here as a null pointer.
    self->setPasses(list);
    return true;
}

// script: jsb.SubModel.setInstancedAttribute(name: string, value: typed array)
bool js_ks_scene_SubModel_setInstancedAttribute(se::State& s) {
    if (!kit::checkArgumentCount(s, 2, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::scene::SubModel>(s);
    if (self == nullptr) return true;
    std::string name;
    ks::TypedArray value;
    // The name is converted first, and a second argument that is no object is refused before the
    // typed array converter runs.
    if (!sevalue_to_native(s.args()[0], &name, s.thisObject()) || !s.args()[1].isObject() ||
        !sevalue_to_native(s.args()[1], &value, s.thisObject())) {
        return kit::reportConversion(SOURCE_FILE, __LINE__,
                                     "js_ks_scene_SubModel_setInstancedAttribute");
    }
    // A default-constructed variant holds its first alternative, index 0. If the conversion
    // succeeded but left the value there, there is no array to set, and the call ends successfully
    // without changing the sub-model.
    if (value.index() != 0) self->setInstancedAttribute(name, value);
    return true;
}

// script: jsb.SubModel.initialize(subMesh: jsb.RenderingSubMesh or null, passes: array of jsb.Pass,
// patches: array of jsb.IMacroPatch or null)
bool js_ks_scene_SubModel_initialize(se::State& s) {
    if (!kit::checkArgumentCount(s, 3, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::scene::SubModel>(s);
    if (self == nullptr) return true;
    const auto& args = s.args();
    kit::PointerTo<ks::RenderingSubMesh> subMesh;
    std::shared_ptr<PassList> passes;
    std::vector<ks::scene::IMacroPatch> patches;
    bool ok = sevalue_to_native(args[0], &subMesh, s.thisObject());
    // Using &= rather than && means that a bad sub-mesh does not stop the passes and patches from
    // being converted; the single report follows once all of them have been tried.
    ok &= toPassList(args[1], &passes);
    // Absent patches are no error and leave the vector empty.
    if (!args[2].isNullOrUndefined()) ok &= sevalue_to_native(args[2], &patches, s.thisObject());
    if (!ok) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_scene_SubModel_initialize");
    }
    self->initialize(subMesh.value, passes, patches);
    return true;
}

bool js_ks_scene_SubModel_shaders_set(se::State& s) {
    auto* self = kit::self<ks::scene::SubModel>(s);
    if (self == nullptr || s.args().empty()) return true;
    std::vector<ks::IntrusivePtr<ks::gfx::Shader>> shaders;
    const se::Value& value = s.args()[0];
    // Undefined or null skips the conversion and hands over an empty list, so both mean "no
    // shaders", just as [] does.
    if (!value.isNullOrUndefined()) {
        std::vector<ks::gfx::Shader*> read;
        if (!sevalue_to_native(value, &read, s.thisObject())) {
            return kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_scene_SubModel_shaders_set");
        }
        // Each plain pointer becomes a counted reference here, so the shaders are held before the
        // sub-model is called.
        shaders.assign(read.begin(), read.end());
    }
    self->setShaders(shaders);
    return true;
}

bool js_ks_scene_Pass_dynamics_get(se::State& s) {
    auto* self = kit::self<ks::scene::Pass>(s);
    if (self == nullptr) return true;
    // A new object on every read, rooted while it is filled. Adding or deleting a key on it does
    // not change the pass; only the values are tied to it.
    se::RootedObjectHandle object(se::Object::createPlainObject());
    if (!object) return false;
    se::Value entry;
    // The map's nodes stay put while the pass lives; the views keep the pass alive.
    for (const auto& [state, value] : self->getDynamics()) {
        // The loop must bind by reference, because the view keeps this address: a copy of the
        // record would be gone after the iteration. The cast is there because the map is reached
        // as const while the view is made from a plain pointer.
        auto* record = const_cast<ks::scene::PassDynamicsValue*>(&value);
        if (!kit::viewToScript(record, s, &entry)) {
            return kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_scene_Pass_dynamics_get");
        }
        // The key is the state number in decimal, so state 3 is found under "3".
        object->setProperty(std::to_string(state), entry);
    }
    s.rval().setObject(object.get());
    return true;
}

// script: jsb.Pass.setUniform(handle: uint32, value: number or jsb.Vec2 or jsb.Vec3 or jsb.Vec4 or
// jsb.Color or jsb.Mat3 or jsb.Mat4 or jsb.Quat)
bool js_ks_scene_Pass_setUniform(se::State& s) {
    if (!kit::checkArgumentCount(s, 2, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::scene::Pass>(s);
    if (self == nullptr) return true;
    uint32_t handle = 0;
    ks::MaterialProperty value;
    // The handle is converted first and a failure there skips the value, so setUniform only ever
    // gets a complete pair.
    if (!sevalue_to_native(s.args()[0], &handle, s.thisObject()) ||
        !::sevalue_to_native(s.args()[1], &value, s.thisObject())) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_scene_Pass_setUniform");
    }
    self->setUniform(handle, value);
    return true;
}

// script: jsb.Pass._getUniform(handle: uint32) -> number or jsb.Vec2 or jsb.Vec3 or jsb.Vec4 or
// jsb.Color or jsb.Mat3 or jsb.Mat4 or jsb.Quat -- undefined, with a line, for a texture
bool js_ks_scene_Pass__getUniform(se::State& s) {
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::scene::Pass>(s);
    if (self == nullptr) return true;
    uint32_t handle = 0;
    if (!sevalue_to_native(s.args()[0], &handle, s.thisObject())) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_scene_Pass__getUniform");
    }
    const ks::MaterialProperty value = self->getUniform(handle);
    // Looks only at the type held, not at its content: an empty value and both texture kinds are
    // ruled out here, and the || below then keeps them from reaching the converter.
    const bool scripted = std::visit(
        [](const auto& held) {
            using Held = std::decay_t<decltype(held)>;
            return !std::is_same_v<Held, std::monostate> &&
                   !std::is_same_v<Held, ks::IntrusivePtr<ks::TextureBase>> &&
                   !std::is_same_v<Held, ks::IntrusivePtr<ks::gfx::Texture>>;
        },
        value);
    if (!scripted || !ks::native_to_sevalue(value, &s.rval(), s.thisObject())) {
        // Set explicitly so that a conversion that failed part of the way leaves nothing behind in
        // the result.
        s.rval().setUndefined();
        return kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_scene_Pass__getUniform");
    }
    return true;
}

// script: jsb.Pass.tryCompile() -> bool
// script: jsb.Pass.tryCompile(defineOverrides: object or null) -> bool
bool js_ks_scene_Pass_tryCompile(se::State& s) {
    const size_t count = s.args().size();
    if (count > 1) {
        return kit::reportNoForm(SOURCE_FILE, __LINE__, count);
    }
    auto* self = kit::self<ks::scene::Pass>(s);
    if (self == nullptr) return true;
    bool compiled = false;
    if (count == 0) {
        compiled = self->tryCompile();
    } else {
        // The optional keeps "no overrides" apart from "an empty set of overrides":
        // tryCompile(null) passes an optional without a value, tryCompile({}) one that holds a
        // record. A call without arguments uses the other overload instead.
        std::optional<ks::MacroRecord> overrides;
        const se::Value& value = s.args()[0];
        if (!value.isNullOrUndefined()) {
            ks::MacroRecord record;
            if (!::sevalue_to_native(value, &record, s.thisObject())) {
                return kit::reportConversion(SOURCE_FILE, __LINE__,
                                             "js_ks_scene_Pass_tryCompile__SWIG_1");
            }
            overrides = std::move(record);
        }
        compiled = self->tryCompile(overrides);
    }
    s.rval().setBoolean(compiled);
    return true;
}

bool js_ks_scene_IBlockRef_data_get(se::State& s) {
    auto* self = kit::self<ks::scene::IBlockRef>(s);
    if (self == nullptr) return true;
    // Only null can be read back as a value. The pointer alone does not say how many floats follow
    // it, so a set pointer gives undefined and a reported failure.
    if (self->data == nullptr) {
        s.rval().setNull();
        return true;
    }
    s.rval().setUndefined();
    return kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_scene_IBlockRef_data_get");
}

bool js_ks_scene_IBlockRef_data_set(se::State& s) {
    auto* self = kit::self<ks::scene::IBlockRef>(s);
    if (self == nullptr || s.args().empty()) return true;
    const se::Value& value = s.args()[0];
    if (value.isNullOrUndefined()) {
        // The pointer is cleared before the kept object is let go, so it never refers to memory
        // that nothing holds.
        self->data = nullptr;
        kit::keepObjects(s.thisObject(), "data", {});
        return true;
    }
    kit::Bytes bytes;
    if (!value.isObject() || !kit::toBytes(value, &bytes)) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_scene_IBlockRef_data_set");
    }
    // No copy is made, so what the script later writes into the buffer is what native code reads
    // through this pointer.
    self->data = reinterpret_cast<float*>(bytes.data);
    // The record points into the buffer (or holder): its script object keeps that alive.
    kit::keepObjects(s.thisObject(), "data", {value.toObject()});
    return true;
}

} // namespace scene_passes_ext
