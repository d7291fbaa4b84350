#pragma once

#include "kestrel/gfx/base/GFXDef-common.h"
#include "kestrel/renderer/pipeline/classic/RenderStage.h"

#include <memory>

namespace ks::gfx {
class Framebuffer;
} // namespace ks::gfx

namespace ks::scene {
class Camera;
class ReflectionProbe;
} // namespace ks::scene

namespace ks::pipeline {

class ReflectionProbeQueue;

// Draws what one reflection probe sees into one of its targets (a cube face or the planar
// texture), straight on the pipeline's command buffer, outside the frame graph. The flow sets
// the target and the probe before each render. Main thread only.
class ReflectionProbeStage : public RenderStage {
public:
    ReflectionProbeStage();
    ~ReflectionProbeStage() override;

    static RenderStageInfo& getInitializeInfo();

    void activate(RenderPipeline* pipeline, RenderFlow* flow) override;
    bool initialize(const RenderStageInfo& info) override;
    void destroy() override;
    void render(scene::Camera* camera) override;

    void setFramebuffer(gfx::Framebuffer* framebuffer);
    void setUsage(gfx::Framebuffer* framebuffer, scene::ReflectionProbe* probe);

    gfx::Framebuffer* getFramebuffer() const { return _framebuffer; }
    scene::ReflectionProbe* getProbe() const { return _probe; }
    ReflectionProbeQueue* getReflectionProbeQueue() const { return _probeRenderQueue.get(); }
    const gfx::Rect& getRenderArea() const { return _renderArea; }

private:
    gfx::Rect _renderArea;
    IntrusivePtr<gfx::Framebuffer> _framebuffer; // held while named
    scene::ReflectionProbe* _probe{nullptr};     // not owned
    std::unique_ptr<ReflectionProbeQueue> _probeRenderQueue;
};

} // namespace ks::pipeline
