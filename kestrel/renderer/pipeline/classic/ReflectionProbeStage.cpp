/*
 * Renders one view of a probe: it gathers the draws, loads the probe camera's uniform block,
 * records a render pass of its own and then puts the rendered camera's block back. The queue comes
 * from activate, and the target and probe from setUsage; while one of them is missing, render does
 * nothing.
 */
#include "kestrel/renderer/pipeline/classic/ReflectionProbeStage.h"

#include "kestrel/foundation/math/Vec2.h"
#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/render-runtime/ShaderBindings.h"
#include "kestrel/renderer/pipeline/classic/PipelineUBO.h"
#include "kestrel/renderer/pipeline/classic/ReflectionProbeQueue.h"
#include "kestrel/renderer/pipeline/classic/RenderPipeline.h"
#include "kestrel/renderer/pipeline/common/PipelineDescriptions.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/ReflectionProbe.h"

namespace ks::pipeline {

ReflectionProbeStage::ReflectionProbeStage() = default;

ReflectionProbeStage::~ReflectionProbeStage() = default;

RenderStageInfo& ReflectionProbeStage::getInitializeInfo() {
    // The info's name is not the class name: scripts look the stage up as "ReflectionStage".
    static RenderStageInfo info{"ReflectionStage", 10, 0, {}};
    return info;
}

bool ReflectionProbeStage::initialize(const RenderStageInfo& info) {
    RenderStage::initialize(info);
    IntrusivePtr<RenderQueueDesc> desc(new RenderQueueDesc(true, 1, {"default"}));
    _renderQueueDescriptions.push_back(desc);
    return true;
}

void ReflectionProbeStage::activate(RenderPipeline* pipeline, RenderFlow* flow) {
    RenderStage::activate(pipeline, flow);
    // The queue needs the pipeline, so it is made here; activating again replaces it.
    _probeRenderQueue = std::make_unique<ReflectionProbeQueue>(pipeline);
}

void ReflectionProbeStage::render(scene::Camera* camera) {
    if (!_pipeline || !_probe || !_framebuffer || !_probeRenderQueue || !camera) return;
    scene::Camera* probeCamera = _probe->getCamera();
    auto& commandBuffers = _pipeline->getCommandBuffers();
    if (!probeCamera || commandBuffers.empty() || !commandBuffers[0]) return;
    gfx::CommandBuffer* cmdBuffer = commandBuffers[0];
    PipelineUBO* ubo = _pipeline->getPipelineUBO();

    // Gathering passes the command buffer on for the instance upload, so it runs before the render
    // pass is opened.
    _probeRenderQueue->gatherRenderObjects(camera, cmdBuffer, _probe);
    ubo->updateCameraBlock(probeCamera, camera->getScene());

    const Vec2 area = _probe->renderArea();
    // The conversion drops fractions: an area of 256.9 by 128.5 becomes 256 by 128.
    _renderArea = {0, 0, static_cast<uint32_t>(area.x), static_cast<uint32_t>(area.y)};
    // Without bit 0 in the clear flag, the entry keeps the colour it already had.
    if ((probeCamera->getClearFlag() & 0x1U) != 0) clearColors[0] = probeCamera->getClearColor();

    gfx::RenderPass* renderPass = _framebuffer->getRenderPass();
    cmdBuffer->beginRenderPass(renderPass, _framebuffer, _renderArea, clearColors.data(),
                               probeCamera->getClearDepth(), probeCamera->getClearStencil(),
                               nullptr, 0);
    // The offset picks the current camera slot. With an alignment of 256, a 592-byte block takes
    // 768 bytes, so the second slot starts at 768.
    const uint32_t offset = ubo->getCameraBlockOffset();
    cmdBuffer->bindDescriptorSet(globalSet, _pipeline->getDescriptorSet(), 1, &offset);
    // Also gives the patched sub-models their earlier macros back.
    _probeRenderQueue->recordCommandBuffer(_device, renderPass, cmdBuffer);
    cmdBuffer->endRenderPass();

    // The stages after this one draw with the rendered camera's block again.
    ubo->updateCameraBlock(camera);
}

// Changes the target alone; the probe from the last setUsage stays.
void ReflectionProbeStage::setFramebuffer(gfx::Framebuffer* framebuffer) {
    _framebuffer = framebuffer;
}

void ReflectionProbeStage::setUsage(gfx::Framebuffer* framebuffer, scene::ReflectionProbe* probe) {
    _framebuffer = framebuffer;
    // A raw pointer, unlike the counted framebuffer, so the probe must outlive the renders that
    // use it.
    _probe = probe;
}

// Rendering again takes both a new activate and a new setUsage.
void ReflectionProbeStage::destroy() {
    _framebuffer = nullptr;
    _probe = nullptr;
    _probeRenderQueue.reset();
    RenderStage::destroy();
}

} // namespace ks::pipeline
