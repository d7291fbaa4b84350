#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/RefCounted.h"
#include "kestrel/foundation/WeakLink.h"

namespace ks {

class Node;
class Scene;

namespace scene {
class AmbientInfo;
class FogInfo;
class OctreeInfo;
class PostSettingsInfo;
class ShadowsInfo;
class SkinInfo;
class SkyboxInfo;
} // namespace scene
namespace gi {
class LightProbeInfo;
} // namespace gi
namespace pipeline {
class PipelineSceneData;
} // namespace pipeline

// The environment settings authored with a scene: one info record each for ambient light,
// shadows, skybox, fog, octree, light probes, skin and post-processing, made with their defaults.
// activate links each record to the matching object of the active pipeline's scene data. Main
// thread only.
class SceneGlobals final : public RefCounted {
public:
    SceneGlobals();
    ~SceneGlobals() override;
    SceneGlobals(const SceneGlobals&) = delete;
    SceneGlobals& operator=(const SceneGlobals&) = delete;

    // Each setter takes a reference to the new record before it lets go of the old one.
    scene::AmbientInfo* getAmbientInfo() const { return _ambientInfo.get(); }
    void setAmbientInfo(scene::AmbientInfo* info);
    scene::ShadowsInfo* getShadowsInfo() const { return _shadowInfo.get(); }
    void setShadowsInfo(scene::ShadowsInfo* info);
    scene::SkyboxInfo* getSkyboxInfo() const { return _skyboxInfo.get(); }
    void setSkyboxInfo(scene::SkyboxInfo* info);
    scene::FogInfo* getFogInfo() const { return _fogInfo.get(); }
    void setFogInfo(scene::FogInfo* info);
    scene::OctreeInfo* getOctreeInfo() const { return _octreeInfo.get(); }
    void setOctreeInfo(scene::OctreeInfo* info);
    gi::LightProbeInfo* getLightProbeInfo() const { return _lightProbeInfo.get(); }
    void setLightProbeInfo(gi::LightProbeInfo* info);
    scene::SkinInfo* getSkinInfo() const { return _skinInfo.get(); }
    void setSkinInfo(scene::SkinInfo* info);
    scene::PostSettingsInfo* getPostSettingsInfo() const { return _postSettingsInfo.get(); }
    void setPostSettingsInfo(scene::PostSettingsInfo* info);

    bool getBakedWithStationaryMainLight() const { return _bakedWithStationaryMainLight; }
    void setBakedWithStationaryMainLight(bool value) { _bakedWithStationaryMainLight = value; }
    bool getBakedWithHighpLightmap() const { return _bakedWithHighpLightmap; }
    void setBakedWithHighpLightmap(bool value) { _bakedWithHighpLightmap = value; }

    // Links ambient, skybox, shadows, fog and octree, then light probes, skin and post settings
    // where the scene data has them, and reports one global state change to the root. False,
    // logged, with nothing linked, without a render root or an active pipeline.
    bool activate(Scene* scene);
    // The render root's pipeline changed: the globals activated last link their records to the
    // new pipeline's scene data too, so it draws what they ask (shadows, sky, fog...) as one
    // they were activated on. Nothing when none were, or they have gone. Reports no state
    // change: the root does.
    static void relinkActive(pipeline::PipelineSceneData* data);

    WeakLinks& weakLinks() { return _weakLinks; }

private:
    void link(Scene* scene, pipeline::PipelineSceneData* data);

    IntrusivePtr<scene::AmbientInfo> _ambientInfo;
    IntrusivePtr<scene::ShadowsInfo> _shadowInfo;
    IntrusivePtr<scene::SkyboxInfo> _skyboxInfo;
    IntrusivePtr<scene::FogInfo> _fogInfo;
    IntrusivePtr<scene::OctreeInfo> _octreeInfo;
    IntrusivePtr<gi::LightProbeInfo> _lightProbeInfo;
    IntrusivePtr<scene::SkinInfo> _skinInfo;
    IntrusivePtr<scene::PostSettingsInfo> _postSettingsInfo;
    bool _bakedWithStationaryMainLight{false};
    bool _bakedWithHighpLightmap{false};
    WeakLinks _weakLinks;
};

} // namespace ks
