/*
 * Adds punctual lighting by drawing lit sub-models again, once per light that touches them.
 * Gathering copies the scene's valid lights, writes one block per light into a shared uniform
 * buffer, refreshes each light's shadow set, then tests every render object against the lights and
 * files its sub-models either as instanced buffers or as single light passes. Recording replays
 * both lists. A light's index in the copied list ties everything together: it selects the buffer
 * slot, the dynamic offset and the instanced queue. Gathering must therefore finish before
 * recording, and its lists hold until the next gathering or clearing.
 */
#include "kestrel/renderer/pipeline/classic/AdditiveLightQueue.h"

#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/foundation/geometry/Intersect.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/foundation/math/Vec2.h"
#include "kestrel/foundation/math/Vec3.h"
#include "kestrel/foundation/math/Vec4.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/render-runtime/ShaderBindings.h"
#include "kestrel/renderer/pipeline/classic/PipelineUBO.h"
#include "kestrel/renderer/pipeline/classic/RenderInstancedQueue.h"
#include "kestrel/renderer/pipeline/classic/RenderPipeline.h"
#include "kestrel/renderer/pipeline/classic/detail/BlockWriting.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/pipeline/common/InstancedBuffer.h"
#include "kestrel/renderer/pipeline/common/PipelineDescriptions.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/renderer/pipeline/common/PipelineStateManager.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/PointLight.h"
#include "kestrel/scene/RangedDirectionalLight.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/Shadows.h"
#include "kestrel/scene/SphereLight.h"
#include "kestrel/scene/SpotLight.h"
#include "kestrel/scene/SubModel.h"

#include <algorithm>

namespace ks::pipeline {

namespace {

using namespace detail;

// A pass whose scheme is neither this nor instancing gets no additive draws.
constexpr uint32_t BATCHING_NONE = 0;
constexpr uint32_t SHADOW_TYPE_SHADOW_MAP = 1;
constexpr uint32_t LIGHT_BUFFER_BINDING = 1; // the forward-light block of the local set
constexpr uint32_t SHADOW_BLOCK_BINDING = 2;
constexpr uint32_t SPOT_SHADOW_MAP_BINDING = 6;

// Float offsets of the forward-light block's vectors.
constexpr uint32_t LIGHT_POS = 0;
// Each vector takes four floats. The last one starts at 16 and ends at 20, which is 80 bytes and
// matches LIGHT_BLOCK_BYTES.
constexpr uint32_t LIGHT_COLOR = 4;
constexpr uint32_t LIGHT_SIZE_RANGE_ANGLE = 8;
constexpr uint32_t LIGHT_DIR = 12;
constexpr uint32_t LIGHT_BOUNDING_SIZE_VS = 16;

// The process-wide scratch: per sub-model, its first "forward-add" pass or its pass count.
std::vector<uint32_t> gLightPassIndices;

// Leaves the fourth float of the vector alone; callers put a type code, an intensity or a flag
// there.
void put3(float* out, uint32_t at, const Vec3& v) {
    out[at] = v.x;
    out[at + 1] = v.y;
    out[at + 2] = v.z;
}

bool blends(const scene::Pass* pass) {
    const auto& targets = pass->getBlendState().targets;
    return !targets.empty() && targets[0].blend != 0;
}

// True when some sub-model has a forward-add pass.
bool fillLightPassIndices(const scene::Model* model, uint32_t phase) {
    gLightPassIndices.clear();
    bool any = false;
    // A null sub-model still gets an entry, because the caller reads this list with the same index
    // as the model's sub-model list.
    for (const IntrusivePtr<scene::SubModel>& subModel : model->getSubModels()) {
        const auto* passes = subModel ? subModel->getPasses().get() : nullptr;
        const uint32_t count = passes ? static_cast<uint32_t>(passes->size()) : 0;
        uint32_t index = count;
        for (uint32_t i = 0; i < count; ++i) {
            // The phase must equal the bit exactly; a pass that carries further phase bits is not
            // taken.
            if ((*passes)[i] && (*passes)[i]->getPhase() == phase) {
                index = i;
                any = true;
                break;
            }
        }
        gLightPassIndices.push_back(index);
    }
    return any;
}

// Takes a box with half extents of 0.5 through the node's world matrix, so the node's scale sets
// the size of the lit volume. A light without a node gets the untransformed box at the origin.
geometry::AABB rangedLightBox(const scene::Light* light) {
    const geometry::AABB unit(0.0F, 0.0F, 0.0F, 0.5F, 0.5F, 0.5F);
    geometry::AABB box;
    if (Node* node = light->getNode()) {
        unit.transform(node->getWorldMatrix(), &box);
    } else {
        box = unit;
    }
    return box;
}

bool lightTouches(const scene::Light* light, const geometry::AABB* bounds) {
    // A model without bounds can't be tested, so it counts as touched by every light.
    if (!bounds) return true;
    switch (light->getType()) {
    case scene::LightType::SPHERE:
        return geometry::intersectsAabbAabb(
                   *bounds, static_cast<const scene::SphereLight*>(light)->getAABB()) != 0;
    case scene::LightType::POINT:
        return geometry::intersectsAabbAabb(
                   *bounds, static_cast<const scene::PointLight*>(light)->getAABB()) != 0;
    case scene::LightType::SPOT: {
        const auto* spot = static_cast<const scene::SpotLight*>(light);
        // The box test rejects most distant models before the frustum test; the frustum then drops
        // models that lie in the cone's box but outside the cone's frustum.
        return geometry::intersectsAabbAabb(*bounds, spot->getAABB()) != 0 &&
               geometry::intersectsAabbFrustum(*bounds, spot->getFrustum()) != 0;
    }
    case scene::LightType::RANGED_DIRECTIONAL:
        return geometry::intersectsAabbAabb(*bounds, rangedLightBox(light)) != 0;
    // Light types without a test here are kept rather than dropped.
    default: return true;
    }
}

} // namespace

uint32_t AdditiveLightQueue::lightStride(uint32_t uboOffsetAlignment) {
    const uint32_t alignment = std::max(uboOffsetAlignment, 1U);
    // Integer division rounds the block up to whole alignment steps. With an alignment of 256,
    // (256 + 79) / 256 is 1 and the stride 256; with 64, 143 / 64 is 2 and the stride 128.
    return ((alignment + LIGHT_BLOCK_BYTES - 1) / alignment) * alignment;
}

// Without a pipeline or device the queue still has a stride and a CPU copy of the light data, but
// no GPU buffers; later steps test the buffer before using it.
AdditiveLightQueue::AdditiveLightQueue(RenderPipeline* pipeline) : _pipeline(pipeline) {
    gfx::Device* device = pipeline ? pipeline->getDevice() : nullptr;
    const uint32_t alignment = device ? device->getCapabilities().uboOffsetAlignment : 1;
    _lightBufferStride = lightStride(alignment);
    // The stride counted in floats, for indexing the CPU copy: 256 bytes are 64 floats.
    _lightBufferElementCount = _lightBufferStride / 4;
    if (device) {
        _lightBuffer = device->createBuffer(
            gfx::BufferInfo{gfx::BufferUsageBit::UNIFORM | gfx::BufferUsageBit::TRANSFER_DST,
                            gfx::MemoryUsageBit::DEVICE | gfx::MemoryUsageBit::HOST,
                            _lightBufferStride * _lightBufferCount, _lightBufferStride});
        // The view spans a single block at the start of the buffer. Sub-models bind this view, and
        // the dynamic offset given at draw time moves it to the wanted light's slot.
        _firstLightBufferView =
            device->createBuffer(gfx::BufferViewInfo{_lightBuffer, 0, LIGHT_BLOCK_BYTES});
    }
    _lightBufferData.resize(static_cast<size_t>(_lightBufferElementCount) * _lightBufferCount);
    // One element, since the local set is bound with a single dynamic offset; recording overwrites
    // it before each use.
    _dynamicOffsets.resize(1, 0);
    _phaseID = getPhaseBit("forward-add");
}

AdditiveLightQueue::~AdditiveLightQueue() {
    clear();
    _firstLightBufferView = nullptr;
    _lightBuffer = nullptr;
}

// Empties what the last gathering produced, while the light buffer, its capacity and its CPU copy
// stay for reuse. The instanced queues are cleared themselves before the references to them are
// dropped.
void AdditiveLightQueue::clear() {
    for (const IntrusivePtr<RenderInstancedQueue>& queue : _instancedQueues) queue->clear();
    _instancedQueues.clear();
    _lightPasses.clear();
    _lightIndexOffset.clear();
    _instancedLights.clear();
}

void AdditiveLightQueue::gatherLightPasses(const scene::Camera* camera,
                                           gfx::CommandBuffer* cmdBuffer) {
    // Clearing comes before the early returns, so a frame without scene data or lights leaves
    // nothing old to record.
    clear();
    const PipelineSceneData* sceneData = _pipeline ? _pipeline->getPipelineSceneData() : nullptr;
    if (!sceneData) return;
    const auto& valid = sceneData->getValidPunctualLights();
    _validPunctualLights.assign(valid.begin(), valid.end());
    if (_validPunctualLights.empty()) return;

    // The uniform update has to precede the object loop: it may grow the buffer and replace the
    // view that the loop binds into the sub-models' sets.
    updateUBOs(camera, cmdBuffer);
    updateLightDescriptorSet(camera, cmdBuffer);

    for (const RenderObject& object : sceneData->getRenderObjects()) {
        const scene::Model* model = object.model;
        // Also fills the pass index list that the sub-model loop below reads, so this call must
        // come right before that loop's work on the same model.
        if (!model || !fillLightPassIndices(model, _phaseID)) continue;

        _lightIndices.clear();
        const geometry::AABB* bounds = model->getWorldBounds();
        for (uint32_t i = 0; i < _validPunctualLights.size(); ++i) {
            // A null light is skipped but keeps its number, so the following lights still match
            // their slots.
            const scene::Light* light = _validPunctualLights[i];
            if (light && lightTouches(light, bounds)) _lightIndices.push_back(i);
        }
        if (_lightIndices.empty()) continue;

        const auto& subModels = model->getSubModels();
        for (size_t j = 0; j < subModels.size(); ++j) {
            scene::SubModel* subModel = subModels[j].get();
            const uint32_t passIndex = gLightPassIndices[j];
            scene::Pass* pass = subModel ? subModel->getPass(passIndex) : nullptr;
            const scene::Pass* first = subModel ? subModel->getPass(0) : nullptr;
            // The first pass decides whether a sub-model counts as opaque; a blended one gets no
            // additive draws even if it has a matching pass.
            if (!pass || !first || blends(first)) continue;
            if (gfx::DescriptorSet* set = subModel->getDescriptorSet()) {
                // Bound anew at each gathering, so a sub-model never keeps the view of a buffer
                // that has since grown.
                set->bindBuffer(LIGHT_BUFFER_BINDING, _firstLightBufferView.get(), 0);
                set->update();
            }
            addRenderQueue(subModel, model, pass, passIndex);
        }
    }

    // Lists every valid light, including those no instanced queue uses, so that entry i belongs to
    // instanced queue i. With a stride of 256, light 3 gets offset 768.
    for (uint32_t i = 0; i < _validPunctualLights.size(); ++i) {
        _instancedLights.push_back(_validPunctualLights[i]);
        _lightIndexOffset.push_back(i * _lightBufferStride);
    }

    // Uploading waits until all objects are merged, since each one may still add instances to a
    // buffer.
    for (const IntrusivePtr<RenderInstancedQueue>& queue : _instancedQueues) {
        queue->uploadBuffers(cmdBuffer);
    }
}

// Files one sub-model under the lights in _lightIndices, which the caller has just filled for this
// model. Instancing spreads it over one queue per light, while the unbatched path makes a single
// LightPass holding all its lights.
void AdditiveLightQueue::addRenderQueue(scene::SubModel* subModel, const scene::Model* model,
                                        scene::Pass* pass, uint32_t passIndex) {
    const uint32_t layer = model->getNode() ? model->getNode()->getLayer() : 0;
    const uint32_t scheme = pass->getBatchingScheme();
    LightPass lightPass;
    lightPass.subModel = subModel;
    lightPass.pass = pass;
    lightPass.shader = subModel->getShader(passIndex);
    for (const uint32_t lightIndex : _lightIndices) {
        const scene::Light* light = _validPunctualLights[lightIndex];
        // The light must see every layer bit of the model: visibility 6 accepts layer 2 and
        // refuses layer 8. A model without a node has layer 0 and passes for any light.
        if ((light->getVisibility() & layer) != layer) continue;
        if (scheme == BATCHING_INSTANCING) {
            // Instances are merged per light index, because all instances of one buffer are drawn
            // with the same light.
            InstancedBuffer* buffer = pass->getInstancedBuffer(static_cast<int32_t>(lightIndex));
            if (!buffer || !buffer->merge(subModel, passIndex)) continue;
            buffer->setDynamicOffset(0, _lightBufferStride);
            // Queues are created up to this light's index to keep position and light equal. If
            // light 3 comes first, queues 0 to 2 are made as well and stay empty until used.
            while (_instancedQueues.size() <= lightIndex) {
                _instancedQueues.emplace_back(new RenderInstancedQueue());
            }
            _instancedQueues[lightIndex]->add(buffer);
        } else if (scheme == BATCHING_NONE) {
            // The two lists grow together; recording reads both with one index.
            lightPass.lights.push_back(light);
            lightPass.dynamicOffsets.push_back(lightIndex * _lightBufferStride);
        }
    }
    // Queued even if the layer test refused every light; recording then runs no draw for it.
    if (scheme == BATCHING_NONE) _lightPasses.push_back(std::move(lightPass));
}

// Writes each light's block into the CPU copy and uploads the copy in one go. Slot i belongs to
// light i, which is what the dynamic offsets count on.
void AdditiveLightQueue::updateUBOs(const scene::Camera* camera, gfx::CommandBuffer* cmdBuffer) {
    const PipelineSceneData* sceneData = _pipeline->getPipelineSceneData();
    const bool hdr = sceneData->isHDR();
    const float exposure = camera ? camera->getExposure() : 1.0F;
    const scene::Shadows* shadows = sceneData->getShadows();

    const auto count = static_cast<uint32_t>(_validPunctualLights.size());
    if (count > _lightBufferCount) {
        // Capacity doubles until it fits and never shrinks: 40 lights take 16 to 32 to 64 slots,
        // so small changes in the light count seldom resize the buffer.
        uint32_t capacity = _lightBufferCount;
        while (capacity < count) capacity *= 2;
        _lightBufferCount = capacity;
        if (_lightBuffer) {
            _lightBuffer->resize(_lightBufferStride * _lightBufferCount);
            if (gfx::Device* device = _pipeline->getDevice()) {
                // The view is made again so that it refers to the resized buffer.
                _firstLightBufferView =
                    device->createBuffer(gfx::BufferViewInfo{_lightBuffer, 0, LIGHT_BLOCK_BYTES});
            }
        }
        // The CPU copy has to grow in step, as the upload sends all of it and its size must match
        // the buffer's.
        _lightBufferData.resize(static_cast<size_t>(_lightBufferElementCount) * _lightBufferCount);
    }

    for (uint32_t i = 0; i < count; ++i) {
        const scene::Light* light = _validPunctualLights[i];
        if (!light) continue;
        // With 64 floats per slot, light 2 starts at float 128, which is byte 512 and equals its
        // dynamic offset of 2 * 256.
        float* out = _lightBufferData.data() + static_cast<size_t>(i) * _lightBufferElementCount;
        Vec3 color = light->getColor();
        if (light->isUseColorTemperature()) {
            const Vec3& temperature = light->getColorTemperatureRGB();
            color = Vec3(color.x * temperature.x, color.y * temperature.y, color.z * temperature.z);
        }
        // HDR values are scaled by the camera's exposure and the meter scale: exposure 0.0001 and
        // a value of 5 give 0.0001 * 5 * 10000 = 5. LDR values go in unchanged.
        auto intensity = [&](float hdrValue, float ldrValue) {
            return hdr ? exposure * hdrValue * _lightMeterScale : ldrValue;
        };
        switch (light->getType()) {
        case scene::LightType::SPHERE: {
            const auto* sphere = static_cast<const scene::SphereLight*>(light);
            put3(out, LIGHT_POS, sphere->getPosition());
            // The fourth float of the position carries the light type: 1 sphere, 2 spot, 3 point,
            // 4 ranged directional.
            out[LIGHT_POS + 3] = 1.0F;
            put3(out, LIGHT_COLOR, color);
            out[LIGHT_COLOR + 3] = intensity(sphere->getLuminanceHDR(), sphere->getLuminanceLDR());
            put4(out, LIGHT_SIZE_RANGE_ANGLE, sphere->getSize(), sphere->getRange(), 0.0F, 0.0F);
            break;
        }
        case scene::LightType::SPOT: {
            const auto* spot = static_cast<const scene::SpotLight*>(light);
            put3(out, LIGHT_POS, spot->getPosition());
            out[LIGHT_POS + 3] = 2.0F;
            put3(out, LIGHT_COLOR, color);
            out[LIGHT_COLOR + 3] = intensity(spot->getLuminanceHDR(), spot->getLuminanceLDR());
            // The flag is set only if shadows are on for both the scene and this light and the
            // scene uses shadow maps; any other shadow type leaves the spot unshadowed.
            const bool shadowed = shadows && shadows->isEnabled() && spot->isShadowEnabled() &&
                                  shadows->getType() == SHADOW_TYPE_SHADOW_MAP;
            put4(out, LIGHT_SIZE_RANGE_ANGLE, spot->getSize(), spot->getRange(),
                 spot->getSpotAngle(), shadowed ? 1.0F : 0.0F);
            put3(out, LIGHT_DIR, spot->getDirection());
            put4(out, LIGHT_BOUNDING_SIZE_VS, 0.0F, 0.0F, 0.0F,
                 spot->getAngleAttenuationStrength());
            break;
        }
        case scene::LightType::POINT: {
            const auto* point = static_cast<const scene::PointLight*>(light);
            put3(out, LIGHT_POS, point->getPosition());
            out[LIGHT_POS + 3] = 3.0F;
            put3(out, LIGHT_COLOR, color);
            out[LIGHT_COLOR + 3] = intensity(point->getLuminanceHDR(), point->getLuminanceLDR());
            put4(out, LIGHT_SIZE_RANGE_ANGLE, 0.0F, point->getRange(), 0.0F, 0.0F);
            break;
        }
        case scene::LightType::RANGED_DIRECTIONAL: {
            const auto* ranged = static_cast<const scene::RangedDirectionalLight*>(light);
            put3(out, LIGHT_POS, ranged->getPosition());
            out[LIGHT_POS + 3] = 4.0F;
            put3(out, LIGHT_COLOR, color);
            out[LIGHT_COLOR + 3] =
                intensity(ranged->getIlluminanceHDR(), ranged->getIlluminanceLDR());
            // This type has no size, range or angle to store, so the vector holds the light's
            // right axis instead; with the direction it gives the orientation of the box.
            put3(out, LIGHT_SIZE_RANGE_ANGLE, ranged->getRight());
            out[LIGHT_SIZE_RANGE_ANGLE + 3] = 0.0F;
            put3(out, LIGHT_DIR, ranged->getDirection());
            out[LIGHT_DIR + 3] = 0.0F;
            const Vec3& scale = ranged->getScale();
            // Half the scale gives the half extents: a scale of (4, 2, 6) is stored as (2, 1, 3),
            // in line with the 0.5 box used for the touch test.
            put4(out, LIGHT_BOUNDING_SIZE_VS, scale.x * 0.5F, scale.y * 0.5F, scale.z * 0.5F, 0.0F);
            break;
        }
        default: break; // other lights have no slot layout
        }
    }

    if (cmdBuffer && _lightBuffer) {
        // Sends every slot up to the capacity, used or not.
        cmdBuffer->updateBuffer(_lightBuffer, _lightBufferData.data(),
                                static_cast<uint32_t>(_lightBufferData.size() * sizeof(float)));
    }
}

// Fills the shadow block of each light's own descriptor set, which recording binds as the global
// set. Without a set manager or shadow settings nothing is written.
void AdditiveLightQueue::updateLightDescriptorSet(const scene::Camera* camera,
                                                  gfx::CommandBuffer* cmdBuffer) {
    const PipelineSceneData* sceneData = _pipeline->getPipelineSceneData();
    GlobalDSManager* manager = _pipeline->getGlobalDSManager();
    const scene::Shadows* shadows = sceneData->getShadows();
    gfx::Device* device = _pipeline->getDevice();
    if (!manager || !shadows) return;
    const scene::RenderScene* scene = camera ? camera->getScene() : nullptr;
    const bool hasMainLight = scene && scene->getMainLight();
    // Tells the shader whether depth is packed: 0 where the device supports R32 float textures, 1
    // where it does not.
    const float packing = supportsR32FloatTexture(device) ? 0.0F : 1.0F;
    const Vec2& mapSize = shadows->getShadowMapSize();

    for (const scene::Light* light : _validPunctualLights) {
        if (!light) continue;
        gfx::DescriptorSet* set = manager->getOrCreateDescriptorSet(light);
        if (!set) continue;
        // The scratch array is shared by all lights, so it is zeroed first; otherwise a point
        // light would inherit the matrices of the spot light before it.
        _shadowUBO.fill(0.0F);
        float* out = _shadowUBO.data();
        switch (light->getType()) {
        case scene::LightType::SPHERE:
        case scene::LightType::POINT: {
            if (hasMainLight) PipelineUBO::fillPlanarShadowPlane(shadows, out);
            put4(out, SHADOW_WHPB_INFO, mapSize.x, mapSize.y, 1.0F, 0.0F);
            // The same type codes as in the light block, 1 for sphere and 3 for point.
            const float kind = light->getType() == scene::LightType::SPHERE ? 1.0F : 3.0F;
            put4(out, SHADOW_LPNN_INFO, kind, packing, 0.0F, 0.0F);
            break;
        }
        case scene::LightType::SPOT: {
            const auto* spot = static_cast<const scene::SpotLight*>(light);
            if (hasMainLight) PipelineUBO::fillPlanarShadowPlane(shadows, out);
            Mat4 view;
            // The light's view matrix is the inverse of its node's world matrix, bringing world
            // positions into the light's space.
            if (Node* node = spot->getNode()) view = node->getWorldMatrix().inverted();
            const gfx::DeviceCaps* caps = device ? &device->getCapabilities() : nullptr;
            Mat4 proj;
            // A square projection with the spot's angle as field of view and its range as far
            // plane. Clip-space depth and the sign of y come from the device, with -1 and 1
            // standing in when there is none.
            Mat4::createPerspective(spot->getAngle(), 1.0F, 0.001F, spot->getRange(), true,
                                    caps ? caps->clipSpaceMinZ : -1.0F,
                                    caps ? caps->clipSpaceSignY : 1.0F, 0, proj);
            Mat4 viewProj;
            // The projection is the left factor, so a position goes through the view first.
            Mat4::multiply(proj, view, viewProj);
            const Mat4 inverseProj = proj.inverted();
            putMat(out, MAT_LIGHT_VIEW, view);
            putMat(out, MAT_LIGHT_VIEW_PROJ, viewProj);
            // The depth terms of the inverse projection, in the same element order as the forward
            // ones below, let depth be converted both ways without full matrices.
            put4(out, SHADOW_INV_PROJ_DEPTH_INFO, inverseProj.m[10], inverseProj.m[14],
                 inverseProj.m[11], inverseProj.m[15]);
            put4(out, SHADOW_PROJ_DEPTH_INFO, proj.m[10], proj.m[14], proj.m[11], proj.m[15]);
            put4(out, SHADOW_PROJ_INFO, proj.m[0], proj.m[5], 1.0F / proj.m[0], 1.0F / proj.m[5]);
            put4(out, SHADOW_NFLS_INFO, 0.1F, spot->getRange(), 0.0F, 0.0F);
            put4(out, SHADOW_WHPB_INFO, mapSize.x, mapSize.y, spot->getShadowPcf(),
                 spot->getShadowBias());
            put4(out, SHADOW_LPNN_INFO, 2.0F, packing, spot->getShadowNormalBias(), 0.0F);
            const auto& framebuffers = sceneData->getShadowFramebufferMap();
            const auto it = framebuffers.find(light);
            // The shadow map is bound only once a framebuffer with a color texture exists for this
            // light; until then the binding stays as it was.
            if (it != framebuffers.end() && it->second && !it->second->getColorTextures().empty()) {
                set->bindTexture(SPOT_SHADOW_MAP_BINDING, it->second->getColorTextures().front(),
                                 0);
            }
            break;
        }
        // Ranged directional lights have no case here, so apart from the shadow color their block
        // stays zero.
        default: break;
        }
        const Vec4& shadowColor = shadows->getShadowColor4f();
        put4(out, SHADOW_COLOR, shadowColor.x, shadowColor.y, shadowColor.z, shadowColor.w);
        // Applies the texture binding made above; the block's contents travel separately through
        // the command buffer.
        set->update();
        if (cmdBuffer) {
            if (gfx::Buffer* buffer = set->getBuffer(SHADOW_BLOCK_BINDING)) {
                cmdBuffer->updateBuffer(buffer, _shadowUBO.data(),
                                        static_cast<uint32_t>(_shadowUBO.size() * sizeof(float)));
            }
        }
    }
}

// Records the instanced queues first, then the single passes. It needs the descriptor sets and
// offsets from the last gathering and changes only the offset scratch.
void AdditiveLightQueue::recordCommandBuffer(gfx::Device* device, gfx::RenderPass* renderPass,
                                             gfx::CommandBuffer* cmdBuffer) {
    if (!_pipeline || !cmdBuffer) return;
    GlobalDSManager* manager = _pipeline->getGlobalDSManager();
    const PipelineUBO* ubo = _pipeline->getPipelineUBO();
    const uint32_t cameraOffset = ubo ? ubo->getCameraBlockOffset() : 0;
    if (!manager) return;

    // There may be fewer queues than lights, since queues exist only up to the highest light index
    // that got an instance.
    for (size_t l = 0; l < _instancedQueues.size() && l < _instancedLights.size(); ++l) {
        _dynamicOffsets[0] = _lightIndexOffset[l];
        gfx::DescriptorSet* lightSet = manager->getOrCreateDescriptorSet(_instancedLights[l]);
        _instancedQueues[l]->recordCommandBuffer(device, renderPass, cmdBuffer, lightSet,
                                                 cameraOffset, &_dynamicOffsets);
    }

    for (const LightPass& lightPass : _lightPasses) {
        gfx::InputAssembler* ia = lightPass.subModel->getInputAssembler();
        gfx::PipelineState* pso = PipelineStateManager::getOrCreatePipelineState(
            lightPass.pass, lightPass.shader, ia, renderPass, 0);
        if (!pso) continue; // the state manager said why
        cmdBuffer->bindPipelineState(pso);
        // The material set and input assembler are the same for all lights of a sub-model, so they
        // are bound once; inside the loop only the global and local sets change.
        cmdBuffer->bindDescriptorSet(materialSet, lightPass.pass->getDescriptorSet(), 0, nullptr);
        cmdBuffer->bindInputAssembler(ia);
        for (size_t j = 0; j < lightPass.lights.size(); ++j) {
            gfx::DescriptorSet* lightSet = manager->getOrCreateDescriptorSet(lightPass.lights[j]);
            // The light's set takes the place of the usual global set, and its one dynamic offset
            // picks the current camera's block.
            cmdBuffer->bindDescriptorSet(globalSet, lightSet, 1, &cameraOffset);
            // Moves the shared one-block view to this light's slot, so one local set serves all
            // lights of the sub-model.
            _dynamicOffsets[0] = lightPass.dynamicOffsets[j];
            cmdBuffer->bindDescriptorSet(localSet, lightPass.subModel->getDescriptorSet(),
                                         static_cast<uint32_t>(_dynamicOffsets.size()),
                                         _dynamicOffsets.data());
            cmdBuffer->draw(ia->getDrawInfo());
        }
    }
}

} // namespace ks::pipeline
