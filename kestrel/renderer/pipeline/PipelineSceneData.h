#pragma once

#include "kestrel/foundation/RefCounted.h"

namespace ks::scene {
class Skybox;
} // namespace ks::scene

namespace ks::pipeline {

// What a pipeline shares with the scene: so far the skybox and the shading scale.
// Main thread only.
class PipelineSceneData : public RefCounted {
public:
    PipelineSceneData();
    ~PipelineSceneData() override;

    scene::Skybox* getSkybox() const { return _skybox; } // may be null
    float getShadingScale() const { return _shadingScale; }
    void setShadingScale(float value) { _shadingScale = value; }

private:
    scene::Skybox* _skybox{nullptr};
    float _shadingScale{1.0F};
};

} // namespace ks::pipeline
