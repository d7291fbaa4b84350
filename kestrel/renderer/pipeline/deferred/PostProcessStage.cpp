/*
 * Describes a stage with one transparent queue for the "default" phase, keeps the queue
 * descriptions in initialize and builds the render queues from them in activate, so initialize has
 * to come first. render is empty and draws nothing.
 */
#include "kestrel/renderer/pipeline/deferred/PostProcessStage.h"

#include "kestrel/renderer/pipeline/Define.h"
#include "kestrel/renderer/pipeline/deferred/GbufferStage.h"

namespace ks::pipeline {

namespace {

RenderStageInfo makeInitializeInfo() {
    RenderStageInfo info;
    info.name = "PostProcessStage";
    info.priority = 20;
    info.tag = 0;
    IntrusivePtr<RenderQueueDesc> queue(new RenderQueueDesc());
    queue->isTransparent = true;
    queue->sortMode = 1;
    queue->stages = {"default"};
    info.renderQueues = {queue};
    return info;
}

} // namespace

const RenderStageInfo& PostProcessStage::getInitializeInfo() {
    static const RenderStageInfo info = makeInitializeInfo();
    return info;
}

PostProcessStage::PostProcessStage() = default;

PostProcessStage::~PostProcessStage() = default;

bool PostProcessStage::initialize(const RenderStageInfo& info) {
    RenderStage::initialize(info);
    // Taken from the record the caller passes, not from getInitializeInfo, so a custom record
    // gives the stage its own queues when activate runs.
    _renderQueueDescriptions = info.renderQueues;
    return true;
}

void PostProcessStage::activate(RenderPipeline* pipeline, RenderFlow* flow) {
    RenderStage::activate(pipeline, flow);
    _phaseID = getPhaseBit("default");
    createRenderQueuesFromDescriptions(*this, pipeline);
}

void PostProcessStage::destroy() { RenderStage::destroy(); }

void PostProcessStage::render(scene::Camera* /*camera*/) {}

} // namespace ks::pipeline
