/*
 * Records one light's shadow map into the pipeline's first command buffer. The flow calls setUsage
 * and setFramebuffer, then either render, which gathers the casters and draws them, or
 * clearFramebuffer, which only clears. The light, level, descriptor set and framebuffer stay set
 * between calls, so they must be renewed for each map. _clearedMaps remembers which framebuffers
 * are already blank: clearing adds one and drawing removes it.
 */
#include "kestrel/renderer/pipeline/classic/ShadowStage.h"

#include "kestrel/foundation/math/Rect.h"
#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/render-runtime/ShaderBindings.h"
#include "kestrel/renderer/pipeline/classic/PipelineUBO.h"
#include "kestrel/renderer/pipeline/classic/RenderPipeline.h"
#include "kestrel/renderer/pipeline/classic/ShadowCasterQueue.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/DirectionalLight.h"
#include "kestrel/scene/Light.h"
#include "kestrel/scene/Shadows.h"
#include "kestrel/scene/SpotLight.h"

#include <cmath>

namespace ks::pipeline {

namespace {

// Light types other than spot and directional cast nothing here.
bool castsShadow(const scene::Light* light) {
    switch (light->getType()) {
    case scene::LightType::SPOT:
        return static_cast<const scene::SpotLight*>(light)->isShadowEnabled();
    case scene::LightType::DIRECTIONAL:
        return static_cast<const scene::DirectionalLight*>(light)->isShadowEnabled();
    default: return false;
    }
}

// Null when the pipeline has no command buffers; both callers then skip their work.
gfx::CommandBuffer* firstCommandBuffer(RenderPipeline* pipeline) {
    auto& buffers = pipeline->getCommandBuffers();
    return buffers.empty() ? nullptr : buffers[0];
}

} // namespace

ShadowStage::ShadowStage() = default;

ShadowStage::~ShadowStage() = default;

RenderStageInfo& ShadowStage::getInitializeInfo() {
    static RenderStageInfo info{"ShadowStage", 10, 0, {}};
    return info;
}

bool ShadowStage::initialize(const RenderStageInfo& info) {
    RenderStage::initialize(info);
    IntrusivePtr<RenderQueueDesc> desc(new RenderQueueDesc(true, 1, {"default"}));
    _renderQueueDescriptions.push_back(desc);
    return true;
}

void ShadowStage::activate(RenderPipeline* pipeline, RenderFlow* flow) {
    RenderStage::activate(pipeline, flow);
    _additiveShadowQueue = std::make_unique<ShadowCasterQueue>(pipeline);
    // The set holds plain framebuffer pointers, which say nothing about maps used under the new
    // activation.
    _clearedMaps.clear();
}

// The set and level are read later by render, so a call for another light in between would replace
// them.
void ShadowStage::setUsage(gfx::DescriptorSet* globalSet, const scene::Light* light,
                           uint32_t level) {
    _globalDescriptorSet = globalSet;
    _light = const_cast<scene::Light*>(light); // held, never written
    _level = level;
}

void ShadowStage::setFramebuffer(gfx::Framebuffer* framebuffer) { _framebuffer = framebuffer; }

void ShadowStage::render(scene::Camera* camera) {
    if (!_light || !_framebuffer || !_pipeline || !_additiveShadowQueue) return;
    if (!castsShadow(_light)) return;
    gfx::CommandBuffer* cmdBuffer = firstCommandBuffer(_pipeline);
    PipelineSceneData* sceneData = _pipeline->getPipelineSceneData();
    if (!cmdBuffer || !sceneData) return;

    // The light's block and the instance buffers are written before beginRenderPass, because
    // uploads through a command buffer belong outside a render pass.
    _pipeline->getPipelineUBO()->updateLightShadowBlock(_globalDescriptorSet, _light, _level);
    _additiveShadowQueue->gatherLightPasses(camera, _light, cmdBuffer, _level);

    const Vec2& size = sceneData->getShadows()->getShadowMapSize();
    const float sx = size.x;
    const float sy = size.y;
    _renderArea = {0, 0, static_cast<uint32_t>(sx), static_cast<uint32_t>(sy)};
    if (_light->getType() == scene::LightType::DIRECTIONAL) {
        const auto* light = static_cast<const scene::DirectionalLight*>(_light.get());
        // The whole map is used unless there is really more than one cascade. The CSM support test
        // matches the one in ShadowFlow::render, which runs just level 0 without support.
        const bool wholeMap = light->isShadowFixedArea() || light->getCSMLevel() == 1 ||
                              !sceneData->getCSMSupported();
        if (!wholeMap) {
            // Cascade i fills quadrant (i mod 2, floor(i / 2)) of a 2 x 2 atlas.
            const auto column = static_cast<float>(_level % 2);
            const auto row = static_cast<float>(_level / 2);
            const float signY = _device ? _device->getCapabilities().screenSpaceSignY : 1.0F;
            // With a 2048 x 2048 map, level 1 has column 1 and row 0, so x is 1024. A positive
            // signY flips the rows and gives y = 1024; otherwise y is 0. Each area is 1024 x 1024.
            _renderArea.x = static_cast<int32_t>(sx * column * 0.5F);
            _renderArea.y = static_cast<int32_t>(sy * 0.5F * (signY > 0.0F ? 1.0F - row : row));
            _renderArea.width = static_cast<uint32_t>(0.5F * sx);
            _renderArea.height = static_cast<uint32_t>(0.5F * sy);
        }
    }

    clearColors[0] = {1.0F, 1.0F, 1.0F, 1.0F};
    gfx::RenderPass* renderPass = _framebuffer->getRenderPass();
    // The render area limits the clear as well as the draws, so a cascade leaves the quadrants of
    // the others intact.
    cmdBuffer->beginRenderPass(renderPass, _framebuffer, _renderArea, clearColors.data(),
                               camera->getClearDepth(), camera->getClearStencil(), nullptr, 0);
    const uint32_t offset = _pipeline->getPipelineUBO()->getCameraBlockOffset();
    // globalSet is the slot number here; the set bound to it is the one from setUsage. The offset
    // picks the current camera's block in the uniform buffer.
    cmdBuffer->bindDescriptorSet(globalSet, _globalDescriptorSet, 1, &offset);
    _additiveShadowQueue->recordCommandBuffer(_device, renderPass, cmdBuffer);
    cmdBuffer->endRenderPass();
    // The map has content again, so the next clearFramebuffer must not skip it.
    _clearedMaps.erase(_framebuffer);
}

bool ShadowStage::isShadowMapCleared() const { return _clearedMaps.count(_framebuffer) != 0; }

// Begins and ends a pass with no draws in it, leaving the clearing to the load operation. A
// framebuffer already in _clearedMaps is skipped, so a scene that stays empty costs nothing after
// the first frame.
void ShadowStage::clearFramebuffer(const scene::Camera* camera) {
    if (!_light || !_framebuffer || isShadowMapCleared() || !_pipeline) return;
    gfx::CommandBuffer* cmdBuffer = firstCommandBuffer(_pipeline);
    PipelineSceneData* sceneData = _pipeline->getPipelineSceneData();
    if (!cmdBuffer || !sceneData) return;

    const Vec2& size = sceneData->getShadows()->getShadowMapSize();
    const float scale = sceneData->getShadingScale();
    const Rect& vp = camera->getViewport();
    // The camera's viewport is in fractions of the map: a width of 0.5 on a 2048 map at scale 1
    // gives 1024.
    _renderArea = {static_cast<int32_t>(vp.x * size.x), static_cast<int32_t>(vp.y * size.y),
                   static_cast<uint32_t>(vp.width * size.x * scale),
                   static_cast<uint32_t>(vp.height * size.y * scale)};
    clearColors[0] = {1.0F, 1.0F, 1.0F, 1.0F};
    cmdBuffer->beginRenderPass(_framebuffer->getRenderPass(), _framebuffer, _renderArea,
                               clearColors.data(), camera->getClearDepth(),
                               camera->getClearStencil(), nullptr, 0);
    cmdBuffer->endRenderPass();
    _clearedMaps.insert(_framebuffer);
}

void ShadowStage::destroy() {
    _light = nullptr;
    _framebuffer = nullptr;
    _clearedMaps.clear();
    _globalDescriptorSet = nullptr;
    // The queue is missing if the stage was never activated or was already destroyed, so a second
    // destroy does no harm here.
    if (_additiveShadowQueue) {
        _additiveShadowQueue->destroy();
        _additiveShadowQueue.reset();
    }
    RenderStage::destroy();
}

} // namespace ks::pipeline
