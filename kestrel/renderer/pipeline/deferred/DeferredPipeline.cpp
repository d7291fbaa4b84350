/*
 * Creates the pipeline's PipelineSceneData in the constructor, so it exists before activate is
 * called, and passes activation and rendering straight on to RenderPipeline.
 */
#include "kestrel/renderer/pipeline/deferred/DeferredPipeline.h"

#include "kestrel/renderer/pipeline/PipelineSceneData.h"

namespace ks::pipeline {

DeferredPipeline::DeferredPipeline() { _pipelineSceneData = new PipelineSceneData(); }

DeferredPipeline::~DeferredPipeline() = default;

bool DeferredPipeline::activate(gfx::Swapchain* swapchain) {
    return RenderPipeline::activate(swapchain);
}

void DeferredPipeline::render(const std::vector<scene::Camera*>& cameras) {
    RenderPipeline::render(cameras);
}

} // namespace ks::pipeline
