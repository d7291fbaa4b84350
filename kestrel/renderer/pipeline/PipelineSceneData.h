#pragma once

#include "kestrel/foundation/RefCounted.h"

namespace ks::scene {
class Skybox;
} // namespace ks::scene

namespace ks::pipeline {

// What a pipeline shares with the scene: the skybox, the shading scale and the HDR and
// cascaded-shadow flags.
// Main thread only.
class PipelineSceneData : public RefCounted {
public:
    PipelineSceneData();
    ~PipelineSceneData() override;

    scene::Skybox* getSkybox() const { return _skybox; } // may be null
    float getShadingScale() const { return _shadingScale; }
    void setShadingScale(float value) { _shadingScale = value; }
    // Chooses the HDR or LDR member of every light intensity and ambient value.
    bool isHDR() const { return _isHDR; }
    void setHDR(bool value) { _isHDR = value; }
    bool getCSMSupported() const { return _csmSupported; }
    void setCSMSupported(bool value) { _csmSupported = value; }

private:
    scene::Skybox* _skybox{nullptr};
    float _shadingScale{1.0F};
    bool _isHDR{true};
    bool _csmSupported{true};
};

} // namespace ks::pipeline
