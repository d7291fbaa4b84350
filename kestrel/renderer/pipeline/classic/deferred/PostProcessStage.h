#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/renderer/pipeline/classic/RenderStage.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace ks::gfx {
class DescriptorSet;
class InputAssembler;
} // namespace ks::gfx

namespace ks::scene {
class Pass;
} // namespace ks::scene

namespace ks::pipeline {

class UIPhase;

// Last stage of the deferred main flow. Per camera it adds "pipelinePostPass", which draws the
// bloom result (or the lit scene) through the built-in post-process material into
// "postProcessOutputTexture", then the user interface and the profiler over it, and presents
// that texture into the camera's window. Its render queues are made but never filled. Main
// thread only.
class PostProcessStage : public RenderStage {
public:
    static RenderStageInfo& getInitializeInfo();

    PostProcessStage();
    ~PostProcessStage() override;

    bool initialize(const RenderStageInfo& info) override;
    void activate(RenderPipeline* pipeline, RenderFlow* flow) override;
    void destroy() override;
    void render(scene::Camera* camera) override;

    uint32_t getPhaseID() const { return _phaseID; }
    UIPhase* getUIPhase() const { return _uiPhase.get(); }

    // The set the post-process draw of the frame's camera `cameraIndex` binds, made from the
    // material pass's layout; null without a device or a material set.
    gfx::DescriptorSet* cameraSet(uint32_t cameraIndex, const scene::Pass* pass);

private:
    std::unique_ptr<UIPhase> _uiPhase;
    uint32_t _phaseID{0};
    gfx::InputAssembler* _inputAssembler{nullptr};
    bool _missingPassReported{false};
    // Behind a device thread a draw reads its set's bindings only when the frame is flushed,
    // so each camera of a frame draws with a set of its own.
    std::vector<IntrusivePtr<gfx::DescriptorSet>> _cameraSets;
};

} // namespace ks::pipeline
