/*
 * Describes the bloom stage through a shared RenderStageInfo, and in initialize interns the pass
 * and texture names of the bloom chain. activate runs the base step first and then looks up the
 * phase bit of "default". render is empty, so the stage draws nothing.
 */
#include "kestrel/renderer/pipeline/deferred/BloomStage.h"

#include "kestrel/renderer/framegraph/FrameGraph.h"
#include "kestrel/renderer/pipeline/Define.h"

#include <string>

namespace ks::pipeline {

namespace {

RenderStageInfo makeInitializeInfo() {
    RenderStageInfo info;
    info.name = "BloomStage";
    info.priority = 19;
    info.tag = 0;
    IntrusivePtr<RenderQueueDesc> queue(new RenderQueueDesc());
    queue->isTransparent = true;
    queue->sortMode = 1;
    queue->stages = {"default"};
    info.renderQueues = {queue};
    return info;
}

const framegraph::NameHandle prefilterTexName = framegraph::FrameGraph::internName("prefilterTex");

} // namespace

const RenderStageInfo& BloomStage::getInitializeInfo() {
    // Built on the first call and then shared, so callers may hold the reference; a change to the
    // record has to be made in makeInitializeInfo.
    static const RenderStageInfo info = makeInitializeInfo();
    return info;
}

const std::string& BloomStage::getStageName() {
    static const std::string name = "BloomStage";
    return name;
}

BloomStage::BloomStage() = default;

BloomStage::~BloomStage() = default;

bool BloomStage::initialize(const RenderStageInfo& info) {
    RenderStage::initialize(info);
    framegraph::FrameGraph::internName("bloomPrefilterPass");
    framegraph::FrameGraph::internName("bloomCombinePass");
    // Six levels times four bases give 24 names with the level at the end: i = 0 starts with
    // bloomDownsamplePass0 and i = 5 finishes with bloomUpsampleTex5.
    for (int i = 0; i < 6; ++i) {
        const std::string index = std::to_string(i);
        for (const char* base : {"bloomDownsamplePass", "bloomDownsampleTex", "bloomUpsamplePass",
                                 "bloomUpsampleTex"}) {
            framegraph::FrameGraph::internName((base + index).c_str());
        }
    }
    return true;
}

void BloomStage::activate(RenderPipeline* pipeline, RenderFlow* flow) {
    RenderStage::activate(pipeline, flow);
    _phaseID = getPhaseBit("default");
}

void BloomStage::destroy() { RenderStage::destroy(); }

void BloomStage::render(scene::Camera* /*camera*/) {}

} // namespace ks::pipeline
