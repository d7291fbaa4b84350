/*
 * Records one draw for each pass whose phase matches the bit stored by activate, going through the
 * batches in the order the scene returns them. activate must run first, as render returns at once
 * without a pipeline. Nothing is queued or sorted here, so scene order is drawing order, and each
 * draw binds all of its own state again.
 */
#include "kestrel/renderer/pipeline/classic/UIPhase.h"

#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/render-runtime/ShaderBindings.h"
#include "kestrel/renderer/pipeline/classic/RenderPipeline.h"
#include "kestrel/renderer/pipeline/common/PipelineStateManager.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/DrawBatch2D.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/RenderScene.h"

namespace ks::pipeline {

void UIPhase::activate(RenderPipeline* pipeline) {
    _pipeline = pipeline;
    _phaseID = getPhaseBit("default");
}

void UIPhase::render(scene::Camera* camera, gfx::RenderPass* renderPass) {
    if (!_pipeline || !camera || !camera->getScene()) return;
    std::vector<gfx::CommandBuffer*>& commandBuffers = _pipeline->getCommandBuffers();
    if (commandBuffers.empty() || !commandBuffers[0]) return;
    gfx::CommandBuffer* cmdBuff = commandBuffers[0];
    const uint32_t visibility = camera->getVisibility();
    for (const scene::DrawBatch2D* batch : camera->getScene()->getBatches()) {
        // One shared bit is enough: flags 0b0110 pass against visibility 0b0100, while a batch
        // with flags of 0 is never drawn.
        if (!batch || (batch->getVisFlags() & visibility) == 0) continue;
        const auto& passes = batch->getPasses();
        const auto& shaders = batch->getShaders();
        for (size_t i = 0; i < passes.size(); ++i) {
            const scene::Pass* pass = passes[i].get();
            if (!pass || pass->getPhase() != _phaseID) continue;
            // Shaders pair with passes by index; a pass beyond the end of the shader list asks for
            // its pipeline state with a null shader.
            gfx::Shader* shader = i < shaders.size() ? shaders[i] : nullptr;
            gfx::PipelineState* pso = PipelineStateManager::getOrCreatePipelineState(
                pass, shader, batch->getInputAssembler(), renderPass, 0);
            if (!pso) continue; // the state manager said why
            cmdBuff->bindPipelineState(pso);
            cmdBuff->bindDescriptorSet(materialSet, pass->getDescriptorSet(), 0, nullptr);
            cmdBuff->bindInputAssembler(batch->getInputAssembler());
            cmdBuff->bindDescriptorSet(localSet, batch->getDescriptorSet(), 0, nullptr);
            cmdBuff->draw(batch->getDrawInfo());
        }
    }
}

} // namespace ks::pipeline
