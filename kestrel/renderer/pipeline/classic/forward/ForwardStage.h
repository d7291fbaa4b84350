#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/gfx/base/GFXDef-common.h"
#include "kestrel/renderer/pipeline/classic/RenderStage.h"

#include <cstdint>
#include <memory>

namespace ks::scene {
class Camera;
} // namespace ks::scene

namespace ks::pipeline {

class AdditiveLightQueue;
class PlanarShadowQueue;
class RenderInstancedQueue;
class UIPhase;

// The forward colour stage: one frame-graph pass per camera that draws the opaque queue, the
// instanced batches, the additive light passes, planar shadows, the transparent queue, the UI
// and the profiler into one colour and one depth target. Main thread only.
class ForwardStage : public RenderStage {
public:
    ForwardStage();
    ~ForwardStage() override;

    static RenderStageInfo& getInitializeInfo();

    void activate(RenderPipeline* pipeline, RenderFlow* flow) override;
    bool initialize(const RenderStageInfo& info) override;
    void destroy() override;
    void render(scene::Camera* camera) override;

    RenderInstancedQueue* getInstancedQueue() const { return _instancedQueue.get(); }
    AdditiveLightQueue* getAdditiveLightQueue() const { return _additiveLightQueue.get(); }
    PlanarShadowQueue* getPlanarShadowQueue() const { return _planarShadowQueue.get(); }
    const gfx::Rect& getRenderArea() const { return _renderArea; }
    uint32_t getPhaseID() const { return _phaseID; }
    // How many objects of the last dispensing were found off the order the stage keeps its
    // records of their draws in (by address, one at a time).
    uint32_t getOutOfOrderLookups() const;

private:
    struct KeptDispenses;
    struct ModelDraws;

    void dispenseRenderObject2Queues(const scene::Camera* camera);

    std::unique_ptr<PlanarShadowQueue> _planarShadowQueue;
    IntrusivePtr<RenderInstancedQueue> _instancedQueue;
    std::unique_ptr<AdditiveLightQueue> _additiveLightQueue;
    std::unique_ptr<UIPhase> _uiPhase;
    // What the last dispensing of each of the last few cameras read, so that a frame that gives
    // a camera the same objects over unchanged models and passes takes the queues' kept results.
    std::unique_ptr<KeptDispenses> _kept;
    // Each model's draws as dispensing reads them, kept while the lists and priorities stay.
    std::unique_ptr<ModelDraws> _modelDraws;
    gfx::Rect _renderArea;
    uint32_t _phaseID{0};
};

} // namespace ks::pipeline
