/*
 * Carries script calls on passes, define records, program infos, the program library and material
 * instances over to their native objects, with the converters this needs. Handlers convert script
 * arguments into locals or straight into the native record, then act on the native object and put
 * any result in s.rval(). Script functions kept by native code sit in a shared HeldFunction, which
 * the native callback looks at again on every call, so one that has gone is noticed at that
 * moment. A handler returns false for failure, but true with no result when the script object has
 * no native behind it and the argument count was accepted.
 */
#include "kestrel/bindings/auto/jsb_scene_program_ext.h"

#include "kestrel/bindings/auto/jsb_held_function.h"
#include "kestrel/bindings/jswrapper/v8/ObjectExtras.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/jsb_conversions.h"
#include "kestrel/bindings/manual/jsb_conversions_records.h"
#include "kestrel/core/data/ArrayBuffer.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/base/GFXShader.h"
#include "kestrel/renderer/core/MaterialInstance.h"
#include "kestrel/renderer/core/ProgramLib.h"
#include "kestrel/renderer/core/ProgramUtils.h"
#include "kestrel/renderer/pipeline/common/InstancedBuffer.h"
#include "kestrel/renderer/render-graph/interface/RenderGraphInterfaces.h"
#include "kestrel/scene/Pass.h"

#include <memory>
#include <string>
#include <typeinfo>
#include <variant>

namespace {

constexpr const char* SOURCE_FILE = "kestrel/bindings/auto/jsb_scene_program_ext.cpp";

using bindings_ext::HeldFunction;

// A define's key callback over a script function: `this` is the object it was set through.
// A failed call (or an engine already cleaned up) maps to 0.
std::function<int32_t(const ks::MacroValue&)> mapCallback(std::shared_ptr<HeldFunction> held) {
    // The lambda owns a share of the held function, so copies of the std::function all call the
    // same script function with the same receiver.
    return [held = std::move(held)](const ks::MacroValue& macro) -> int32_t {
        // Tested before the handle scope opens and before any argument is built, so a callback
        // left with no function returns without entering the script engine.
        if (!held->function.isObject()) return 0;
        se::HandleScopeGuard scope;
        se::ValueVector args(1);
        std::visit(
            [&args](const auto& value) {
                using V = std::decay_t<decltype(value)>;
                // The type tests match exactly, with no promotion: a macro holding true reaches
                // the script as the boolean true, not as the number 1.
                if constexpr (std::is_same_v<V, std::monostate>) {
                    args[0].setUndefined();
                } else if constexpr (std::is_same_v<V, int32_t>) {
                    args[0].setInt32(value);
                } else if constexpr (std::is_same_v<V, bool>) {
                    args[0].setBoolean(value);
                } else {
                    // Takes every alternative not named above, so a type added to MacroValue needs
                    // its own branch unless setString accepts it.
                    args[0].setString(value);
                }
            },
            macro);
        se::Object* self = held->receiver.isObject() ? held->receiver.toObject() : nullptr;
        se::Value result;
        if (!se::callClearing(held->function.toObject(), args, self, &result)) return 0;
        int32_t mapped = 0;
        // A result that does not convert to int32 also gives 0, so the native caller cannot tell
        // it from a function that returned 0. A function returning 3 gives 3.
        return sevalue_to_native(result, &mapped) ? mapped : 0;
    };
}

// A function value held with `receiver` as its `this`; false for anything but a function,
// undefined or null (which give an empty callback).
bool toMapCallback(const se::Value& value, se::Object* receiver,
                   std::function<int32_t(const ks::MacroValue&)>* to) {
    std::shared_ptr<HeldFunction> held;
    if (!bindings_ext::holdFunction(value, &held)) return false;
    // Success with nothing held is the undefined or null case. It is kept apart from failure,
    // which returns above and leaves *to as it was.
    if (held == nullptr) {
        *to = nullptr;
        return true;
    }
    // Must come before the move below, which leaves held empty.
    if (receiver != nullptr) held->receiver.setObject(receiver, true);
    *to = mapCallback(std::move(held));
    return true;
}

// One element of a defines list into the record at its index: a wrapped record whole, a plain
// object its "map" and "offset" only (the define-info part stays).
bool readDefineRecord(const se::Value& from, ks::IDefineRecord* to, se::Object* receiver) {
    se::Object* object = from.isObject() ? from.toObject() : nullptr;
    // Fails before anything is written, so the record at that index keeps what it had.
    if (object == nullptr) return false;
    if (const auto* wrapped = object->findTypedPrivateData<ks::IDefineRecord>()) {
        // The element may wrap the very record being filled; there is nothing to copy then.
        if (wrapped != to) *to = *wrapped;
        return true;
    }
    // The fields are read independently, and one that is absent, undefined or null keeps the
    // record's present value. For {map: 5, offset: 3} the map is refused and kept, offset still
    // becomes 3, and the result is false.
    bool ok = true;
    se::Value field;
    if (object->getProperty("map", &field) && !field.isNullOrUndefined()) {
        ok = toMapCallback(field, receiver, &to->map);
    }
    if (object->getProperty("offset", &field) && !field.isNullOrUndefined()) {
        // Converted into a local first, so a failed conversion cannot disturb the record's offset.
        int32_t offset = 0;
        if (sevalue_to_native(field, &offset)) {
            to->offset = offset;
        } else {
            ok = false;
        }
    }
    return ok;
}

} // namespace

bool ks::sevalue_to_native(const se::Value& from, ks::IMaterialInstanceInfo* to, se::Object* ctx) {
    se::Object* object = from.isObject() ? from.toObject() : nullptr;
    if (object == nullptr) return false;
    if (const auto* wrapped = object->findTypedPrivateData<ks::IMaterialInstanceInfo>()) {
        *to = *wrapped;
        return true;
    }
    // A parent that fails does not end the read: subModelIdx is still taken before false is
    // returned. A caller must therefore not assume that false means an untouched target.
    bool ok = true;
    se::Value field;
    if (object->getProperty("parent", &field) && !field.isNullOrUndefined()) {
        kit::PointerTo<ks::Material> parent;
        // The leading :: is needed because inside ks an unqualified name finds the overload being
        // defined here and hides the global converters.
        if (::sevalue_to_native(field, &parent, ctx)) {
            to->parent = parent.value;
        } else {
            ok = false;
        }
    }
    if (object->getProperty("subModelIdx", &field) && !field.isNullOrUndefined()) {
        ::sevalue_to_native(field, &to->subModelIdx);
    }
    return ok;
}

namespace scene_program_ext {

bool sevalue_to_native(const se::Value& from, Macros* to, se::Object* ctx) {
    // Macros belongs to this namespace, so argument-dependent lookup finds this overload, which
    // hands the inner record to the global converter. Without the :: the name would resolve to the
    // overloads of this namespace, which take a Macros and not a MacroRecord.
    return ::sevalue_to_native(from, &to->value, ctx);
}

bool native_to_sevalue(const Macros& from, se::Value* to, se::Object* ctx) {
    return ::native_to_sevalue(from.value, to, ctx);
}

bool js_ks_scene_Pass_properties_get(se::State& s) {
    auto* self = kit::self<ks::scene::Pass>(s);
    if (self == nullptr) return true;
    // Rooted because nothing else refers to the new object until it becomes the return value,
    // while creating the views allocates more script objects.
    se::RootedObjectHandle object(se::Object::createPlainObject());
    if (!object) return false;
    se::Value entry;
    // The map's nodes stay put while the pass lives; the views keep the pass alive.
    for (const auto& [name, info] : self->getProperties()) {
        // The map is handed out as const, but a view needs a pointer to the mutable entry. The
        // script object refers to the pass's own entry, not to a copy.
        auto* record = const_cast<ks::IPropertyInfo*>(&info);
        if (!kit::viewToScript(record, s, &entry)) {
            return kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_scene_Pass_properties_get");
        }
        object->setProperty(name, entry);
    }
    // Set only after every entry converted, so a failure never hands a partly filled object to the
    // script.
    s.rval().setObject(object.get());
    return true;
}

// script: jsb.Pass.getInstancedBuffer(extraKey?: int32) -> nr.InstancedBuffer or null
bool js_ks_scene_Pass_getInstancedBuffer(se::State& s) {
    const size_t count = s.args().size();
    if (count > 1) return kit::reportNoForm(SOURCE_FILE, __LINE__, count);
    auto* self = kit::self<ks::scene::Pass>(s);
    if (self == nullptr) return true;
    // Calling without an argument is the same as passing 0. An explicit undefined counts as an
    // argument and has to pass the conversion.
    int32_t extraKey = 0;
    if (count == 1 && !::sevalue_to_native(s.args()[0], &extraKey)) {
        return kit::reportConversion(SOURCE_FILE, __LINE__,
                                     "js_ks_scene_Pass_getInstancedBuffer__SWIG_0");
    }
    // Checked in the registry first: a look-up of a class no module registered yet would fail.
    const char* typeName = typeid(ks::pipeline::InstancedBuffer).name();
    // Returning here also means the pass is not asked for its buffer while the class is unknown.
    if (se::ClassTypeRegistry::find(typeName) == nullptr) {
        SE_REPORT_E("js_ks_scene_Pass_getInstancedBuffer: the class of %s is not registered yet\n",
                    typeName);
        s.rval().setNull();
        return true;
    }
    if (!kit::pointerToScript(self->getInstancedBuffer(extraKey), &s.rval())) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_scene_Pass_getInstancedBuffer");
    }
    return true;
}

// script: jsb.Pass.getRootBlock() -> ArrayBuffer
bool js_ks_scene_Pass_getRootBlock(se::State& s) {
    if (!kit::checkArgumentCount(s, 0, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::scene::Pass>(s);
    if (self == nullptr) return true;
    ks::ArrayBuffer* block = self->getRootBlock();
    // The null test must stay first, since the conversion dereferences the block. On failure the
    // return value is reset, whatever the conversion left in it.
    if (block == nullptr || !::native_to_sevalue(*block, &s.rval())) {
        s.rval().setUndefined();
        return kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_scene_Pass_getRootBlock");
    }
    return true;
}

bool js_ks_IDefineRecord_map_get(se::State& s) {
    if (kit::self<ks::IDefineRecord>(s) == nullptr) return true;
    SE_REPORT_E("cannot convert a constant native function object to a script object\n");
    return kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_IDefineRecord_map_get");
}

bool js_ks_IDefineRecord_map_set(se::State& s) {
    auto* self = kit::self<ks::IDefineRecord>(s);
    if (self == nullptr || s.args().empty()) return true;
    // Filled as a local and moved in only on success, so a refused value leaves the record's
    // present callback working.
    std::function<int32_t(const ks::MacroValue&)> map;
    if (!toMapCallback(s.args()[0], s.thisObject(), &map)) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_IDefineRecord_map_set");
    }
    self->map = std::move(map);
    return true;
}

bool js_ks_IProgramInfo_defines_get(se::State& s) {
    auto* self = kit::self<ks::IProgramInfo>(s);
    if (self == nullptr) return true;
    if (!kit::listToScript(self->defines, &s.rval())) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_IProgramInfo_defines_get");
    }
    return true;
}

bool js_ks_IProgramInfo_defines_set(se::State& s) {
    auto* self = kit::self<ks::IProgramInfo>(s);
    if (self == nullptr || s.args().empty()) return true;
    const se::Value& value = s.args()[0];
    if (value.isNullOrUndefined()) {
        self->defines.clear();
        return true;
    }
    se::Object* list = value.isObject() ? value.toObject() : nullptr;
    const bool proxy = list != nullptr && list->isProxy();
    // Declared outside the branch below because list may point at this target: the handle has to
    // keep it alive until the last element is read.
    se::RootedObjectHandle target(proxy ? se::Object::createProxyTarget(list) : nullptr);
    if (proxy) list = target.get();
    uint32_t length = 0;
    // All these tests come before the resize, so a value that is no array leaves the existing
    // defines untouched.
    if (list == nullptr || !list->isArray() || !list->getArrayLength(&length)) {
        SE_REPORT_E("[warn] failed to convert to ksstd::vector\n");
        return kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_IProgramInfo_defines_set");
    }
    // Records below the new length survive the resize, and plain objects are merged into them.
    // With three records held, assigning [{offset: 4}, {}] drops the third, changes only the
    // offset of the first and leaves the second as it was.
    self->defines.resize(length);
    se::Value element;
    for (uint32_t i = 0; i < length; ++i) {
        list->getArrayElement(i, &element);
        // A bad element does not fail the assignment: the loop goes on and the setter still
        // returns true. Fields read before or after the bad one in that element stay written.
        if (!readDefineRecord(element, &self->defines[i], s.thisObject())) {
            SE_REPORT_E("vector %s convert error at %d\n", typeid(ks::IDefineRecord).name(),
                        static_cast<int>(i));
        }
    }
    return true;
}

// script: jsb.ProgramLib.getTemplateInfo(name: string) -> null
bool js_ks_ProgramLib_getTemplateInfo(se::State& s) {
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    if (kit::self<ks::ProgramLib>(s) == nullptr) return true;
    std::string name;
    // The name has no effect on the result, but an argument that does not convert to a string
    // still fails the call.
    if (!::sevalue_to_native(s.args()[0], &name)) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_ProgramLib_getTemplateInfo");
    }
    // The template info has no script class: scripts get null whether the program has one.
    s.rval().setNull();
    return true;
}

// script: jsb.ProgramLib.getGFXShader(device: gfx.Device or null, name: string, defines: object,
// pipeline: render.PipelineRuntime or null, key?: any value) -> gfx.Shader or null -- a fifth
// argument is not read
bool js_ks_ProgramLib_getGFXShader(se::State& s) {
    const size_t count = s.args().size();
    if (count != 4 && count != 5) return kit::reportNoForm(SOURCE_FILE, __LINE__, count);
    auto* self = kit::self<ks::ProgramLib>(s);
    if (self == nullptr) return true;
    const auto& args = s.args();
    kit::PointerTo<ks::gfx::Device> device;
    std::string name;
    ks::MacroRecord defines;
    kit::PointerTo<ks::render::PipelineRuntime> pipeline;
    // Converted left to right, stopping at the first failure, so the library is not called with
    // partly converted arguments.
    if (!::sevalue_to_native(args[0], &device, s.thisObject()) ||
        !::sevalue_to_native(args[1], &name) ||
        !::sevalue_to_native(args[2], &defines, s.thisObject()) ||
        !::sevalue_to_native(args[3], &pipeline, s.thisObject())) {
        // Two reports are made on purpose of the same failure: this one names the form by argument
        // count, the next supplies the return value.
        kit::reportConversion(SOURCE_FILE, __LINE__,
                              count == 5 ? "js_ks_ProgramLib_getGFXShader__SWIG_0"
                                         : "js_ks_ProgramLib_getGFXShader__SWIG_1");
        return kit::reportNoForm(SOURCE_FILE, __LINE__, count);
    }
    ks::gfx::Shader* shader =
        device.value ? self->getGFXShader(device.value, name, defines, pipeline.value) : nullptr;
    if (!kit::pointerToScript(shader, &s.rval())) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_ProgramLib_getGFXShader");
    }
    return true;
}

// script: jsb.MaterialInstance.setRebuildPSOCallback(callback: function or null) -- called with
// (subModelIdx, material)
bool js_ks_MaterialInstance_setRebuildPSOCallback(se::State& s) {
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::MaterialInstance>(s);
    if (self == nullptr) return true;
    std::shared_ptr<HeldFunction> held;
    if (!bindings_ext::holdFunction(s.args()[0], &held)) {
        return kit::reportConversion(SOURCE_FILE, __LINE__,
                                     "js_ks_MaterialInstance_setRebuildPSOCallback");
    }
    // Stays empty when undefined or null was passed, so the setter below then replaces the earlier
    // callback with none.
    ks::MaterialInstance::RebuildPSOCallback callback;
    if (held != nullptr) {
        // `this` is the instance's own script object, found at each call: holding it here would
        // keep the instance alive through its own callback.
        callback = [held](int32_t subModelIdx, ks::Material* material) {
            if (!held->function.isObject()) return;
            se::HandleScopeGuard scope;
            se::Value instance;
            // With no script object for the material, the function still runs, with null as its
            // second argument and no receiver.
            if (!kit::pointerToScript(material, &instance)) instance.setNull();
            se::ValueVector args{se::Value(subModelIdx), instance};
            // The outcome is not checked: the callback returns nothing, so a failed script call is
            // not passed back to the native caller.
            se::callClearing(held->function.toObject(), args,
                             instance.isObject() ? instance.toObject() : nullptr);
        };
    }
    // Reached only once the value was accepted, so a refused one leaves the earlier callback in
    // place.
    self->setRebuildPSOCallback(std::move(callback));
    return true;
}

} // namespace scene_program_ext
