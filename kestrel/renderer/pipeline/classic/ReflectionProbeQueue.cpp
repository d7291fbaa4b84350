/*
 * Collects what one probe view draws, the skybox first and then the scene models that pass the
 * visibility, bake and range tests, and records it inside a render pass the caller has opened.
 * Sub-models drawn with their default pass get an extra macro patch while gathering, and recording
 * takes it off again after the draws. The list of patched sub-models links the two steps. Each
 * gather therefore needs its recording, or resetMacro, before the next gather, which starts by
 * emptying that list.
 */
#include "kestrel/renderer/pipeline/classic/ReflectionProbeQueue.h"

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
#include "kestrel/renderer/pipeline/common/PipelineDescriptions.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/renderer/pipeline/common/PipelineStateManager.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/ReflectionProbe.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/Skybox.h"
#include "kestrel/scene/SubModel.h"

#include <algorithm>

namespace ks::pipeline {

namespace {

using detail::BATCHING_INSTANCING;

constexpr uint32_t SKYBOX_FLAG = 8;

const scene::IMacroPatch& rgbePatch() {
    static const scene::IMacroPatch patch{"KS_USE_RGBE_OUTPUT", true};
    return patch;
}

// Only the first colour target decides, and a pass without targets counts as not blending.
bool blends(const scene::Pass* pass) {
    const auto& targets = pass->getBlendState().targets;
    return !targets.empty() && targets[0].blend != 0;
}

// The index of the first pass of that phase, or the pass count.
uint32_t firstPassOfPhase(const scene::SubModel* subModel, uint32_t phase) {
    // The pass list must not be null; addRenderObject checks it before calling.
    const auto& passes = *subModel->getPasses();
    for (uint32_t i = 0; i < passes.size(); ++i) {
        if (passes[i] && passes[i]->getPhase() == phase) return i;
    }
    return static_cast<uint32_t>(passes.size());
}

// The node passes when its layer has no bit outside the mask: layer 4 with mask 6 gives 4 & ~6 =
// 0. Layer 9 with mask 8 leaves 1, so the model's own flags decide, where one shared bit is
// enough. A layer of 0 always passes.
bool visibleTo(const scene::Model* model, uint32_t visibility) {
    const Node* node = model->getNode();
    if (node && (node->getLayer() & ~visibility) == 0) return true;
    return (model->getVisFlags() & visibility) != 0;
}

} // namespace

ReflectionProbeQueue::ReflectionProbeQueue(RenderPipeline* pipeline)
    : _pipeline(pipeline), _instancedQueue(new RenderInstancedQueue()) {
    _phaseID = getPhaseBit("default");
    _phaseReflectMapID = getPhaseBit("reflect-map");
}

ReflectionProbeQueue::~ReflectionProbeQueue() { clear(); }

void ReflectionProbeQueue::gatherRenderObjects(const scene::Camera* camera,
                                               gfx::CommandBuffer* cmdBuffer,
                                               const scene::ReflectionProbe* probe) {
    if (!probe) return;
    _subModels.clear();
    _shaders.clear();
    _passes.clear();
    _patched.clear();
    if (!_instancedQueue) _instancedQueue = new RenderInstancedQueue();
    _instancedQueue->clear();

    const PipelineSceneData* sceneData = _pipeline ? _pipeline->getPipelineSceneData() : nullptr;
    const scene::Camera* probeCamera = probe->getCamera();
    const scene::Skybox* skybox = sceneData ? sceneData->getSkybox() : nullptr;
    // The skybox goes straight to addRenderObject, so the visibility, bake and range tests below
    // do not apply to it. It depends on the probe camera's clear flag, not the rendered camera's.
    if (probeCamera && (probeCamera->getClearFlag() & SKYBOX_FLAG) != 0 && skybox &&
        skybox->isEnabled() && skybox->getModel()) {
        addRenderObject(skybox->getModel());
    }

    // The scene comes from the rendered camera, while the range tests use the probe. With no
    // camera or scene, only the skybox can be gathered.
    const scene::RenderScene* scene = camera ? camera->getScene() : nullptr;
    if (scene) {
        const uint32_t visibility = probe->getVisibility();
        const geometry::AABB* probeBox = probe->getBoundingBox();
        const geometry::Frustum* probeFrustum = probeCamera ? probeCamera->getFrustum() : nullptr;
        for (const IntrusivePtr<scene::Model>& held : scene->getModels()) {
            scene::Model* model = held.get();
            // Level of detail is judged from the rendered camera, not from the probe's position.
            if (scene->isCulledByLod(camera, model) || !model->getNode()) continue;
            const geometry::AABB* bounds = model->getWorldBounds();
            if (!model->isEnabled() || !bounds || !model->getBakeToReflectionProbe() ||
                !visibleTo(model, visibility)) {
                continue;
            }
            // A cube probe uses its box, which does not depend on the face its camera is turned
            // to, while a planar probe has one view and uses that camera's frustum. A missing box
            // or frustum leaves the model out.
            bool inRange = false;
            if (probe->getProbeType() == scene::ReflectionProbe::PROBE_TYPE_CUBE) {
                inRange = probeBox && geometry::intersectsAabbAabb(*bounds, *probeBox);
            } else {
                inRange = probeFrustum && geometry::intersectsAabbFrustum(*bounds, *probeFrustum);
            }
            if (inRange) addRenderObject(model);
        }
    }

    _instancedQueue->uploadBuffers(cmdBuffer);
}

void ReflectionProbeQueue::addRenderObject(scene::Model* model) {
    if (!model) return;
    for (const IntrusivePtr<scene::SubModel>& held : model->getSubModels()) {
        scene::SubModel* subModel = held.get();
        if (!subModel || !subModel->getPasses() || subModel->getPasses()->empty()) continue;
        // Blending is judged on pass 0, even when a later pass is the one that would be drawn.
        const scene::Pass* first = subModel->getPass(0);
        if (!first || blends(first)) continue;

        const uint32_t passCount = static_cast<uint32_t>(subModel->getPasses()->size());
        const uint32_t reflectMap = firstPassOfPhase(subModel, _phaseReflectMapID);
        // A reflect-map pass wins over the default one and is drawn without the extra patch. With
        // two passes and none of that phase, reflectMap is 2, equal to passCount, and the default
        // phase is tried.
        if (reflectMap < passCount) {
            addPass(subModel, reflectMap);
            continue;
        }
        const uint32_t defaultPass = firstPassOfPhase(subModel, _phaseID);
        if (defaultPass >= passCount) continue;

        // A sub-model met twice in one gather keeps the patches it had before the first.
        const bool alreadyPatched =
            std::any_of(_patched.begin(), _patched.end(),
                        [subModel](const Patched& p) { return p.subModel.get() == subModel; });
        if (!alreadyPatched) {
            // The old patches are copied before the change, since resetMacro hands exactly this
            // copy back. The entry also holds a reference, which keeps the sub-model alive until
            // then.
            _patched.push_back({subModel, subModel->getPatches()});
            // The patch is appended to a copy, so the sub-model's own list changes only through
            // onMacroPatchesStateChanged.
            _patches = subModel->getPatches();
            _patches.push_back(rgbePatch());
            subModel->onMacroPatchesStateChanged(_patches);
        }
        // Comes after the patch change, so that the shader fetched in addPass belongs to the
        // patched state.
        addPass(subModel, defaultPass);
    }
}

// An instanced pass goes only into its merged buffer; other passes go into the three lists, which
// recording reads by the same index.
void ReflectionProbeQueue::addPass(scene::SubModel* subModel, uint32_t passIndex) {
    scene::Pass* pass = subModel->getPass(passIndex);
    if (!pass) return;
    if (pass->getBatchingScheme() == BATCHING_INSTANCING) {
        InstancedBuffer* buffer = pass->getInstancedBuffer(0);
        if (buffer && buffer->merge(subModel, passIndex)) _instancedQueue->add(buffer);
        return;
    }
    _subModels.push_back(subModel);
    _shaders.push_back(subModel->getShader(passIndex));
    _passes.push_back(pass);
}

void ReflectionProbeQueue::recordCommandBuffer(gfx::Device* device, gfx::RenderPass* renderPass,
                                               gfx::CommandBuffer* cmdBuffer) {
    if (_instancedQueue) _instancedQueue->recordCommandBuffer(device, renderPass, cmdBuffer);
    for (size_t i = 0; i < _subModels.size(); ++i) {
        recordSubModelDraw(_subModels[i], _passes[i], _shaders[i], renderPass, 0, cmdBuffer);
    }
    // Restoring waits until the draws are recorded, because they use the shaders gathered under
    // the patch. With the patches gone and the instanced queue emptied, another recording needs a
    // new gather.
    resetMacro();
    if (_instancedQueue) _instancedQueue->clear();
}

void ReflectionProbeQueue::resetMacro() {
    // The exact earlier list, so that a sub-model that carried the RGBE patch before keeps it.
    for (Patched& patched : _patched) {
        patched.subModel->onMacroPatchesStateChanged(patched.before);
    }
    // Emptying the list makes a second call do nothing and releases the held sub-models.
    _patched.clear();
}

// The pipeline pointer is kept and gathering makes a new instanced queue, so the object can be
// used again afterwards.
void ReflectionProbeQueue::clear() {
    if (_instancedQueue) _instancedQueue->clear();
    _instancedQueue = nullptr;
    _subModels.clear();
    _shaders.clear();
    _passes.clear();
    _patched.clear();
    _patches.clear();
}

} // namespace ks::pipeline
