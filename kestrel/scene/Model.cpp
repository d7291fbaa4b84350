/*
 * Keeps the sub-models, bounds and uniform buffers of one renderable in step with its node,
 * lightmap and reflection probes. updateTransform refreshes the world box, and updateUBOs then
 * fills the buffers that the sub-models share; _localDataUpdated tells it whether the matrices and
 * the local block need writing. In the same way _worldBoundsChanged carries a new box to
 * updateOctree. Several methods first ask forwardsToScript and, if it agrees, emit an event in
 * place of the native work. Slots in the sub-model list may be null, so loops over it check each
 * one.
 */
#include "kestrel/scene/Model.h"
#include "kestrel/foundation/threading/ThreadCheck.h"

#include "kestrel/assets/BuiltinResMgr.h"
#include "kestrel/assets/Material.h"
#include "kestrel/assets/RenderingSubMesh.h"
#include "kestrel/assets/Texture2D.h"
#include "kestrel/assets/TextureCube.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXDef.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/base/GFXShader.h"
#include "kestrel/render-runtime/PipelineRuntime.h"
#include "kestrel/render-runtime/RenderSettings.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Octree.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/ReflectionProbe.h"
#include "kestrel/scene/ReflectionProbeManager.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/Scene.h"
#include "kestrel/scene/SceneGlobals.h"
#include "kestrel/scene/Shadows.h"
#include "kestrel/scene/SubModel.h"
#include "kestrel/scene/light-probes/LightProbe.h"
#include "kestrel/scene/light-probes/LightProbes.h"
#include "kestrel/scene/light-probes/SH.h"
#include <algorithm>

#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>

namespace ks::scene {

namespace {

// 40 floats from updateUBOs take bytes 0 to 159, and four probe vectors at 160, 176, 192 and 208
// fill the rest up to 224.
constexpr uint32_t LOCAL_BUFFER_SIZE = 224;
constexpr uint32_t SH_BUFFER_SIZE = 112;
// Two vectors of 16 bytes: the centre at 0 and the half extents at 16.
constexpr uint32_t WORLD_BOUND_BUFFER_SIZE = 32;
// 28 floats of 4 bytes are exactly the 112 bytes of SH_BUFFER_SIZE; change the two together.
constexpr uint32_t SH_FLOAT_COUNT = 28;

// Slot numbers have to agree with the bindings the shaders declare.
constexpr uint32_t BINDING_LOCAL = 0;
constexpr uint32_t BINDING_SH = 6;
constexpr uint32_t BINDING_LIGHTMAP = 11;
constexpr uint32_t BINDING_PROBE_CUBE = 15;
constexpr uint32_t BINDING_PROBE_PLANAR = 16;
constexpr uint32_t BINDING_PROBE_DATA = 17;
constexpr uint32_t BINDING_PROBE_BLEND_CUBE = 18;

// Staging is asked for by the buffers filled with write and flush, the local and the world-bound
// one; the SH buffer is sent with a single update call.
gfx::BufferInfo uniformBufferInfo(uint32_t size, bool staging) {
    gfx::BufferInfo info;
    info.usage = gfx::BufferUsageBit::UNIFORM | gfx::BufferUsageBit::TRANSFER_DST;
    info.memUsage = gfx::MemoryUsageBit::DEVICE;
    info.size = size;
    info.stride = size;
    info.flags = staging ? gfx::BufferFlagBit::ENABLE_STAGING_WRITE : gfx::BufferFlagBit::NONE;
    return info;
}

gfx::SamplerInfo clampSampler(bool mipmapped) {
    return gfx::clampedSamplerInfo(gfx::Filter::LINEAR,
                                   mipmapped ? gfx::Filter::LINEAR : gfx::Filter::NONE);
}

render::PipelineRuntime* pipelineRuntime() {
    const render::RenderSettings* settings = render::RenderSettings::current();
    return settings ? settings->getPipeline() : nullptr;
}

TextureBase* builtinTexture(const char* name) {
    BuiltinResMgr* builtins = BuiltinResMgr::getInstance();
    // The cast gives null both for a missing asset and for one that is no texture, so callers test
    // a single result.
    return builtins ? dynamic_cast<TextureBase*>(builtins->getAsset(name)) : nullptr;
}

// The offset is in bytes but the count is in floats: offset 64 with count 16 covers bytes 64 to
// 127.
void writeFloats(gfx::Buffer* buffer, uint32_t offset, const float* values, uint32_t count) {
    buffer->write(reinterpret_cast<const uint8_t*>(values), offset,
                  count * static_cast<uint32_t>(sizeof(float)));
}

void writeVec4(gfx::Buffer* buffer, uint32_t offset, const Vec4& v) {
    const float values[4] = {v.x, v.y, v.z, v.w};
    writeFloats(buffer, offset, values, 4);
}

} // namespace

const std::vector<IMacroPatch>& receiveShadowPatches() {
    // Built on the first call and kept, so the returned reference stays valid.
    static const std::vector<IMacroPatch> patches{{"KS_RECEIVE_SHADOW", true}};
    return patches;
}

const std::vector<IMacroPatch>& lightProbePatches() {
    static const std::vector<IMacroPatch> patches{{"KS_USE_LIGHT_PROBE", true}};
    return patches;
}

const std::vector<IMacroPatch>& lightmapPatches() {
    static const std::vector<IMacroPatch> patches{{"KS_USE_LIGHTMAP", int32_t{1}}};
    return patches;
}

const std::vector<IMacroPatch>& stationaryLightMapPatches() {
    // The same macro as in lightmapPatches with another value, so a patch list takes one of the
    // two, never both.
    static const std::vector<IMacroPatch> patches{{"KS_USE_LIGHTMAP", int32_t{2}}};
    return patches;
}

const std::vector<IMacroPatch>& highpLightMapPatches() {
    static const std::vector<IMacroPatch> patches{{"KS_LIGHT_MAP_VERSION", int32_t{2}}};
    return patches;
}

Model::Model() : _eventTarget(std::make_unique<EventTarget>()) {
    const render::RenderSettings* settings = render::RenderSettings::current();
    // Without settings there is no device; the init methods then create no buffers and texture
    // binding does nothing.
    _device = settings ? settings->getDevice() : nullptr;
    const float inf = std::numeric_limits<float>::infinity();
    // sameProbeCentre never matches a value that is not finite, so the first updateSHUBOs with
    // probes available always computes the lighting.
    _lastWorldBoundCenter = Vec3(inf, inf, inf);
    // A new model may take the place of one whose sub-models a queue remembers.
    ++queueEpoch;
}

// A model never outlives its place in an octree: the tree would hand it out after it is gone.
Model::~Model() {
    if (_octreeNode) _octreeNode->remove(this);
}

// ---------------------------------------------------------------------------------------------
// Sub-models.

void Model::initialize() {
    KS_CHECK_MAIN_THREAD("Model::initialize");
    if (_inited) return;
    _receiveShadow = true;
    _enabled = true;
    setCastShadow(false);
    _visFlags = 0;
    _reflectionProbeType = 0;
    _bakeToReflectionProbe = true;
    _inited = true;
}

void Model::destroy() {
    KS_CHECK_MAIN_THREAD("Model::destroy");
    if (_octreeNode) _octreeNode->remove(this);
    for (const IntrusivePtr<SubModel>& subModel : _subModels) {
        if (subModel) subModel->destroy();
    }
    _subModels.clear();
    ++queueEpoch;
    // Set to null as well as destroyed, so that a model used again creates new buffers in the init
    // methods. Buffers handed in through the setters are destroyed too.
    for (IntrusivePtr<gfx::Buffer>* buffer : {&_localBuffer, &_localSHBuffer, &_worldBoundBuffer}) {
        if (*buffer) (*buffer)->destroy();
        *buffer = nullptr;
    }
    // Goes through replaceWorldBounds so that losing the box also moves cullingEpoch.
    replaceWorldBounds(nullptr);
    _modelBounds = nullptr;
    _inited = false;
    // Raised so that a model set up again writes its matrices on the first update.
    _localDataUpdated = true;
    _transform = nullptr;
    _node = nullptr;
    _isDynamicBatching = false;
}

void Model::initSubModel(int32_t index, RenderingSubMesh* subMesh, Material* material) {
    KS_CHECK_MAIN_THREAD("Model::initSubModel");
    // The list grows to the index a script names: far more sub-models than any mesh has
    // sub-meshes, and still a list of a few hundred kilobytes.
    constexpr int32_t MAX_SUB_MODEL_COUNT = 65536;
    KS_FAIL_IF(index < 0 || index >= MAX_SUB_MODEL_COUNT, ,
               "Model::initSubModel: sub-model index %d refused, a model has at most %d", index,
               MAX_SUB_MODEL_COUNT);
    // Has an effect on the first sub-model only, or after destroy. It must come before
    // getMacroPatches below, because it sets _receiveShadow, which decides one of the patches.
    initialize();
    const auto slot = static_cast<size_t>(index);
    // Index 3 on an empty list leaves slots 0 to 2 null until they are initialised themselves.
    if (slot >= _subModels.size()) _subModels.resize(slot + 1);
    ++queueEpoch;
    if (!_subModels[slot]) {
        _subModels[slot] = new SubModel();
    } else {
        // The object in the slot is reused, so pointers to it keep pointing at this slot's
        // sub-model.
        _subModels[slot]->destroy();
    }
    const std::vector<IMacroPatch> patches = getMacroPatches(index);
    SubModel* subModel = _subModels[slot].get();
    subModel->initialize(subMesh, material ? material->getPasses() : nullptr, patches);
    subModel->setOwner(this);
    updateAttributesAndBinding(index);
}

void Model::setSubModelMaterial(int32_t index, Material* material) {
    if (index < 0 || static_cast<size_t>(index) >= _subModels.size()) return;
    SubModel* subModel = _subModels[static_cast<size_t>(index)].get();
    if (!subModel || !material) return;
    subModel->setPasses(material->getPasses());
    // New passes can bring other shader variants, and with them other instanced attributes, so
    // bindings and attributes are worked out again.
    updateAttributesAndBinding(index);
}

void Model::setSubModelMesh(int32_t index, RenderingSubMesh* subMesh) {
    if (index < 0 || static_cast<size_t>(index) >= _subModels.size()) return;
    if (SubModel* subModel = _subModels[static_cast<size_t>(index)].get()) {
        subModel->setSubMesh(subMesh);
    }
}

// Each buffer is created before it is bound, since the bind steps do nothing without one. The
// attributes come last: they are gathered from the shader variants that the sub-model's current
// patches select.
void Model::updateAttributesAndBinding(int32_t subModelIndex) {
    if (subModelIndex < 0 || static_cast<size_t>(subModelIndex) >= _subModels.size()) return;
    SubModel* subModel = _subModels[static_cast<size_t>(subModelIndex)].get();
    if (!subModel) return;
    initLocalDescriptors(subModelIndex);
    updateLocalDescriptors(subModelIndex, subModel->getDescriptorSet());
    initLocalSHDescriptors(subModelIndex);
    updateLocalSHDescriptors(subModelIndex, subModel->getDescriptorSet());
    initWorldBoundDescriptors(subModelIndex);
    if (gfx::DescriptorSet* set = subModel->getWorldBoundDescriptorSet()) {
        updateWorldBoundDescriptors(subModelIndex, set);
    }
    // First occurrence wins over every pass's variant.
    std::vector<gfx::Attribute> attributes;
    std::unordered_set<std::string> seen;
    if (const auto& passes = subModel->getPasses()) {
        for (const IntrusivePtr<Pass>& pass : *passes) {
            gfx::Shader* shader = pass ? pass->getShaderVariant(subModel->getPatches()) : nullptr;
            if (!shader) continue;
            for (const gfx::Attribute& attribute : shader->getAttributes()) {
                // insert reports whether the name is new, so an attribute declared by two passes
                // is listed once, with the format of the first.
                if (seen.insert(attribute.name).second) attributes.push_back(attribute);
            }
        }
    }
    updateInstancedAttributes(attributes, subModel);
}

std::vector<IMacroPatch> Model::getMacroPatches(int32_t subModelIndex) {
    std::vector<IMacroPatch> result;
    if (forwardsToScript()) {
        // The handlers fill the list through the pointer; with none attached it stays empty.
        _eventTarget->getMacroPatches.emit(this, subModelIndex, &result);
        _calledFromJS = false;
        return result;
    }
    if (_receiveShadow) {
        result.insert(result.end(), receiveShadowPatches().begin(), receiveShadowPatches().end());
    }
    if (_useLightProbe) {
        result.insert(result.end(), lightProbePatches().begin(), lightProbePatches().end());
    }
    // Added for every type, 0 included, so the shader always receives an explicit value.
    result.push_back({KS_USE_REFLECTION_PROBE, int32_t{_reflectionProbeType}});
    if (_lightmap) {
        const Scene* scene = _node ? _node->getScene() : nullptr;
        const SceneGlobals* globals = scene ? scene->getSceneGlobals() : nullptr;
        // Without a scene or its globals the plain lightmap value 1 is used.
        const std::vector<IMacroPatch>& lightmap =
            globals && globals->getBakedWithStationaryMainLight() ? stationaryLightMapPatches()
                                                                  : lightmapPatches();
        result.insert(result.end(), lightmap.begin(), lightmap.end());
        if (globals && globals->getBakedWithHighpLightmap()) {
            result.insert(result.end(), highpLightMapPatches().begin(),
                          highpLightMapPatches().end());
        }
    }
    // The macro has the opposite sense of the field: a model that receives directional light
    // passes false.
    result.push_back({KS_DISABLE_DIRECTIONAL_LIGHT, !_receiveDirLight});
    return result;
}

void Model::onMacroPatchesStateChanged() {
    for (size_t i = 0; i < _subModels.size(); ++i) {
        if (!_subModels[i]) continue;
        // Asked for per sub-model because a script may answer differently for each index; the
        // native list is the same for all of them.
        _subModels[i]->onMacroPatchesStateChanged(getMacroPatches(static_cast<int32_t>(i)));
    }
}

void Model::onGlobalPipelineStateChanged() {
    for (const IntrusivePtr<SubModel>& subModel : _subModels) {
        if (subModel) subModel->onPipelineStateChanged();
    }
}

void Model::onGeometryChanged() {
    for (const IntrusivePtr<SubModel>& subModel : _subModels) {
        if (subModel) subModel->onGeometryChanged();
    }
}

void Model::setInstancedAttribute(const std::string& name, const TypedArray& value) {
    for (const IntrusivePtr<SubModel>& subModel : _subModels) {
        if (subModel) subModel->setInstancedAttribute(name, value);
    }
}

void Model::updateInstancedAttributes(const std::vector<gfx::Attribute>& attributes,
                                      SubModel* subModel) {
    if (forwardsToScript()) {
        _eventTarget->updateInstancedAttributes.emit(this, attributes, subModel);
        _calledFromJS = false;
        return;
    }
    if (subModel) subModel->updateInstancedAttributes(attributes);
    // The attributes were laid out anew, so the next updateUBOs has to write the world matrix into
    // them again.
    _localDataUpdated = true;
}

// ---------------------------------------------------------------------------------------------
// Switches.

void Model::setReceiveShadow(bool value) {
    _receiveShadow = value;
    onMacroPatchesStateChanged();
}

void Model::setUseLightProbe(bool value) {
    _useLightProbe = value;
    onMacroPatchesStateChanged();
}

void Model::setReceiveDirLight(bool value) {
    _receiveDirLight = value;
    onMacroPatchesStateChanged();
}

void Model::setReflectionProbeType(int32_t type) {
    _reflectionProbeType = type;
    for (const IntrusivePtr<SubModel>& subModel : _subModels) {
        // The sub-models learn the type before the patches are worked out again below.
        if (subModel) subModel->setReflectionProbeType(type);
    }
    onMacroPatchesStateChanged();
}

void Model::setReflectionProbeId(int32_t id) {
    _reflectionProbeId = id;
    // The id travels to the shader as a float in the spare z of the shadow bias, byte 152 of the
    // local block; the blend id follows in w at byte 156.
    _shadowBias.z = static_cast<float>(id);
}

void Model::setReflectionProbeBlendId(int32_t id) {
    _reflectionProbeBlendId = id;
    _shadowBias.w = static_cast<float>(id);
}

void Model::attachToScene(RenderScene* scene) {
    _scene = scene;
    _localDataUpdated = true;
}

void Model::setScene(RenderScene* scene) {
    _scene = scene;
    if (scene) _localDataUpdated = true;
}

// World matrices come from this node, whereas _node is used in getMacroPatches to reach the
// scene's globals.
void Model::setTransform(Node* node) { _transform = node; }

void Model::setNode(Node* node) { _node = node; }

void Model::replaceWorldBounds(geometry::AABB* bounds) {
    // The epoch moves when a box appears or disappears, not when one box takes the place of
    // another.
    if ((bounds == nullptr) != (_worldBounds == nullptr)) ++cullingEpoch;
    _worldBounds = bounds;
}

void Model::setWorldBounds(geometry::AABB* bounds) {
    replaceWorldBounds(bounds);
    _worldBoundsChanged = true;
}

void Model::setModelBounds(geometry::AABB* bounds) { _modelBounds = bounds; }

// A buffer set here is kept by initLocalDescriptors, which creates one only if there is none.
void Model::setLocalBuffer(gfx::Buffer* buffer) { _localBuffer = buffer; }

void Model::setLocalSHBuffer(gfx::Buffer* buffer) { _localSHBuffer = buffer; }

void Model::setWorldBoundBuffer(gfx::Buffer* buffer) { _worldBoundBuffer = buffer; }

// ---------------------------------------------------------------------------------------------
// Bounds and transform.

void Model::updateTransform(uint32_t stamp) {
    if (forwardsToScript()) {
        _eventTarget->updateTransform.emit(this, stamp);
        // Lowered after the handlers have returned, so a value they set does not outlast this
        // call.
        _calledFromJS = false;
        return;
    }
    Node* t = _transform.get();
    // A node with both flags clear leaves the world box and the local block as they are.
    if (!t || (t->getChangedFlags() == 0 && t->getDirtyFlag() == 0)) return;
    t->updateWorldTransform();
    _localDataUpdated = true;
    if (_modelBounds && _worldBounds) {
        // The world box is derived from the untouched model box each time, so repeated rotations
        // do not make it grow.
        _modelBounds->transform(t->getWorldMatrix(), _worldBounds.get());
        _worldBoundsChanged = true;
    }
}

// Does the work of updateTransform without looking at the node's flags or asking the script, for
// when the box must be refreshed regardless.
void Model::updateWorldBound() {
    Node* t = _transform.get();
    if (!t) return;
    t->updateWorldTransform();
    _localDataUpdated = true;
    if (_modelBounds && _worldBounds) {
        _modelBounds->transform(t->getWorldMatrix(), _worldBounds.get());
        _worldBoundsChanged = true;
    }
}

void Model::createBoundingShape(const std::optional<Vec3>& minPos,
                                const std::optional<Vec3>& maxPos) {
    // Both corners are needed; with one missing, the existing boxes stay as they are.
    if (!minPos || !maxPos) return;
    if (!_modelBounds) _modelBounds = new geometry::AABB();
    geometry::AABB::fromPoints(*minPos, *maxPos, _modelBounds.get());
    if (!_worldBounds) replaceWorldBounds(new geometry::AABB());
    // The world box starts as a copy of the model-space box. The node's transform enters it with
    // the next updateTransform that finds a change, or with updateWorldBound.
    geometry::AABB::fromPoints(*minPos, *maxPos, _worldBounds.get());
    _worldBoundsChanged = true;
}

void Model::setBounds(geometry::AABB* box) {
    // The model keeps this very box as its world box, so later transforms write into the caller's
    // object. The model box only copies its values.
    replaceWorldBounds(box);
    if (_modelBounds && box) _modelBounds->set(box->center, box->halfExtents);
    _worldBoundsChanged = true;
}

void Model::updateWorldBoundsForJSSkinningModel(const Vec3& minPos, const Vec3& maxPos) {
    if (!_transform || !_modelBounds || !_worldBounds) return;
    // The corners are in model space: they replace the model box, and the world box is then
    // derived from it.
    geometry::AABB::fromPoints(minPos, maxPos, _modelBounds.get());
    _modelBounds->transform(_transform->getWorldMatrix(), _worldBounds.get());
    _worldBoundsChanged = true;
}

void Model::updateWorldBoundsForJSBakedSkinningModel(geometry::AABB* box) {
    if (!_worldBounds || !box) return;
    // This box is taken as world space already: it is copied without a transform and the model box
    // is left alone.
    _worldBounds->set(box->center, box->halfExtents);
    _worldBoundsChanged = true;
}

void Model::updateOctree() {
    // Without a scene the flag stays up, so the change reaches the octree once the model has one.
    if (!_scene || !_worldBoundsChanged) return;
    _worldBoundsChanged = false;
    _scene->updateOctree(this);
}

// ---------------------------------------------------------------------------------------------
// Uniforms.

void Model::updateUBOs(uint32_t stamp) {
    if (forwardsToScript()) {
        _eventTarget->updateUBO.emit(this, stamp);
        _calledFromJS = false;
        return;
    }
    for (const IntrusivePtr<SubModel>& subModel : _subModels) {
        if (subModel) subModel->update();
    }
    _updateStamp = stamp;
    // Stands before the _localDataUpdated test because it detects changes by itself, from the
    // centre of the world box.
    updateSHUBOs();
    const render::RenderSettings* settings = render::RenderSettings::current();
    // Planar shadows draw from the local block, instanced or not.
    const bool forceLocal = settings && settings->getShadowType() == 0U;
    render::PipelineRuntime* runtime = settings ? settings->getPipeline() : nullptr;
    if (!_localDataUpdated) return;
    _localDataUpdated = false;
    if (!_transform) return;
    _transform->updateWorldTransform();
    const Mat4& world = _transform->getWorldMatrix();
    bool hasNonInstancedPass = false;
    for (const IntrusivePtr<SubModel>& subModel : _subModels) {
        if (!subModel) continue;
        const int32_t index = subModel->getInstancedWorldMatrixIndex();
        // A non-negative index means that the sub-model takes its matrix from its instance row; a
        // negative one means that it reads the local buffer.
        if (index >= 0) {
            subModel->updateInstancedWorldMatrix(world, index);
        } else {
            hasNonInstancedPass = true;
        }
    }
    // When every sub-model is instanced and planar shadows are off, nothing needs the local
    // buffer, and the inverse below is saved as well.
    if ((!hasNonInstancedPass && !forceLocal) || !_localBuffer) return;

    // Left the identity for a singular matrix.
    Mat4 inverseTranspose;
    Mat4::inverseTranspose(world, inverseTranspose);
    // World, its inverse transpose, lightmap and shadow bias go to the staging memory in one copy.
    float block[40];
    std::memcpy(block, world.m, sizeof(world.m));
    std::memcpy(block + 16, inverseTranspose.m, sizeof(inverseTranspose.m));
    const Vec4* const tail[2] = {&_lightmapUVParam, &_shadowBias};
    for (int i = 0; i < 2; ++i) {
        float* out = block + 32 + 4 * i;
        out[0] = tail[i]->x;
        out[1] = tail[i]->y;
        out[2] = tail[i]->z;
        out[3] = tail[i]->w;
    }
    gfx::Buffer* buffer = _localBuffer.get();
    // The block is 160 bytes, which a buffer made by initLocalDescriptors with its 224 always
    // holds; only one set from outside can be smaller.
    if (buffer->getSize() >= sizeof(block)) {
        writeFloats(buffer, 0, block, 40);
    } else {
        // A smaller buffer keeps the fields that fit, as it did when each was written alone.
        writeFloats(buffer, 0, block, 16);
        writeFloats(buffer, 64, block + 16, 16);
        writeFloats(buffer, 128, block + 32, 4);
        writeFloats(buffer, 144, block + 36, 4);
    }
    writeReflectionProbeData(buffer);
    // Comes after the probe data, so that one flush sends the whole buffer.
    buffer->flush();
    if (runtime && runtime->isOcclusionQueryEnabled()) updateWorldBoundUBOs();
}

namespace {

// The probe's box size with its mip count in w: the cube map's levels, or 1 without one, plus
// 1000 for RGBE maps.
Vec4 probeSizeAndMips(const ReflectionProbe* probe) {
    const float rgbe = probe->isRGBE() ? 1000.0F : 0.0F;
    const TextureCube* cube = probe->getCubeMap();
    // A cube map with 9 levels gives 9, or 1009 as RGBE; without a cube map the result is 1 or
    // 1001.
    const float mips = cube ? static_cast<float>(cube->mipmapLevel()) + rgbe : rgbe + 1.0F;
    const Vec3& size = probe->getBoudingSize();
    return {size.x, size.y, size.z, mips};
}

Vec3 probePosition(const ReflectionProbe* probe) {
    Node* node = probe->getNode();
    return node ? node->getWorldPosition() : Vec3();
}

} // namespace

// Fills bytes 160 to 223 behind the block of updateUBOs, and relies on that method to flush. The
// first vector ends in w = 1 for a planar probe and 0 for the other kinds.
void Model::writeReflectionProbeData(gfx::Buffer* buffer) const {
    ReflectionProbeManager* manager = ReflectionProbeManager::getInstance();
    const ReflectionProbe* probe = manager->getReflectionProbeById(_reflectionProbeId);
    // With no probe under this id the buffer keeps what it held in this range.
    if (!probe) return;
    if (probe->getProbeType() == ReflectionProbe::PROBE_TYPE_PLANAR) {
        Vec3 up(0.0F, 1.0F, 0.0F);
        // A planar probe passes a direction in place of a position: the y axis turned by its node,
        // or plain (0, 1, 0) without a node.
        if (Node* node = probe->getNode()) up.transformQuat(node->getWorldRotation());
        writeVec4(buffer, 160, Vec4(up.x, up.y, up.z, 1.0F));
        writeVec4(buffer, 176, Vec4(1.0F, 0.0F, 0.0F, 1.0F));
    } else {
        const Vec3 position = probePosition(probe);
        writeVec4(buffer, 160, Vec4(position.x, position.y, position.z, 0.0F));
        writeVec4(buffer, 176, probeSizeAndMips(probe));
    }
    // The second probe's vectors at 192 and 208 are written for these two types only.
    if (_reflectionProbeType != 3 && _reflectionProbeType != 4) return;
    if (const ReflectionProbe* blend = manager->getReflectionProbeById(_reflectionProbeBlendId)) {
        const Vec3 position = probePosition(blend);
        writeVec4(buffer, 192,
                  Vec4(position.x, position.y, position.z, _reflectionProbeBlendWeight));
        writeVec4(buffer, 208, probeSizeAndMips(blend));
    } else if (_reflectionProbeType == 4) {
        // Type 4 still gets its weight when the second probe is missing; type 3 leaves the vector
        // as it was.
        writeVec4(buffer, 192, Vec4(0.0F, 0.0F, 0.0F, _reflectionProbeBlendWeight));
    }
}

void Model::updateWorldBoundUBOs() {
    if (!_worldBoundBuffer) return;
    Vec4 center(0.0F, 0.0F, 0.0F, 0.0F);
    // A model without a world box is given one from -1 to 1 around the origin.
    Vec4 halfExtents(1.0F, 1.0F, 1.0F, 1.0F);
    if (_worldBounds) {
        center = Vec4(_worldBounds->center.x, _worldBounds->center.y, _worldBounds->center.z, 0.0F);
        halfExtents = Vec4(_worldBounds->halfExtents.x, _worldBounds->halfExtents.y,
                           _worldBounds->halfExtents.z, 1.0F);
    }
    writeVec4(_worldBoundBuffer.get(), 0, center);
    writeVec4(_worldBoundBuffer.get(), 16, halfExtents);
    _worldBoundBuffer->flush();
}

namespace {

gi::LightProbes* sceneLightProbes() {
    render::PipelineRuntime* runtime = pipelineRuntime();
    pipeline::PipelineSceneData* sceneData = runtime ? runtime->getPipelineSceneData() : nullptr;
    return sceneData ? sceneData->getLightProbes() : nullptr;
}

// Equal within float rounding, relative to the larger magnitude; never equal when not finite.
bool sameProbeCentre(const Vec3& a, const Vec3& b) {
    const float as[3] = {a.x, a.y, a.z};
    const float bs[3] = {b.x, b.y, b.z};
    for (int i = 0; i < 3; ++i) {
        if (!std::isfinite(as[i]) || !std::isfinite(bs[i])) return false;
        const float scale = std::max({1.0F, std::fabs(as[i]), std::fabs(bs[i])});
        // At a magnitude of 1000 the tolerance is about 0.00012, so neighbouring floats, about
        // 0.00006 apart, still match. Below 1 it stays fixed at epsilon.
        if (std::fabs(as[i] - bs[i]) > std::numeric_limits<float>::epsilon() * scale) return false;
    }
    return true;
}

} // namespace

// updateSHUBOs relies on these tests: after a true result it uses the world box, the probes and
// their data without checking them again.
bool Model::isLightProbeAvailable() const {
    if (!_useLightProbe || !_worldBounds) return false;
    gi::LightProbes* probes = sceneLightProbes();
    gi::LightProbesData* data = probes ? probes->getData() : nullptr;
    return data && !data->empty();
}

void Model::updateSHUBOs() {
    if (!isLightProbeAvailable()) return;
    const Vec3 centre = _worldBounds->center;
    // The interpolation is skipped while the centre rests, so rotating a model about its box
    // centre costs nothing here.
    if (sameProbeCentre(centre, _lastWorldBoundCenter)) return;
    _lastWorldBoundCenter = centre;
    gi::LightProbes* probes = sceneLightProbes();
    const gi::LightProbesData* data = probes->getData();
    Vec4 weights(0.0F, 0.0F, 0.0F, 0.0F);
    // The last tetrahedron is handed in along with the new centre, and the one found is kept for
    // the next call.
    _tetrahedronIndex = data->getInterpolationWeights(centre, _tetrahedronIndex, weights);
    std::vector<Vec3> coefficients;
    if (!data->getInterpolationSHCoefficients(_tetrahedronIndex, weights, coefficients)) return;
    // The array has a length only after initLocalSHDescriptors has run with light probes on.
    if (_localSHData.length() == 0) return;
    // Must run before the packing below, as it changes the coefficients that are packed.
    gi::SH::reduceRinging(coefficients, probes->getReduceRinging());
    gi::SH::updateUBOData(_localSHData, 0, coefficients);
    uploadSHData();
}

void Model::clearSHUBOs() {
    auto* data = reinterpret_cast<float*>(_localSHData.data());
    // No array means that no lighting was set up, so there is nothing to reset.
    if (!data) return;
    std::fill(data, data + _localSHData.length(), 0.0F);
    uploadSHData();
}

// Instanced sub-models take the lighting into their instance rows; the others read the buffer.
void Model::uploadSHData() {
    bool uploads = false;
    for (const IntrusivePtr<SubModel>& subModel : _subModels) {
        if (!subModel) continue;
        const int32_t index = subModel->getInstancedSHIndex();
        if (index >= 0) {
            subModel->updateInstancedSH(_localSHData, index);
        } else {
            uploads = true;
        }
    }
    if (uploads && _localSHBuffer) {
        // The smaller size wins, so a buffer set from outside is not written past its end.
        const uint32_t size = std::min(_localSHBuffer->getSize(), _localSHData.byteLength());
        _localSHBuffer->update(_localSHData.data(), size);
    }
}

// The first sub-model creates the buffer and the later ones share it, so the index plays no part.
void Model::initLocalDescriptors(int32_t /*subModelIndex*/) {
    if (!_localBuffer && _device) {
        _localBuffer = _device->createBuffer(uniformBufferInfo(LOCAL_BUFFER_SIZE, true));
    }
}

void Model::initLocalSHDescriptors(int32_t /*subModelIndex*/) {
    // Models without light probes are spared both the array and the buffer;
    // updateLocalSHDescriptors then has nothing to bind.
    if (!_useLightProbe) return;
    if (_localSHData.length() == 0) _localSHData = Float32Array(SH_FLOAT_COUNT);
    if (!_localSHBuffer && _device) {
        _localSHBuffer = _device->createBuffer(uniformBufferInfo(SH_BUFFER_SIZE, false));
    }
}

void Model::initWorldBoundDescriptors(int32_t /*subModelIndex*/) {
    if (!_worldBoundBuffer && _device) {
        _worldBoundBuffer = _device->createBuffer(uniformBufferInfo(WORLD_BOUND_BUFFER_SIZE, true));
    }
}

void Model::updateLocalDescriptors(int32_t subModelIndex, gfx::DescriptorSet* descriptorSet) {
    if (forwardsToScript()) {
        _eventTarget->updateLocalDescriptors.emit(this, subModelIndex, descriptorSet);
        _calledFromJS = false;
        return;
    }
    // The buffer may be missing when there is no device; the set then keeps its present binding.
    if (_localBuffer && descriptorSet)
        descriptorSet->bindBuffer(BINDING_LOCAL, _localBuffer.get(), 0);
}

void Model::updateLocalSHDescriptors(int32_t subModelIndex, gfx::DescriptorSet* descriptorSet) {
    if (forwardsToScript()) {
        _eventTarget->updateLocalSHDescriptor.emit(this, subModelIndex, descriptorSet);
        _calledFromJS = false;
        return;
    }
    if (_localSHBuffer && descriptorSet) {
        descriptorSet->bindBuffer(BINDING_SH, _localSHBuffer.get(), 0);
    }
}

void Model::updateWorldBoundDescriptors(int32_t subModelIndex, gfx::DescriptorSet* descriptorSet) {
    if (forwardsToScript()) {
        _eventTarget->updateWorldBound.emit(this, subModelIndex, descriptorSet);
        _calledFromJS = false;
        return;
    }
    if (_worldBoundBuffer && descriptorSet) {
        // Slot 0 does not clash with the local buffer, because updateAttributesAndBinding passes
        // the sub-model's separate world-bound set.
        descriptorSet->bindBuffer(BINDING_LOCAL, _worldBoundBuffer.get(), 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Lightmap and reflection-probe textures.

void Model::bindToSubModels(uint32_t binding, gfx::Texture* texture, bool mipmapped) {
    // A null texture leaves the current bindings in place, so callers choose their fallback first.
    if (!texture || !_device) return;
    gfx::Sampler* sampler = _device->getSampler(clampSampler(mipmapped));
    for (const IntrusivePtr<SubModel>& subModel : _subModels) {
        gfx::DescriptorSet* set = subModel ? subModel->getDescriptorSet() : nullptr;
        if (!set) continue;
        set->bindTexture(binding, texture, 0);
        set->bindSampler(binding, sampler, 0);
        set->update();
    }
}

// Only stores the values: nothing is bound and the local block is not marked, which is what
// updateLightingmap adds.
void Model::initLightingmap(Texture2D* texture, const Vec4& uvParam) {
    _lightmap = texture;
    _lightmapUVParam = uvParam;
}

void Model::updateLightingmap(Texture2D* texture, const Vec4& uvParam) {
    initLightingmap(texture, uvParam);
    // The UV parameters sit in the local block at byte 128, so it has to be written again.
    _localDataUpdated = true;
    TextureBase* chosen =
        texture ? static_cast<TextureBase*>(texture) : builtinTexture("empty-texture");
    if (!chosen) return;
    // The built-in fallback is sampled without mipmaps, whatever levels it may have.
    const bool mipmapped = texture && texture->getMipmaps().size() > 1;
    bindToSubModels(BINDING_LIGHTMAP, chosen->getGFXTexture(), mipmapped);
}

namespace {

// Binds a cube map (or the built-in default one) with a sampler for its own settings.
void bindCube(gfx::Device* device, const std::vector<IntrusivePtr<SubModel>>& subModels,
              uint32_t binding, TextureCube* cube) {
    TextureBase* chosen =
        cube ? static_cast<TextureBase*>(cube) : builtinTexture("default-cube-texture");
    gfx::Texture* texture = chosen ? chosen->getGFXTexture() : nullptr;
    if (!texture || !device) return;
    // Unlike bindToSubModels, which clamps with linear filtering, this takes the sampler from the
    // texture's own settings, including those of the default cube.
    gfx::Sampler* sampler = device->getSampler(chosen->getSamplerInfo());
    for (const IntrusivePtr<SubModel>& subModel : subModels) {
        gfx::DescriptorSet* set = subModel ? subModel->getDescriptorSet() : nullptr;
        if (!set) continue;
        set->bindTexture(binding, texture, 0);
        set->bindSampler(binding, sampler, 0);
        set->update();
    }
}

} // namespace

void Model::updateReflectionProbeCubemap(TextureCube* texture) {
    // The local block carries the probe's mip count next to its size, and that follows the cube
    // map, so it is written again.
    _localDataUpdated = true;
    bindCube(_device, _subModels, BINDING_PROBE_CUBE, texture);
}

void Model::updateReflectionProbeBlendCubemap(TextureCube* texture) {
    _localDataUpdated = true;
    bindCube(_device, _subModels, BINDING_PROBE_BLEND_CUBE, texture);
}

void Model::updateReflectionProbePlanarMap(gfx::Texture* texture) {
    _localDataUpdated = true;
    gfx::Texture* chosen = texture;
    if (!chosen) {
        TextureBase* empty = builtinTexture("empty-texture");
        chosen = empty ? empty->getGFXTexture() : nullptr;
    }
    // Without the built-in texture the choice is still null here, and bindToSubModels then does
    // nothing.
    bindToSubModels(BINDING_PROBE_PLANAR, chosen, false);
}

void Model::updateReflectionProbeDataMap(Texture2D* texture) {
    _localDataUpdated = true;
    TextureBase* chosen =
        texture ? static_cast<TextureBase*>(texture) : builtinTexture("empty-texture");
    gfx::Texture* gfxTexture = chosen ? chosen->getGFXTexture() : nullptr;
    if (!gfxTexture) return;
    // The texture brings its own sampler, so the loop below does not go through bindToSubModels,
    // which would clamp and filter it.
    gfx::Sampler* sampler = chosen->getGFXSampler();
    for (const IntrusivePtr<SubModel>& subModel : _subModels) {
        gfx::DescriptorSet* set = subModel ? subModel->getDescriptorSet() : nullptr;
        if (!set) continue;
        set->bindTexture(BINDING_PROBE_DATA, gfxTexture, 0);
        set->bindSampler(BINDING_PROBE_DATA, sampler, 0);
        set->update();
    }
}

} // namespace ks::scene
