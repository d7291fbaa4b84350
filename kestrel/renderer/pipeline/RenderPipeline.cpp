/*
 * Holds the state a render pipeline exposes and passes shading-scale and layout queries on to the
 * scene data and global set manager it creates. In this base class activate just reports success
 * and render draws nothing.
 */
#include "kestrel/renderer/pipeline/RenderPipeline.h"

#include "kestrel/renderer/pipeline/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/pipeline/PipelineSceneData.h"
#include "kestrel/scene/Model.h"

namespace ks::pipeline {

RenderPipeline::RenderPipeline()
    : _globalDSManager(std::make_unique<GlobalDSManager>()),
      _pipelineSceneData(new PipelineSceneData()) {}

RenderPipeline::~RenderPipeline() = default;

bool RenderPipeline::activate(gfx::Swapchain* /*swapchain*/) { return true; }

bool RenderPipeline::destroy() { return Asset::destroy(); }

void RenderPipeline::render(const std::vector<scene::Camera*>& /*cameras*/) {}

// Null also while the manager has no layout yet, so callers must check the result.
gfx::DescriptorSetLayout* RenderPipeline::getDescriptorSetLayout() const {
    return _globalDSManager ? _globalDSManager->getDescriptorSetLayout() : nullptr;
}

void RenderPipeline::setProfiler(scene::Model* profiler) { _profiler = profiler; }

// The fallback of 1.0 equals the default in PipelineSceneData, so a missing object reads as
// unscaled.
float RenderPipeline::getShadingScale() const {
    return _pipelineSceneData ? _pipelineSceneData->getShadingScale() : 1.0F;
}

void RenderPipeline::setShadingScale(float scale) {
    if (_pipelineSceneData) _pipelineSceneData->setShadingScale(scale);
}

} // namespace ks::pipeline
