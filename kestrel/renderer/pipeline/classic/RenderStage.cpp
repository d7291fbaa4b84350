/*
 * Keeps a stage's identity and its links to the pipeline and flow: activate sets the links, the
 * forget calls drop them when their target goes, and render is empty here.
 */
#include "kestrel/renderer/pipeline/classic/RenderStage.h"

#include "kestrel/gfx/base/GFXDevice.h"

namespace ks::pipeline {

RenderStage::RenderStage() : _device(gfx::Device::getInstance()) {}

RenderStage::~RenderStage() = default;

void RenderStage::forgetFlow(const RenderFlow* flow) {
    // A flow other than the current one changes nothing, so a stage since activated elsewhere
    // keeps its links.
    if (flow == nullptr || _flow != flow) return;
    _flow = nullptr;
    _pipeline = nullptr;
}

void RenderStage::forgetPipeline(const RenderPipeline* pipeline) {
    if (pipeline != nullptr && _pipeline == pipeline) _pipeline = nullptr;
}

void RenderStage::activate(RenderPipeline* pipeline, RenderFlow* flow) {
    _pipeline = pipeline;
    _flow = flow;
}

bool RenderStage::initialize(const RenderStageInfo& info) {
    _name = info.name;
    _priority = info.priority;
    _tag = info.tag;
    return true;
}

void RenderStage::destroy() {
    // Name, priority, tag and the links survive; just the queues and their descriptions go.
    _renderQueues.clear();
    _renderQueueDescriptions.clear();
}

void RenderStage::render(scene::Camera* /*camera*/) {}

} // namespace ks::pipeline
