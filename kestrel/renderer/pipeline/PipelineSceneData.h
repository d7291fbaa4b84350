#pragma once

#include "kestrel/foundation/RefCounted.h"

#include <memory>

namespace ks::scene {
class Ambient;
class Fog;
class Octree;
class Pass;
class PostSettings;
class Shadows;
class Skin;
class Skybox;
} // namespace ks::scene

namespace ks::gi {
class LightProbes;
} // namespace ks::gi

namespace ks::pipeline {

// What a pipeline shares with the scene: the skybox, the shading scale, the HDR and
// cascaded-shadow flags, the render-side scene settings and the octree that render scenes
// index their models in.
// Main thread only.
class PipelineSceneData : public RefCounted {
public:
    PipelineSceneData();
    ~PipelineSceneData() override;

    // Made with the scene data and deleted with it.
    scene::Skybox* getSkybox() const { return _skybox.get(); }
    scene::Skin* getSkin() const { return _skin.get(); }
    float getShadingScale() const { return _shadingScale; }
    void setShadingScale(float value) { _shadingScale = value; }
    // Chooses the HDR or LDR member of every light intensity and ambient value.
    bool isHDR() const { return _isHDR; }
    void setHDR(bool value) { _isHDR = value; }
    bool getCSMSupported() const { return _csmSupported; }
    void setCSMSupported(bool value) { _csmSupported = value; }
    // Made with the scene data and deleted with it.
    scene::Octree* getOctree() const { return _octree.get(); }
    // The render-side scene settings, made by the constructor and owned here.
    scene::Ambient* getAmbient() const { return _ambient.get(); }
    scene::Fog* getFog() const { return _fog.get(); }
    scene::Shadows* getShadows() const { return _shadows.get(); }
    scene::PostSettings* getPostSettings() const { return _postSettings.get(); }
    // The pass that draws world bounds for occlusion queries; null while they are not set up.
    scene::Pass* getOcclusionQueryPass() const { return _occlusionQueryPass; }
    // The active light-probe settings and data, owned here.
    gi::LightProbes* getLightProbes() const { return _lightProbes.get(); }

private:
    std::unique_ptr<scene::Skybox> _skybox;
    std::unique_ptr<scene::Skin> _skin;
    std::unique_ptr<scene::Octree> _octree;
    float _shadingScale{1.0F};
    bool _isHDR{true};
    bool _csmSupported{true};
    std::unique_ptr<scene::Ambient> _ambient;
    std::unique_ptr<scene::Fog> _fog;
    std::unique_ptr<scene::Shadows> _shadows;
    std::unique_ptr<scene::PostSettings> _postSettings;
    scene::Pass* _occlusionQueryPass{nullptr};
    std::unique_ptr<gi::LightProbes> _lightProbes;
};

} // namespace ks::pipeline
