#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/renderer/pipeline/classic/RenderInstancedQueue.h"
#include "kestrel/renderer/pipeline/classic/RenderStage.h"

#include <cstdint>
#include <memory>

namespace ks::pipeline {

class PlanarShadowQueue;

// Creates the stage's render queues from its descriptions, in order (the deferred stages share
// this).
void createRenderQueuesFromDescriptions(RenderStage& stage, RenderPipeline* pipeline);

// First stage of the deferred main flow: sorts the opaque draws of what culling found into its
// queues and the instanced draws into its instanced queue, and adds "deferredGbufferPass",
// which draws them into the albedo, normal and emissive targets and "depthTexture". The
// lighting stage continues that pass as the next subpass. Main thread only.
class GbufferStage : public RenderStage {
public:
    static RenderStageInfo& getInitializeInfo();

    GbufferStage();
    ~GbufferStage() override;

    bool initialize(const RenderStageInfo& info) override;
    void activate(RenderPipeline* pipeline, RenderFlow* flow) override;
    void destroy() override;
    void render(scene::Camera* camera) override;

    RenderInstancedQueue* getInstancedQueue() const { return _instancedQueue.get(); }
    PlanarShadowQueue* getPlanarShadowQueue() const { return _planarShadowQueue.get(); }
    uint32_t getPhaseID() const { return _phaseID; }

private:
    void distributeRenderObjects();

    std::unique_ptr<PlanarShadowQueue> _planarShadowQueue;
    IntrusivePtr<RenderInstancedQueue> _instancedQueue;
    uint32_t _phaseID{0};
    gfx::Rect _renderArea;
};

} // namespace ks::pipeline
