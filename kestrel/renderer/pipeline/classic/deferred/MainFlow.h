#pragma once

#include "kestrel/renderer/pipeline/classic/RenderFlow.h"

namespace ks::pipeline {

// The deferred pipeline's flow: G-buffer, lighting, bloom and post-process stages, in that
// priority order. Main thread only.
class MainFlow : public RenderFlow {
public:
    static RenderFlowInfo& getInitializeInfo();

    MainFlow();
    ~MainFlow() override;

    // Makes the four stages when the info names none.
    bool initialize(const RenderFlowInfo& info) override;
};

} // namespace ks::pipeline
