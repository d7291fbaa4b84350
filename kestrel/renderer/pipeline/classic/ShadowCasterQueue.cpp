/*
 * Collects the sub-models that cast into one light's shadow map and then records their draws.
 * gatherLightPasses empties the queue, picks the models by the kind of light and hands each to
 * add, which sorts its shadow pass either into an instanced buffer or into three parallel lists.
 * The instanced buffers are uploaded at the end of gathering, so recordCommandBuffer has to come
 * after it, inside the render pass. Whatever was gathered stays until the next gather, clear or
 * destroy.
 */
#include "kestrel/renderer/pipeline/classic/ShadowCasterQueue.h"

#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/foundation/geometry/Intersect.h"
#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/render-runtime/ShaderBindings.h"
#include "kestrel/renderer/pipeline/classic/RenderInstancedQueue.h"
#include "kestrel/renderer/pipeline/classic/RenderPipeline.h"
#include "kestrel/renderer/pipeline/classic/RenderQueue.h"
#include "kestrel/renderer/pipeline/classic/detail/BlockWriting.h"
#include "kestrel/renderer/pipeline/common/InstancedBuffer.h"
#include "kestrel/renderer/pipeline/common/PipelineDescriptions.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/renderer/pipeline/common/PipelineStateManager.h"
#include "kestrel/renderer/pipeline/common/SceneCulling.h"
#include "kestrel/renderer/pipeline/common/shadow/CSMLayers.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/DirectionalLight.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/Shadows.h"
#include "kestrel/scene/SpotLight.h"
#include "kestrel/scene/SubModel.h"

namespace ks::pipeline {

namespace {

using detail::BATCHING_INSTANCING;

constexpr uint32_t SHADOW_TYPE_SHADOW_MAP = 1;

} // namespace

// The phase bit is looked up once here, and add compares every pass against it.
ShadowCasterQueue::ShadowCasterQueue(RenderPipeline* pipeline)
    : _pipeline(pipeline), _instancedQueue(new RenderInstancedQueue()) {
    _phaseID = getPhaseBit("shadow-caster");
}

ShadowCasterQueue::~ShadowCasterQueue() { destroy(); }

void ShadowCasterQueue::gatherLightPasses(scene::Camera* camera, const scene::Light* light,
                                          gfx::CommandBuffer* cmdBuffer, uint32_t level) {
    // Clearing comes before the checks, so a light that is refused leaves an empty queue and not
    // the draws of the light before it.
    clear();
    // destroy drops the instanced queue; making a new one here lets the queue be used again
    // afterwards.
    if (!_instancedQueue) _instancedQueue = new RenderInstancedQueue();
    PipelineSceneData* sceneData = _pipeline ? _pipeline->getPipelineSceneData() : nullptr;
    const scene::Shadows* shadows = sceneData ? sceneData->getShadows() : nullptr;
    // Only shadows of the shadow-map type are gathered; with another type, or shadows switched
    // off, nothing is added and nothing uploaded.
    if (!light || !shadows || !shadows->isEnabled() ||
        shadows->getType() != SHADOW_TYPE_SHADOW_MAP) {
        return;
    }
    CSMLayers* layers = sceneData->getCSMLayers();

    switch (light->getType()) {
    case scene::LightType::SPOT: {
        const auto* spot = static_cast<const scene::SpotLight*>(light);
        if (!spot->isShadowEnabled() || !layers) break;
        const uint32_t visibility = spot->getVisibility();
        // Spot lights have no caster list of their own: they filter the scene-wide one by layer,
        // flags and frustum. The camera and level play no part here.
        for (const RenderObject& object : layers->getCastShadowObjects()) {
            scene::Model* model = object.model;
            const Node* node = model ? model->getNode() : nullptr;
            const geometry::AABB* bounds = model ? model->getWorldBounds() : nullptr;
            // Every layer bit of the node must be in the light's visibility, not just one. Layer
            // 0b0110 against visibility 0b0010 leaves 0b0100 and is skipped; against 0b0111 it
            // leaves 0 and passes.
            if (!node || (node->getLayer() & ~visibility) != 0 || !model->isEnabled() ||
                !model->isCastShadow() || !bounds ||
                !geometry::intersectsAabbFrustum(*bounds, spot->getFrustum())) {
                continue;
            }
            add(model);
        }
        break;
    }
    case scene::LightType::DIRECTIONAL: {
        const auto* directional = static_cast<const scene::DirectionalLight*>(light);
        if (!directional->isShadowEnabled() || !layers) break;
        // A fixed-area light has one special layer and ignores level; otherwise level picks the
        // cascade whose objects are drawn.
        ShadowTransformInfo* layer =
            directional->isShadowFixedArea() ? layers->getSpecialLayer() : layers->getLayer(level);
        if (!layer) break;
        // Culling has to run before the loop below reads the layer's objects. With the camera's
        // culling off, the list is taken as it stands.
        if (camera && camera->isCullingEnabled())
            shadowCulling(_pipeline ? _pipeline->getPipelineSceneData() : nullptr, camera, layer);
        for (const RenderObject& object : layer->getShadowObjects()) add(object.model);
        break;
    }
    default: break; // other lights cast no shadow map
    }

    // Merging in add only collects instances; they are uploaded once, after the last add. A model
    // added after this point needs another upload before it is recorded.
    _instancedQueue->uploadBuffers(cmdBuffer);
}

// Takes at most one pass from each sub-model. The pass index i also picks the shader and is handed
// to merge, so pass, shader and instance data belong together.
void ShadowCasterQueue::add(scene::Model* model) {
    if (!model) return;
    for (const IntrusivePtr<scene::SubModel>& held : model->getSubModels()) {
        scene::SubModel* subModel = held.get();
        if (!subModel || !subModel->getPasses()) continue;
        const auto& passes = *subModel->getPasses();
        for (uint32_t i = 0; i < passes.size(); ++i) {
            scene::Pass* pass = passes[i].get();
            if (!pass || pass->getPhase() != _phaseID) continue;
            if (pass->getBatchingScheme() == BATCHING_INSTANCING) {
                InstancedBuffer* buffer = pass->getInstancedBuffer(0);
                // The buffer is queued only if it accepted the sub-model.
                if (buffer && buffer->merge(subModel, i) && _instancedQueue) {
                    _instancedQueue->add(buffer);
                }
            } else {
                // The three lists grow together, since recordCommandBuffer reads one draw from the
                // same index in each.
                _subModels.push_back(subModel);
                _passes.push_back(pass);
                _shaders.push_back(subModel->getShader(i));
            }
            break; // only the first shadow-caster pass draws
        }
    }
}

// Instanced draws go first, then the single ones in the order they were added. Expects an open
// render pass on cmdBuffer, and the upload done by gatherLightPasses.
void ShadowCasterQueue::recordCommandBuffer(gfx::Device* device, gfx::RenderPass* renderPass,
                                            gfx::CommandBuffer* cmdBuffer) {
    if (_instancedQueue) _instancedQueue->recordCommandBuffer(device, renderPass, cmdBuffer);
    for (size_t i = 0; i < _subModels.size(); ++i) {
        recordSubModelDraw(_subModels[i], _passes[i], _shaders[i], renderPass, 0, cmdBuffer);
    }
}

void ShadowCasterQueue::clear() {
    _subModels.clear();
    _passes.clear();
    _shaders.clear();
    if (_instancedQueue) _instancedQueue->clear();
}

void ShadowCasterQueue::destroy() {
    // Clears while the instanced queue is still there, so that it is emptied too before this
    // reference to it is dropped.
    clear();
    _instancedQueue = nullptr;
}

} // namespace ks::pipeline
