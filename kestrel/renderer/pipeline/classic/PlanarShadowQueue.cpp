/*
 * Gathering takes shadow casters from the camera's scene, keeps those whose projected box meets
 * the camera frustum, and sends their sub-models either to the instanced queue or to three
 * parallel lists of sub-model, shader and pass. Recording replays the instanced batches and then
 * the lists, index by index, so it draws what the latest gather left behind. Both steps test the
 * shadow settings themselves. The lists hold raw pointers, so the gathered objects must stay alive
 * until recording is done.
 */
#include "kestrel/renderer/pipeline/classic/PlanarShadowQueue.h"

#include "kestrel/assets/Material.h"
#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/foundation/geometry/Frustum.h"
#include "kestrel/foundation/geometry/Intersect.h"
#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/render-runtime/ShaderBindings.h"
#include "kestrel/renderer/pipeline/classic/RenderInstancedQueue.h"
#include "kestrel/renderer/pipeline/classic/RenderPipeline.h"
#include "kestrel/renderer/pipeline/classic/RenderQueue.h"
#include "kestrel/renderer/pipeline/classic/detail/BlockWriting.h"
#include "kestrel/renderer/pipeline/common/InstancedBuffer.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/renderer/pipeline/common/PipelineStateManager.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/Shadows.h"
#include "kestrel/scene/SubModel.h"

namespace ks::pipeline {

namespace {

using detail::BATCHING_INSTANCING;

constexpr uint32_t SHADOW_TYPE_PLANAR = 0;
constexpr uint32_t PLANAR_SHADOW_VISIBILITY_BIT = 1U << 30;
// A normal shorter than this gives no usable plane direction: (0, 0, 0) turns planar shadows off,
// while (0, 1, 0) has length 1 and passes.
constexpr float MIN_NORMAL_LENGTH = 0.000001F;

} // namespace

PlanarShadowQueue::PlanarShadowQueue(RenderPipeline* pipeline)
    : _pipeline(pipeline), _instancedQueue(new RenderInstancedQueue()) {
    _phaseID = getPhaseBit("planar-shadow");
}

PlanarShadowQueue::~PlanarShadowQueue() { destroy(); }

// Treats a missing pipeline, scene data or shadow object as off, which is also how a cleared queue
// stays silent.
bool PlanarShadowQueue::planarShadowsOn() const {
    const PipelineSceneData* sceneData = _pipeline ? _pipeline->getPipelineSceneData() : nullptr;
    const scene::Shadows* shadows = sceneData ? sceneData->getShadows() : nullptr;
    return shadows && shadows->isEnabled() && shadows->getType() == SHADOW_TYPE_PLANAR &&
           shadows->getNormal().length() >= MIN_NORMAL_LENGTH;
}

void PlanarShadowQueue::gatherShadowPasses(scene::Camera* camera, gfx::CommandBuffer* cmdBuffer) {
    // The lists are emptied before the early returns below, so a gather that finds nothing to do
    // cannot leave an earlier camera's draws for recording.
    _castModels.clear();
    _subModels.clear();
    _shaders.clear();
    _passes.clear();
    // clear() drops the instanced queue, so a later gather has to make a new one before using it.
    if (!_instancedQueue) _instancedQueue = new RenderInstancedQueue();
    _instancedQueue->clear();
    if (!planarShadowsOn() || !camera) return;

    const scene::RenderScene* scene = camera->getScene();
    // Besides a main light, the camera needs bit 30 (0x40000000) in its visibility mask.
    if (!scene || !scene->getMainLight() ||
        (camera->getVisibility() & PLANAR_SHADOW_VISIBILITY_BIT) == 0) {
        return;
    }
    scene::Shadows* shadows = _pipeline->getPipelineSceneData()->getShadows();

    for (const IntrusivePtr<scene::Model>& held : scene->getModels()) {
        scene::Model* model = held.get();
        if (scene->isCulledByLod(camera, model) || !model->isEnabled() || !model->isCastShadow() ||
            !model->getNode() || !model->getWorldBounds()) {
            continue;
        }
        // These are the casters before the frustum test, so getCastModels() can name models that
        // end up with no draw.
        _castModels.push_back(model);
    }

    const geometry::Frustum* frustum = camera->getFrustum();
    for (scene::Model* model : _castModels) {
        geometry::AABB projected;
        // The box is tested where the shadow falls, not where the model stands, because a model
        // outside the view can still throw a shadow into it.
        model->getWorldBounds()->transform(shadows->getMatLight(), &projected);
        // Without a frustum no model passes.
        if (!frustum || !geometry::intersectsAabbFrustum(projected, *frustum)) continue;
        for (const IntrusivePtr<scene::SubModel>& held : model->getSubModels()) {
            scene::SubModel* subModel = held.get();
            if (!subModel || !subModel->getPasses()) continue;
            const auto& passes = *subModel->getPasses();
            // The pass count stands for "not found". With three passes and a match at index 1,
            // found becomes 1; with no match it stays 3. An empty pass list gives 0 == 0 and so
            // takes the planar material too.
            uint32_t found = static_cast<uint32_t>(passes.size());
            for (uint32_t i = 0; i < passes.size(); ++i) {
                if (passes[i] && passes[i]->getPhase() == _phaseID) {
                    found = i;
                    break;
                }
            }
            if (found == passes.size()) {
                // No pass of its own: the shadows' planar material draws it (asking for the
                // shader makes the material on first use).
                gfx::Shader* shader = shadows->getPlanarShader(subModel->getPatches());
                const Material* planarMaterial = shadows->getMaterial();
                scene::Pass* pass = nullptr;
                if (planarMaterial && planarMaterial->getPasses() &&
                    !planarMaterial->getPasses()->empty()) {
                    pass = planarMaterial->getPasses()->front().get();
                }
                if (!pass) continue; // the shadows logged why they have no material
                _subModels.push_back(subModel);
                _shaders.push_back(shader);
                _passes.push_back(pass);
                continue;
            }
            scene::Pass* pass = passes[found].get();
            if (pass->getBatchingScheme() == BATCHING_INSTANCING) {
                InstancedBuffer* buffer = pass->getInstancedBuffer(0);
                // An instanced sub-model stays out of the three lists, and its buffer is queued
                // only when merge reports success.
                if (buffer && buffer->merge(subModel, found)) _instancedQueue->add(buffer);
                continue;
            }
            // The three lists grow together, here and in the fallback above, because recording
            // pairs them by index.
            _subModels.push_back(subModel);
            _shaders.push_back(subModel->getShader(found));
            _passes.push_back(pass);
        }
    }

    // Runs after the last merge, so the upload covers the instances of the whole gather.
    _instancedQueue->uploadBuffers(cmdBuffer);
}

void PlanarShadowQueue::recordCommandBuffer(gfx::Device* device, gfx::RenderPass* renderPass,
                                            gfx::CommandBuffer* cmdBuffer, uint32_t subpassID) {
    // Asked again because the settings may have changed since the gather; the lists are then left
    // undrawn.
    if (!planarShadowsOn()) return;
    if (_instancedQueue) _instancedQueue->recordCommandBuffer(device, renderPass, cmdBuffer);
    for (size_t i = 0; i < _subModels.size(); ++i) {
        recordSubModelDraw(_subModels[i], _passes[i], _shaders[i], renderPass, subpassID,
                           cmdBuffer);
    }
}

// Only the constructor sets the pipeline, so a cleared queue neither gathers nor records anything
// again.
void PlanarShadowQueue::clear() {
    _pipeline = nullptr;
    if (_instancedQueue) _instancedQueue->clear();
    _instancedQueue = nullptr;
    _castModels.clear();
    _subModels.clear();
    _shaders.clear();
    _passes.clear();
}

// Also asks the vectors to give back their capacity, which clear() alone keeps. The destructor
// calls it again after an explicit destroy, and it then works on empty lists.
void PlanarShadowQueue::destroy() {
    clear();
    _castModels.shrink_to_fit();
    _subModels.shrink_to_fit();
    _shaders.shrink_to_fit();
    _passes.shrink_to_fit();
}

} // namespace ks::pipeline
