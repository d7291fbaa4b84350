#pragma once

// The smallest concrete classic pipeline: it makes its scene data as every derived pipeline
// does and otherwise runs the base's activation, rendering and teardown. For tests and
// benchmarks that need a pipeline behind the render root.

#include "kestrel/renderer/pipeline/classic/RenderPipeline.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"

#include <vector>

namespace kstest {

class TestPipeline : public ks::pipeline::RenderPipeline {
public:
    TestPipeline() { _pipelineSceneData = new ks::pipeline::PipelineSceneData(); }

    bool activate(ks::gfx::Swapchain* swapchain) override {
        return RenderPipeline::activate(swapchain);
    }
    void render(const std::vector<ks::scene::Camera*>& cameras) override {
        RenderPipeline::render(cameras);
    }
    bool destroy() override {
        destroyQuadInputAssembler();
        return RenderPipeline::destroy();
    }
};

} // namespace kstest
