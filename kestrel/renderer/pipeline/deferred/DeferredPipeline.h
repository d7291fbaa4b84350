#pragma once

#include "kestrel/renderer/pipeline/RenderPipeline.h"

namespace ks::pipeline {

// The deferred flavour of the classic pipeline. So far only its type: the render root switches
// clustered lighting on for it. Main thread only.
class DeferredPipeline : public RenderPipeline {
public:
    DeferredPipeline();
    ~DeferredPipeline() override;
};

} // namespace ks::pipeline
