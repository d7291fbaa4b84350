#pragma once

#include "kestrel/renderer/pipeline/RenderStage.h"

#include <cstdint>

namespace ks::pipeline {

// Last stage of the deferred main flow: the post-process pass and the present. So far its
// initialise record and its render queues; it adds no pass yet. Main thread only.
class PostProcessStage : public RenderStage {
public:
    static const RenderStageInfo& getInitializeInfo();

    PostProcessStage();
    ~PostProcessStage() override;

    bool initialize(const RenderStageInfo& info) override;
    void activate(RenderPipeline* pipeline, RenderFlow* flow) override;
    void destroy() override;
    void render(scene::Camera* camera) override;

    uint32_t getPhaseID() const { return _phaseID; }

private:
    uint32_t _phaseID{0};
};

} // namespace ks::pipeline
