#pragma once

#include "kestrel/renderer/pipeline/classic/RenderFlow.h"

namespace ks::scene {
class Camera;
class ReflectionProbe;
} // namespace ks::scene

namespace ks::pipeline {

// Renders every enabled reflection probe that asks for it: the six faces of a cube probe once,
// or a planar probe's mirrored view every frame while its flag stays set. Main thread only.
class ReflectionProbeFlow : public RenderFlow {
public:
    ReflectionProbeFlow();
    ~ReflectionProbeFlow() override;

    static RenderFlowInfo& getInitializeInfo();

    bool initialize(const RenderFlowInfo& info) override;
    void render(scene::Camera* camera) override;

private:
    void renderStage(scene::Camera* camera, scene::ReflectionProbe* probe);
};

} // namespace ks::pipeline
