#include "kestrel/bindings/auto/jsb_pipeline_ext.h"

#include "kestrel/bindings/auto/jsb_held_function.h"
#include "kestrel/bindings/jswrapper/v8/ObjectExtras.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/kit/KitForms.h"
#include "kestrel/bindings/manual/jsb_conversions_records.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/gfx/base/GFXShader.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/render-runtime/ShaderBindings.h"
#include "kestrel/renderer/pipeline/classic/RenderFlow.h"
#include "kestrel/renderer/pipeline/classic/RenderPipeline.h"
#include "kestrel/renderer/pipeline/classic/RenderQueue.h"
#include "kestrel/renderer/pipeline/classic/RenderStage.h"
#include "kestrel/renderer/pipeline/classic/ShadowStage.h"
#include "kestrel/renderer/pipeline/classic/deferred/BloomStage.h"
#include "kestrel/renderer/pipeline/classic/deferred/LightingStage.h"
#include "kestrel/renderer/pipeline/common/DebugView.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/pipeline/common/InstancedBuffer.h"
#include "kestrel/renderer/pipeline/common/PipelineDescriptions.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/renderer/pipeline/common/shadow/CSMLayers.h"
#include "kestrel/scene/Ambient.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/Fog.h"
#include "kestrel/scene/Light.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/Octree.h"
#include "kestrel/scene/PostSettings.h"
#include "kestrel/scene/Shadows.h"
#include "kestrel/scene/Skin.h"
#include "kestrel/scene/Skybox.h"
#include "kestrel/scene/SubModel.h"
#include "kestrel/scene/light-probes/LightProbes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <variant>
#include <vector>

namespace {

constexpr const char* SOURCE_FILE = "kestrel/bindings/auto/jsb_pipeline_ext.cpp";
constexpr size_t QUAD_FLOATS = 16;

using ks::IntrusivePtr;
using ks::pipeline::RenderFlow;
using ks::pipeline::RenderPipeline;
using ks::pipeline::RenderQueueDesc;
using ks::pipeline::RenderStage;

// A pipeline a script makes itself: the base activation, rendering and tear-down, no scene
// data (the forward and deferred pipelines are the ones that render a scene).
class PlainRenderPipeline final : public RenderPipeline {
public:
    bool activate(ks::gfx::Swapchain* swapchain) override {
        return RenderPipeline::activate(swapchain);
    }
    void render(const std::vector<ks::scene::Camera*>& cameras) override {
        RenderPipeline::render(cameras);
    }
};

// In place: an undefined or null element keeps what the entry held.
template <typename T>
bool countedListFromScript(const se::Value& from, std::vector<IntrusivePtr<T>>* to) {
    if (from.isNullOrUndefined()) {
        to->clear();
        return true;
    }
    se::RootedObjectHandle array(jsb_detail::takeObject(from));
    if (!array || !array->isArray()) {
        jsb_detail::warnNotAVector();
        return false;
    }
    uint32_t length = 0;
    if (!jsb_detail::readArrayLength(array.get(), &length)) return false;
    // Every element is checked before the list changes: a bad one leaves it as it was.
    std::vector<IntrusivePtr<T>> next = *to;
    next.resize(length);
    se::Value element;
    for (uint32_t i = 0; i < length; ++i) {
        array->getArrayElement(i, &element);
        if (element.isNullOrUndefined()) continue;
        kit::PointerTo<T> pointer;
        if (!sevalue_to_native(element, &pointer)) {
            jsb_detail::warnElement(typeid(T).name(), i);
            return false;
        }
        next[i] = pointer.value;
    }
    *to = std::move(next);
    return true;
}

template <typename T>
bool lists(const std::vector<IntrusivePtr<T>>& list, const T* item) {
    return std::any_of(list.begin(), list.end(),
                       [item](const IntrusivePtr<T>& entry) { return entry.get() == item; });
}

template <typename T>
T* receiver(se::State& s) {
    return kit::self<T>(s);
}

bool failed(const char* function) { return kit::reportConversion(SOURCE_FILE, __LINE__, function); }

// Cameras a native reads one by one: an array of bound cameras, none of them null.
bool camerasOf(se::State& s, std::vector<ks::scene::Camera*>* cameras, const char* function) {
    if (!kit::convert(s.args()[0], cameras, s, SOURCE_FILE, __LINE__, function)) return false;
    const bool hasNull = std::find(cameras->begin(), cameras->end(), nullptr) != cameras->end();
    return !hasNull || failed(function);
}

// ---- maps of graphics records by name

template <typename V>
bool recordMapToScript(std::unordered_map<std::string, V>& map, se::State& s) {
    se::RootedObjectHandle object(se::Object::createPlainObject());
    if (!object) return false;
    se::Value value;
    for (auto& entry : map) {
        kit::viewToScript(&entry.second, s, &value);
        object->setProperty(entry.first, value);
    }
    s.rval().setObject(object.get());
    return true;
}

// Keys the object names are found or added and updated in place; others stay.
template <typename V>
bool recordMapFromScript(const se::Value& from, std::unordered_map<std::string, V>* map) {
    se::Object* object = from.toObject();
    if (object == nullptr) return false;
    std::vector<std::string> keys;
    if (!object->getAllKeys(&keys)) return false;
    se::Value value;
    for (const std::string& key : keys) {
        if (!object->getProperty(key, &value)) continue;
        ks::gfx::sevalue_to_native(value, &(*map)[key], object);
    }
    return true;
}

template <auto Field>
bool mapGet(se::State& s) {
    auto* self = receiver<ks::pipeline::DescriptorSetLayoutInfos>(s);
    if (self == nullptr) return true;
    return recordMapToScript(self->*Field, s);
}

template <auto Field>
bool mapSet(se::State& s, const char* function) {
    auto* self = receiver<ks::pipeline::DescriptorSetLayoutInfos>(s);
    if (self == nullptr) return true;
    return recordMapFromScript(s.args()[0], &(self->*Field)) || failed(function);
}

// ---- the sort function

// The comparison a script function gives: its result read as the bindings read a boolean.
int sortAnswer(const se::Value& result) {
    switch (result.getType()) {
    case se::Value::Type::Number: return result.toDouble() != 0.0 ? 1 : 0; // NaN is true
    case se::Value::Type::Boolean: return result.toBoolean() ? 1 : 0;
    case se::Value::Type::String: return result.toString().empty() ? 0 : 1;
    case se::Value::Type::Object: return 1;
    case se::Value::Type::BigInt: return result.toInt64() != 0 ? 1 : 0;
    default: return 0;
    }
}

// The record's script object, found again at every call: a record collected since (or never
// bound) gives undefined `this` instead of a dangling object.
se::Object* recordObject(const ks::pipeline::RenderQueueCreateInfo* record, se::Class* cls) {
    se::NativeObjectMap::Map* map = se::NativeObjectMap::instance();
    if (map == nullptr || cls == nullptr) return nullptr;
    return map->newest(record,
                       [cls](const se::Object* object) { return object->getClass() == cls; });
}

} // namespace

// ---- counted lists from scripts

namespace ks::pipeline {

bool sevalue_to_native(const se::Value& from, std::vector<IntrusivePtr<RenderFlow>>* to,
                       se::Object* /*ctx*/) {
    return countedListFromScript(from, to);
}

bool sevalue_to_native(const se::Value& from, std::vector<IntrusivePtr<RenderStage>>* to,
                       se::Object* /*ctx*/) {
    return countedListFromScript(from, to);
}

bool sevalue_to_native(const se::Value& from, std::vector<IntrusivePtr<RenderQueueDesc>>* to,
                       se::Object* /*ctx*/) {
    return countedListFromScript(from, to);
}

} // namespace ks::pipeline

namespace pipeline_ext {

template <>
void constructPipeline<RenderPipeline>(se::State& s) {
    kit::attach<RenderPipeline>(s, new PlainRenderPipeline());
}

template <>
void constructDebugView<ks::pipeline::DebugView>(se::State& s) {
    auto view = std::make_shared<ks::pipeline::DebugView>();
    view->resetState();
    s.thisObject()->setPrivateObject(
        new se::SharedPtrPrivateObject<ks::pipeline::DebugView>(std::move(view)));
}

namespace {

// The frusta and the box have no script class here: a copy is taken and dropped, as the
// conversion of a type-erased value would.
template <typename Value>
bool shadowValueRefused(se::State& s,
                        const Value& (ks::pipeline::ShadowTransformInfo::*get)() const, int line) {
    if (!kit::checkArgumentCount(s, 0, SOURCE_FILE, line)) return false;
    auto* self = receiver<ks::pipeline::ShadowTransformInfo>(s);
    if (self == nullptr) return true;
    [[maybe_unused]] const Value copy = (self->*get)();
    SE_REPORT_E("should not convert ksstd::any");
    return true;
}

} // namespace

// script: nr.ShadowTransformInfo.getValidFrustum() -> undefined -- logs that the value does not
// convert
bool js_ShadowTransformInfo_getValidFrustum(se::State& s) {
    return shadowValueRefused(s, &ks::pipeline::ShadowTransformInfo::getValidFrustum, __LINE__);
}
// script: nr.ShadowTransformInfo.getSplitFrustum() -> undefined -- logs that the value does not
// convert
bool js_ShadowTransformInfo_getSplitFrustum(se::State& s) {
    return shadowValueRefused(s, &ks::pipeline::ShadowTransformInfo::getSplitFrustum, __LINE__);
}
// script: nr.ShadowTransformInfo.getLightViewFrustum() -> undefined -- logs that the value does not
// convert
bool js_ShadowTransformInfo_getLightViewFrustum(se::State& s) {
    return shadowValueRefused(s, &ks::pipeline::ShadowTransformInfo::getLightViewFrustum, __LINE__);
}
// script: nr.ShadowTransformInfo.getCastLightViewBoundingBox() -> undefined -- logs that the value
// does not convert
bool js_ShadowTransformInfo_getCastLightViewBoundingBox(se::State& s) {
    return shadowValueRefused(s, &ks::pipeline::ShadowTransformInfo::getCastLightViewBoundingBox,
                              __LINE__);
}

namespace {

// Only a manager a script made (its object owns it) may be activated or destroyed by scripts.
bool ownsManager(se::State& s, const char* member) {
    se::PrivateObjectBase* holder = s.thisObject()->getPrivateObject();
    if (holder != nullptr && holder->holdsSharedPtr()) return true;
    SE_REPORT_E("GlobalDSManager.%s: a pipeline's manager changes only with its pipeline", member);
    return false;
}

} // namespace

// script: nr.GlobalDSManager.activate(device: gfx.Device or null)
bool js_GlobalDSManager_activate(se::State& s) {
    static constexpr const char* FUNCTION = "js_ks_pipeline_GlobalDSManager_activate";
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    auto* self = receiver<ks::pipeline::GlobalDSManager>(s);
    if (self == nullptr) return true;
    kit::PointerTo<ks::gfx::Device> device;
    if (!kit::convert(s.args()[0], &device, s, SOURCE_FILE, __LINE__, FUNCTION)) return false;
    if (!ownsManager(s, "activate")) return false;
    self->activate(device.value);
    return true;
}

// script: nr.GlobalDSManager.destroy()
bool js_GlobalDSManager_destroy(se::State& s) {
    if (!kit::checkArgumentCount(s, 0, SOURCE_FILE, __LINE__)) return false;
    auto* self = receiver<ks::pipeline::GlobalDSManager>(s);
    if (self == nullptr) return true;
    if (!ownsManager(s, "destroy")) return false;
    self->destroy();
    return true;
}

std::vector<ks::gfx::Buffer*> bloomBuffers(const ks::pipeline::BloomStage* stage, bool up) {
    std::vector<ks::gfx::Buffer*> buffers;
    for (int32_t i = 0; i < ks::pipeline::BloomStage::MAX_ITERATIONS; ++i) {
        const auto index = static_cast<uint32_t>(i);
        buffers.push_back(up ? stage->getUpsampleUBO(index) : stage->getDownsampleUBO(index));
    }
    return buffers;
}

// ---- records holding plain pointers

template <typename T>
T* keptBy(se::State& s, const char* field, T* pointer) {
    kit::keep(s.thisObject(), field, pointer);
    return pointer;
}
template ks::gfx::DescriptorSet* keptBy(se::State&, const char*, ks::gfx::DescriptorSet*);
template ks::scene::SubModel* keptBy(se::State&, const char*, ks::scene::SubModel*);

namespace {

constexpr const char* KEPT_ELEMENT_MODEL = "renderObject";

} // namespace

bool js_RenderElem_renderObject_get(se::State& s) {
    auto* self = receiver<ks::pipeline::RenderElem>(s);
    if (self == nullptr) return true;
    bool made = false;
    if (!kit::pointerToScript(&self->renderObject, &s.rval(), &made)) {
        return failed("js_ks_pipeline_RenderElem_renderObject_get");
    }
    if (made && s.rval().isObject()) {
        // Each holds the other: the view never outlives the element, and what the view keeps
        // (a model written through it) lasts as long as the element.
        s.rval().toObject()->attachHiddenReference(s.thisObject());
        s.thisObject()->attachHiddenReference(s.rval().toObject());
    }
    return true;
}

bool js_RenderElem_renderObject_set(se::State& s) {
    static constexpr const char* FUNCTION = "js_ks_pipeline_RenderElem_renderObject_set";
    auto* self = receiver<ks::pipeline::RenderElem>(s);
    if (self == nullptr) return true;
    if (!kit::convert(s.args()[0], &self->renderObject, s, SOURCE_FILE, __LINE__, FUNCTION)) {
        return false;
    }
    kit::keep(s.thisObject(), KEPT_ELEMENT_MODEL, self->renderObject.model);
    return true;
}

// ---- instancing

namespace {

constexpr const char* KEPT_DATA = "data";

} // namespace

bool js_InstancedItem_data_get(se::State& s) {
    auto* self = receiver<ks::pipeline::InstancedItem>(s);
    if (self == nullptr) return true;
    s.rval().setNull();
    if (self->data == nullptr) return true;
    // Raw bytes have no script class: only the object a script stored is handed back, and only
    // while the field still holds its address (a merge or destroy may have moved the block).
    se::Value kept;
    se::hiddenReference(s.thisObject(), KEPT_DATA, 0, &kept);
    kit::Bytes bytes;
    if (kept.isObject() && kit::toBytes(kept, &bytes) && bytes.data == self->data) {
        s.rval() = kept;
    }
    return true;
}

bool js_InstancedItem_data_set(se::State& s) {
    auto* self = receiver<ks::pipeline::InstancedItem>(s);
    if (self == nullptr) return true;
    kit::Bytes bytes;
    if (!kit::toBytes(s.args()[0], &bytes)) return failed("js_ks_pipeline_InstancedItem_data_set");
    self->data = bytes.data;
    // Only the address is stored: the item keeps the object whose bytes it names.
    kit::keepObjects(s.thisObject(), KEPT_DATA, {s.args()[0].toObject()});
    return true;
}

// ---- the scene data

namespace {

using ks::pipeline::PipelineSceneData;

constexpr const char* KEPT_RENDER_OBJECTS = "renderObjects";
constexpr const char* KEPT_SHADOW_LIGHTS = "shadowFramebuffers";
constexpr const char* ROOTED_MARK = "rootedWhileKeeping";

// A scene data's script object stays while the scene data keeps something a script put into its
// lists by plain pointer (render objects' models, shadow maps' lights; it holds its punctual
// lights itself): the wrapper of a pipeline's scene data is often a temporary, and its
// collection would let go of what the native lists still point at.
void rootWhileKeeping(se::Object* owner, const PipelineSceneData* data) {
    const bool keeping =
        !data->getRenderObjects().empty() || !data->getShadowFramebufferMap().empty();
    se::Value mark;
    se::hiddenReference(owner, ROOTED_MARK, 0, &mark);
    if (keeping == mark.isObject()) return;
    if (keeping) {
        owner->root();
        se::setHiddenReferences(owner, ROOTED_MARK, {owner});
    } else {
        se::setHiddenReferences(owner, ROOTED_MARK, {});
        owner->unroot();
    }
}

void letGo(se::Object* owner, const char* slot, const PipelineSceneData* data) {
    se::setHiddenReferences(owner, slot, {});
    rootWhileKeeping(owner, data);
}

template <typename T, T* (PipelineSceneData::*Get)() const>
bool ownedView(se::State& s, const char* function) {
    auto* self = receiver<PipelineSceneData>(s);
    if (self == nullptr) return true;
    return kit::viewToScript((self->*Get)(), s, &s.rval()) || failed(function);
}

} // namespace

bool js_PipelineSceneData_fog_get(se::State& s) {
    return ownedView<ks::scene::Fog, &PipelineSceneData::getFog>(
        s, "js_ks_pipeline_PipelineSceneData_fog_get");
}
bool js_PipelineSceneData_ambient_get(se::State& s) {
    return ownedView<ks::scene::Ambient, &PipelineSceneData::getAmbient>(
        s, "js_ks_pipeline_PipelineSceneData_ambient_get");
}
bool js_PipelineSceneData_skybox_get(se::State& s) {
    return ownedView<ks::scene::Skybox, &PipelineSceneData::getSkybox>(
        s, "js_ks_pipeline_PipelineSceneData_skybox_get");
}
bool js_PipelineSceneData_shadows_get(se::State& s) {
    return ownedView<ks::scene::Shadows, &PipelineSceneData::getShadows>(
        s, "js_ks_pipeline_PipelineSceneData_shadows_get");
}
bool js_PipelineSceneData_skin_get(se::State& s) {
    return ownedView<ks::scene::Skin, &PipelineSceneData::getSkin>(
        s, "js_ks_pipeline_PipelineSceneData_skin_get");
}
bool js_PipelineSceneData_postSettings_get(se::State& s) {
    return ownedView<ks::scene::PostSettings, &PipelineSceneData::getPostSettings>(
        s, "js_ks_pipeline_PipelineSceneData_postSettings_get");
}
bool js_PipelineSceneData_lightProbes_get(se::State& s) {
    return ownedView<ks::gi::LightProbes, &PipelineSceneData::getLightProbes>(
        s, "js_ks_pipeline_PipelineSceneData_lightProbes_get");
}
// script: nr.PipelineSceneData.getOctree() -> jsb.Octree or null
bool js_PipelineSceneData_getOctree(se::State& s) {
    if (!kit::checkArgumentCount(s, 0, SOURCE_FILE, __LINE__)) return false;
    return ownedView<ks::scene::Octree, &PipelineSceneData::getOctree>(
        s, "js_ks_pipeline_PipelineSceneData_getOctree");
}

bool js_PipelineSceneData_validPunctualLights_get(se::State& s) {
    auto* self = receiver<PipelineSceneData>(s);
    if (self == nullptr) return true;
    return kit::toScript(self->getValidPunctualLights(), &s.rval()) ||
           failed("js_ks_pipeline_PipelineSceneData_validPunctualLights_get");
}

// A new list replaces the old one whole; a bad value keeps the old one.
bool js_PipelineSceneData_validPunctualLights_set(se::State& s) {
    static constexpr const char* FUNCTION =
        "js_ks_pipeline_PipelineSceneData_validPunctualLights_set";
    auto* self = receiver<PipelineSceneData>(s);
    if (self == nullptr) return true;
    std::vector<ks::scene::Light*> lights;
    if (!kit::convert(s.args()[0], &lights, s, SOURCE_FILE, __LINE__, FUNCTION)) return false;
    self->clearValidPunctualLights();
    for (ks::scene::Light* light : lights) self->addValidPunctualLight(light);
    return true;
}

// script: nr.PipelineSceneData.destroy()
bool js_PipelineSceneData_destroy(se::State& s) {
    if (!kit::checkArgumentCount(s, 0, SOURCE_FILE, __LINE__)) return false;
    auto* self = receiver<PipelineSceneData>(s);
    if (self == nullptr) return true;
    self->destroy();
    // The shadow maps are gone; the render objects stay (the native keeps them).
    letGo(s.thisObject(), KEPT_SHADOW_LIGHTS, self);
    return true;
}

// The light is a key the shadow flow looks its map up by: kept while its entry is there (a null
// framebuffer clears the entry's value, not the entry).
// script: nr.PipelineSceneData.setShadowFramebuffer(light: jsb.Light or null, framebuffer:
// gfx.Framebuffer or null)
bool js_PipelineSceneData_setShadowFramebuffer(se::State& s) {
    static constexpr const char* FUNCTION = "js_ks_pipeline_PipelineSceneData_setShadowFramebuffer";
    if (!kit::checkArgumentCount(s, 2, SOURCE_FILE, __LINE__)) return false;
    auto* self = receiver<PipelineSceneData>(s);
    if (self == nullptr) return true;
    kit::PointerTo<ks::scene::Light> light;
    kit::PointerTo<ks::gfx::Framebuffer> framebuffer;
    if (!kit::convert(s.args()[0], &light, s, SOURCE_FILE, __LINE__, FUNCTION)) return false;
    if (!kit::convert(s.args()[1], &framebuffer, s, SOURCE_FILE, __LINE__, FUNCTION)) return false;
    const bool known = self->getShadowFramebufferMap().count(light.value) != 0;
    self->setShadowFramebuffer(light.value, framebuffer.value);
    if (!known && light.value != nullptr) {
        se::appendHiddenReference(s.thisObject(), KEPT_SHADOW_LIGHTS, s.args()[0].toObject());
    }
    rootWhileKeeping(s.thisObject(), self);
    return true;
}

// script: nr.PipelineSceneData.addRenderObject(object: nr.RenderObject)
bool js_PipelineSceneData_addRenderObject(se::State& s) {
    static constexpr const char* FUNCTION = "js_ks_pipeline_PipelineSceneData_addRenderObject";
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    auto* self = receiver<PipelineSceneData>(s);
    if (self == nullptr) return true;
    ks::pipeline::RenderObject object{};
    if (!kit::convert(s.args()[0], &object, s, SOURCE_FILE, __LINE__, FUNCTION)) return false;
    self->addRenderObject(object);
    if (object.model != nullptr) {
        se::Value model;
        kit::pointerToScript(object.model, &model);
        if (model.isObject()) {
            se::appendHiddenReference(s.thisObject(), KEPT_RENDER_OBJECTS, model.toObject());
        }
    }
    rootWhileKeeping(s.thisObject(), self);
    return true;
}

// script: nr.PipelineSceneData.clearRenderObjects()
bool js_PipelineSceneData_clearRenderObjects(se::State& s) {
    if (!kit::checkArgumentCount(s, 0, SOURCE_FILE, __LINE__)) return false;
    auto* self = receiver<PipelineSceneData>(s);
    if (self == nullptr) return true;
    self->clearRenderObjects();
    letGo(s.thisObject(), KEPT_RENDER_OBJECTS, self);
    return true;
}

// script: nr.PipelineSceneData.addValidPunctualLight(light: jsb.Light or null)
bool js_PipelineSceneData_addValidPunctualLight(se::State& s) {
    static constexpr const char* FUNCTION =
        "js_ks_pipeline_PipelineSceneData_addValidPunctualLight";
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    auto* self = receiver<PipelineSceneData>(s);
    if (self == nullptr) return true;
    kit::PointerTo<ks::scene::Light> light;
    if (!kit::convert(s.args()[0], &light, s, SOURCE_FILE, __LINE__, FUNCTION)) return false;
    self->addValidPunctualLight(light.value);
    return true;
}

// script: nr.PipelineSceneData.clearValidPunctualLights()
bool js_PipelineSceneData_clearValidPunctualLights(se::State& s) {
    if (!kit::checkArgumentCount(s, 0, SOURCE_FILE, __LINE__)) return false;
    auto* self = receiver<PipelineSceneData>(s);
    if (self == nullptr) return true;
    self->clearValidPunctualLights();
    return true;
}

bool occlusionQueryAnswer(const RenderPipeline* /*pipeline*/) { return false; }

void setShadowUsage(ks::pipeline::ShadowStage* stage, ks::gfx::DescriptorSet* set,
                    ks::scene::Light* light, ks::gfx::Framebuffer* framebuffer, uint32_t level) {
    stage->setUsage(set, light, level);
    stage->setFramebuffer(framebuffer);
}

// ---- records

bool js_InternalBindingDesc_defaultValue_get(se::State& s) {
    auto* self = receiver<ks::pipeline::InternalBindingDesc>(s);
    if (self == nullptr) return true;
    if (const auto* numbers = std::get_if<std::vector<float>>(&self->defaultValue)) {
        return kit::toScript(*numbers, &s.rval());
    }
    if (const auto* text = std::get_if<std::string>(&self->defaultValue)) {
        s.rval().setString(*text);
    }
    return true;
}

// Numbers for a block or a texture name for a sampler; undefined or null clears it.
bool js_InternalBindingDesc_defaultValue_set(se::State& s) {
    static constexpr const char* FUNCTION = "js_ks_pipeline_InternalBindingDesc_defaultValue_set";
    auto* self = receiver<ks::pipeline::InternalBindingDesc>(s);
    if (self == nullptr) return true;
    const se::Value& value = s.args()[0];
    if (value.isNullOrUndefined()) {
        self->defaultValue = std::monostate{};
        return true;
    }
    if (value.isString()) {
        self->defaultValue = value.toString();
        return true;
    }
    se::Object* object = value.toObject();
    if (object == nullptr || !object->isArray()) return failed(FUNCTION);
    std::vector<float> numbers;
    uint32_t length = 0;
    if (!jsb_detail::readArrayLength(object, &length)) return failed(FUNCTION);
    numbers.reserve(length);
    se::Value element;
    for (uint32_t i = 0; i < length; ++i) {
        object->getArrayElement(i, &element);
        if (!element.isNumber()) return failed(FUNCTION);
        numbers.push_back(element.toFloat());
    }
    self->defaultValue = std::move(numbers);
    return true;
}

const kit::NoScriptForm SORT_FUNCTION_VALUE{
    "Can not convert a const native function object to a script object\n"};

bool js_RenderQueueCreateInfo_sortFunc_set(se::State& s) {
    auto* self = receiver<ks::pipeline::RenderQueueCreateInfo>(s);
    if (self == nullptr) return true;
    const se::Value& value = s.args()[0];
    std::shared_ptr<bindings_ext::HeldFunction> held;
    if (!bindings_ext::holdFunction(value, &held)) {
        return failed("js_ks_pipeline_RenderQueueCreateInfo_sortFunc_set");
    }
    if (!held) {
        self->sortFunc = nullptr;
        return true;
    }
    se::Class* cls = s.thisObject()->getClass();
    const ks::pipeline::RenderQueueCreateInfo* record = self;
    self->sortFunc = [held, record, cls](const ks::pipeline::RenderPass& a,
                                         const ks::pipeline::RenderPass& b) -> int {
        if (!held->function.isObject()) return 0;
        se::HandleScopeGuard scope;
        se::ValueVector args(2);
        ::native_to_sevalue(const_cast<ks::pipeline::RenderPass*>(&a), &args[0]);
        ::native_to_sevalue(const_cast<ks::pipeline::RenderPass*>(&b), &args[1]);
        se::Value result;
        if (!held->function.toObject()->call(args, recordObject(record, cls), &result)) {
            se::ScriptEngine::getInstance()->clearException();
            return 0;
        }
        return sortAnswer(result);
    };
    return true;
}

bool js_DescriptorSetLayoutInfos_blocks_get(se::State& s) {
    return mapGet<&ks::pipeline::DescriptorSetLayoutInfos::blocks>(s);
}
bool js_DescriptorSetLayoutInfos_blocks_set(se::State& s) {
    return mapSet<&ks::pipeline::DescriptorSetLayoutInfos::blocks>(
        s, "js_ks_pipeline_DescriptorSetLayoutInfos_blocks_set");
}
bool js_DescriptorSetLayoutInfos_samplers_get(se::State& s) {
    return mapGet<&ks::pipeline::DescriptorSetLayoutInfos::samplers>(s);
}
bool js_DescriptorSetLayoutInfos_samplers_set(se::State& s) {
    return mapSet<&ks::pipeline::DescriptorSetLayoutInfos::samplers>(
        s, "js_ks_pipeline_DescriptorSetLayoutInfos_samplers_set");
}
bool js_DescriptorSetLayoutInfos_storeImages_get(se::State& s) {
    return mapGet<&ks::pipeline::DescriptorSetLayoutInfos::storeImages>(s);
}
bool js_DescriptorSetLayoutInfos_storeImages_set(se::State& s) {
    return mapSet<&ks::pipeline::DescriptorSetLayoutInfos::storeImages>(
        s, "js_ks_pipeline_DescriptorSetLayoutInfos_storeImages_set");
}

// ---- the pipeline

// The manager in place, not owned; the wrapper keeps its pipeline alive, and after destroy the
// pipeline hands out none.
bool js_RenderPipeline_globalDSManager_get(se::State& s) {
    auto* self = receiver<RenderPipeline>(s);
    if (self == nullptr) return true;
    return kit::viewToScript(self->getGlobalDSManager(), s, &s.rval()) ||
           failed("js_ks_pipeline_RenderPipeline_globalDSManager_get");
}

bool js_RenderPipeline_geometryRenderer_get(se::State& /*s*/) { return true; }

// script: nr.RenderPipeline.render(cameras: array of jsb.Camera)
bool js_RenderPipeline_render(se::State& s) {
    static constexpr const char* FUNCTION = "js_ks_pipeline_RenderPipeline_render";
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    auto* self = receiver<RenderPipeline>(s);
    if (self == nullptr) return true;
    std::vector<ks::scene::Camera*> cameras;
    if (!camerasOf(s, &cameras, FUNCTION)) return false;
    self->render(cameras);
    return true;
}

// script: nr.RenderPipeline.ensureEnoughSize(cameras: array of jsb.Camera)
bool js_RenderPipeline_ensureEnoughSize(se::State& s) {
    static constexpr const char* FUNCTION = "js_ks_pipeline_RenderPipeline_ensureEnoughSize";
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    auto* self = receiver<RenderPipeline>(s);
    if (self == nullptr) return true;
    std::vector<ks::scene::Camera*> cameras;
    if (!camerasOf(s, &cameras, FUNCTION)) return false;
    self->ensureEnoughSize(cameras);
    return true;
}

// script: nr.RenderPipeline.getGlobalBindings() -> object -- the bindings by name
bool js_RenderPipeline_getGlobalBindings(se::State& s) {
    if (!kit::checkArgumentCount(s, 0, SOURCE_FILE, __LINE__)) return false;
    auto* self = receiver<RenderPipeline>(s);
    if (self == nullptr) return true;
    return recordMapToScript(self->getGlobalBindings(), s) ||
           failed("js_ks_pipeline_RenderPipeline_getGlobalBindings");
}

// A new plain object: integers as Numbers, Booleans, Strings.
// script: nr.RenderPipeline.getMacros() -> object
bool js_RenderPipeline_getMacros(se::State& s) {
    if (!kit::checkArgumentCount(s, 0, SOURCE_FILE, __LINE__)) return false;
    auto* self = receiver<RenderPipeline>(s);
    if (self == nullptr) return true;
    return native_to_sevalue(self->getMacros(), &s.rval()) ||
           failed("js_ks_pipeline_RenderPipeline_getMacros");
}

// The updater has no script class: scripts never hold one.
// script: nr.RenderPipeline.getPipelineUBO() -> null
bool js_RenderPipeline_getPipelineUBO(se::State& s) {
    if (!kit::checkArgumentCount(s, 0, SOURCE_FILE, __LINE__)) return false;
    if (receiver<RenderPipeline>(s) == nullptr) return true;
    s.rval().setNull();
    return true;
}

// The 16 floats of a full-screen quad into raw data of at least 64 bytes; a smaller area
// fails with nothing written.
// script: nr.RenderPipeline.genQuadVertexData(area: jsb.Vec4, out: ArrayBuffer or Float32Array) --
// 16 floats written
bool js_RenderPipeline_genQuadVertexData(se::State& s) {
    static constexpr const char* FUNCTION = "js_ks_pipeline_RenderPipeline_genQuadVertexData";
    if (!kit::checkArgumentCount(s, 2, SOURCE_FILE, __LINE__)) return false;
    auto* self = receiver<RenderPipeline>(s);
    if (self == nullptr) return true;
    ks::Vec4 area;
    kit::Bytes bytes;
    if (!kit::convert(s.args()[0], &area, s, SOURCE_FILE, __LINE__, FUNCTION)) return false;
    if (!kit::convert(s.args()[1], &bytes, s, SOURCE_FILE, __LINE__, FUNCTION)) return false;
    if (bytes.data == nullptr || bytes.length < QUAD_FLOATS * sizeof(float)) {
        return failed(FUNCTION);
    }
    std::array<float, QUAD_FLOATS> vertices{};
    self->genQuadVertexData(area, vertices);
    std::memcpy(bytes.data, vertices.data(), sizeof(vertices));
    return true;
}

// (index buffer, vertex buffer or null, anything): {vertexBuffer, inputAssembler}, or null
// when none was made. A script value cannot be an out slot, so both come back in the result.
// script: nr.RenderPipeline.createQuadInputAssembler(indexBuffer: gfx.Buffer or null, vertexBuffer:
// gfx.Buffer or null, inputAssembler: any value) -> object or null -- {vertexBuffer,
// inputAssembler}
bool js_RenderPipeline_createQuadInputAssembler(se::State& s) {
    static constexpr const char* FUNCTION =
        "js_ks_pipeline_RenderPipeline_createQuadInputAssembler";
    if (!kit::checkArgumentCount(s, 3, SOURCE_FILE, __LINE__)) return false;
    auto* self = receiver<RenderPipeline>(s);
    if (self == nullptr) return true;
    kit::PointerTo<ks::gfx::Buffer> indexBuffer;
    kit::PointerTo<ks::gfx::Buffer> vertexBuffer;
    if (!kit::convert(s.args()[0], &indexBuffer, s, SOURCE_FILE, __LINE__, FUNCTION)) return false;
    if (!kit::convert(s.args()[1], &vertexBuffer, s, SOURCE_FILE, __LINE__, FUNCTION)) {
        return false;
    }
    IntrusivePtr<ks::gfx::Buffer> quadVB(vertexBuffer.value);
    IntrusivePtr<ks::gfx::InputAssembler> quadIA;
    if (!self->createQuadInputAssembler(indexBuffer.value, &quadVB, &quadIA) || !quadIA) {
        s.rval().setNull();
        return true;
    }
    se::RootedObjectHandle result(se::Object::createPlainObject());
    se::Value value;
    kit::toScript(quadVB.get(), &value);
    result->setProperty("vertexBuffer", value);
    kit::toScript(quadIA.get(), &value);
    result->setProperty("inputAssembler", value);
    s.rval().setObject(result.get());
    return true;
}

// ---- flows and stages

// A flow keeps its pipeline by plain pointer: only a pipeline that lists the flow (and so
// clears the pointer when it lets the flow go) is taken.
// script: nr.RenderFlow.activate(pipeline: nr.RenderPipeline)
bool js_RenderFlow_activate(se::State& s) {
    static constexpr const char* FUNCTION = "js_ks_pipeline_RenderFlow_activate";
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    auto* self = receiver<RenderFlow>(s);
    if (self == nullptr) return true;
    kit::PointerTo<RenderPipeline> pipeline;
    if (!kit::convert(s.args()[0], &pipeline, s, SOURCE_FILE, __LINE__, FUNCTION)) return false;
    if (pipeline.value == nullptr || !lists(pipeline.value->getFlows(), self)) {
        return failed(FUNCTION);
    }
    self->activate(pipeline.value);
    return true;
}

// The same for a stage: its flow must list it and its pipeline must list the flow.
// script: nr.RenderStage.activate(pipeline: nr.RenderPipeline, flow: nr.RenderFlow)
bool js_RenderStage_activate(se::State& s) {
    static constexpr const char* FUNCTION = "js_ks_pipeline_RenderStage_activate";
    if (!kit::checkArgumentCount(s, 2, SOURCE_FILE, __LINE__)) return false;
    auto* self = receiver<RenderStage>(s);
    if (self == nullptr) return true;
    kit::PointerTo<RenderPipeline> pipeline;
    kit::PointerTo<RenderFlow> flow;
    if (!kit::convert(s.args()[0], &pipeline, s, SOURCE_FILE, __LINE__, FUNCTION)) return false;
    if (!kit::convert(s.args()[1], &flow, s, SOURCE_FILE, __LINE__, FUNCTION)) return false;
    if (pipeline.value == nullptr || flow.value == nullptr) return failed(FUNCTION);
    if (!lists(flow.value->getStages(), self) || !lists(pipeline.value->getFlows(), flow.value)) {
        return failed(FUNCTION);
    }
    self->activate(pipeline.value, flow.value);
    return true;
}

} // namespace pipeline_ext
