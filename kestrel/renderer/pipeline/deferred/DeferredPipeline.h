#pragma once

#include "kestrel/renderer/pipeline/RenderPipeline.h"

#include <vector>

namespace ks::pipeline {

// The deferred flavour of the classic pipeline. So far its type and the base behaviour: the
// render root switches clustered lighting on for it. Main thread only.
class DeferredPipeline : public RenderPipeline {
public:
    DeferredPipeline();
    ~DeferredPipeline() override;

    bool activate(gfx::Swapchain* swapchain) override;
    void render(const std::vector<scene::Camera*>& cameras) override;
};

} // namespace ks::pipeline
