/*
 * Builds the deferred pipeline's flow by creating its stages through one template, which sets each
 * stage up from its own type's shared info and adds it to the list inherited from RenderFlow.
 */
#include "kestrel/renderer/pipeline/classic/deferred/MainFlow.h"

#include "kestrel/renderer/pipeline/classic/deferred/BloomStage.h"
#include "kestrel/renderer/pipeline/classic/deferred/GbufferStage.h"
#include "kestrel/renderer/pipeline/classic/deferred/LightingStage.h"
#include "kestrel/renderer/pipeline/classic/deferred/PostProcessStage.h"

namespace ks::pipeline {

namespace {

RenderFlowInfo makeInitializeInfo() {
    RenderFlowInfo info;
    info.name = "MainFlow";
    info.priority = 1;
    info.tag = 0;
    return info;
}

template <typename Stage>
IntrusivePtr<RenderStage> makeStage() {
    IntrusivePtr<RenderStage> stage(new Stage());
    stage->initialize(Stage::getInitializeInfo());
    return stage;
}

} // namespace

RenderFlowInfo& MainFlow::getInitializeInfo() {
    static RenderFlowInfo info = makeInitializeInfo();
    return info;
}

MainFlow::MainFlow() = default;

MainFlow::~MainFlow() = default;

bool MainFlow::initialize(const RenderFlowInfo& info) {
    RenderFlow::initialize(info);
    // A list that already holds stages after the base call is kept as it is, so a repeated
    // initialize does not append a second set of four.
    if (!_stages.empty()) return true;
    _stages.push_back(makeStage<GbufferStage>());
    _stages.push_back(makeStage<LightingStage>());
    _stages.push_back(makeStage<BloomStage>());
    _stages.push_back(makeStage<PostProcessStage>());
    return true;
}

} // namespace ks::pipeline
