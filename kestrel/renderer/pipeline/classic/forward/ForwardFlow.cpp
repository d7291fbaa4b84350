/*
 * Sets up the colour flow's default content once the base class has handled the info.
 */
#include "kestrel/renderer/pipeline/classic/forward/ForwardFlow.h"

#include "kestrel/renderer/pipeline/classic/forward/ForwardStage.h"

namespace ks::pipeline {

ForwardFlow::ForwardFlow() = default;

ForwardFlow::~ForwardFlow() = default;

RenderFlowInfo& ForwardFlow::getInitializeInfo() {
    static RenderFlowInfo info{"ForwardFlow", 1, 0, {}};
    return info;
}

bool ForwardFlow::initialize(const RenderFlowInfo& info) {
    RenderFlow::initialize(info);
    // Tested after the base call, so that stages it took from the info suppress the default one.
    if (_stages.empty()) {
        IntrusivePtr<ForwardStage> stage(new ForwardStage());
        stage->initialize(ForwardStage::getInitializeInfo());
        _stages.emplace_back(stage);
    }
    return true;
}

} // namespace ks::pipeline
