#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/RefCounted.h"
#include "kestrel/foundation/WeakLink.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ks::scene {

class Camera;
class DirectionalLight;
class DrawBatch2D;
class LODGroup;
class LodStateCache;
class Model;
class Octree;
class PointLight;
class RangedDirectionalLight;
class SphereLight;
class SpotLight;

struct IRenderSceneInfo {
    std::string name;
};

// The render-side registry of one scene: cameras, lights, models, LOD groups and the frame's
// 2D batches, kept in insertion order (the same object may be added twice). `update` brings
// lights and models up to date before the pipeline renders. Created and destroyed by the render
// root; main thread only.
class RenderScene : public RefCounted {
public:
    RenderScene();
    ~RenderScene() override;
    RenderScene(const RenderScene&) = delete;
    RenderScene& operator=(const RenderScene&) = delete;

    // Always true.
    bool initialize(const IRenderSceneInfo& info);
    // Takes the octree of the active pipeline's scene data; the models leave a previous tree and,
    // when the taken one is enabled, every bounded model joins it.
    void activate();
    // The models leave the scene's octree and the scene forgets it: the pipeline that owns the
    // tree is about to go.
    void detachOctree();
    void update(uint32_t stamp);
    // Empties everything but the directional lights, the ranged ones and the main light.
    void destroy();

    void addCamera(Camera* camera);
    void removeCamera(Camera* camera);
    void removeCameras();

    void setMainLight(DirectionalLight* light);
    // When the light is the main one, the last directional light (if any) takes its place.
    void unsetMainLight(DirectionalLight* light);
    DirectionalLight* getMainLight() const { return _mainLight.get(); }

    void addDirectionalLight(DirectionalLight* light);
    void removeDirectionalLight(DirectionalLight* light);
    void addSphereLight(SphereLight* light);
    void removeSphereLight(SphereLight* light);
    void removeSphereLights();
    void addSpotLight(SpotLight* light);
    void removeSpotLight(SpotLight* light);
    void removeSpotLights();
    void addPointLight(PointLight* light);
    void removePointLight(PointLight* light);
    void removePointLights();
    void addRangedDirLight(RangedDirectionalLight* light);
    void removeRangedDirLight(RangedDirectionalLight* light);
    void removeRangedDirLights();

    void addModel(Model* model);
    void removeModel(Model* model);
    void removeModels();

    void addLODGroup(LODGroup* group);
    void removeLODGroup(LODGroup* group);
    bool isCulledByLod(const Camera* camera, const Model* model) const;

    void appendBatch2D(DrawBatch2D* batch) { _batches.push_back(batch); }
    void removeBatches() { _batches.clear(); }

    // The current id, then counts on.
    uint64_t generateModelId() { return _modelId++; }
    Octree* getOctree() const { return _octree; }
    // Moves the model in the octree when there is an enabled one.
    void updateOctree(Model* model);
    void onGlobalPipelineStateChanged();

    const std::string& getName() const { return _name; }
    const std::vector<IntrusivePtr<Model>>& getModels() const { return _models; }
    // Models of the scene without world bounds, and models that cast shadows, enabled or not:
    // culling walks every model only for these. Counted again only after the model list or any
    // model's bounds or shadow casting changed.
    uint32_t getUnboundedModelCount() const;
    uint32_t getShadowCasterCount() const;
    const std::vector<IntrusivePtr<Camera>>& getCameras() const { return _cameras; }
    const std::vector<IntrusivePtr<DirectionalLight>>& getDirectionalLights() const {
        return _directionalLights;
    }
    const std::vector<IntrusivePtr<LODGroup>>& getLODGroups() const { return _lodGroups; }
    const std::vector<IntrusivePtr<SphereLight>>& getSphereLights() const { return _sphereLights; }
    const std::vector<IntrusivePtr<SpotLight>>& getSpotLights() const { return _spotLights; }
    const std::vector<IntrusivePtr<PointLight>>& getPointLights() const { return _pointLights; }
    const std::vector<IntrusivePtr<RangedDirectionalLight>>& getRangedDirLights() const {
        return _rangedDirLights;
    }
    const std::vector<DrawBatch2D*>& getBatches() const { return _batches; }
    LodStateCache* getLodStateCache() const { return _lodStateCache.get(); }

    // The models, lights, LOD groups and cameras that name this scene as theirs, listed here or
    // attached directly.
    WeakLinks& weakLinks() { return _weakLinks; }
    // How many objects name this scene as theirs (listed here or attached directly).
    size_t getLinkCount() const { return _weakLinks.size(); }

private:
    bool hasEnabledOctree() const;
    // Puts every model into the enabled octree, or moves it there, when the tree was switched on
    // since the scene last did so.
    void followOctree();
    // Marks the model's first unmarked entry in every update under way: it is not updated.
    void skipInWalks(const Model* model);
    void skipAllInWalks();

    std::string _name;
    uint64_t _modelId{0};
    IntrusivePtr<DirectionalLight> _mainLight;
    IntrusivePtr<LodStateCache> _lodStateCache;
    std::vector<IntrusivePtr<Model>> _models;
    // What `update` walks: the list as it was when the walk began, kept alive to its end, so a
    // model's script may add or remove models (itself too) while it runs. Removed ones are marked
    // and skipped; added ones wait for the next update.
    struct WalkedModel {
        IntrusivePtr<Model> model;
        bool removed{false};
    };
    std::vector<WalkedModel> _walked;              // the outermost walk's, reused frame to frame
    std::vector<std::vector<WalkedModel>*> _walks; // the walks under way, innermost last
    struct ModelKinds {
        uint32_t unbounded{0};
        uint32_t shadowCasters{0};
    };
    ModelKinds countModelKinds() const;
    mutable uint64_t _modelKindsEpoch{~uint64_t{0}}; // the models' culling epoch when counted
    mutable bool _modelKindsCounted{false};
    mutable ModelKinds _modelKinds;
    std::vector<IntrusivePtr<Camera>> _cameras;
    std::vector<IntrusivePtr<DirectionalLight>> _directionalLights;
    std::vector<IntrusivePtr<LODGroup>> _lodGroups;
    std::vector<IntrusivePtr<SphereLight>> _sphereLights;
    std::vector<IntrusivePtr<SpotLight>> _spotLights;
    std::vector<IntrusivePtr<PointLight>> _pointLights;
    std::vector<IntrusivePtr<RangedDirectionalLight>> _rangedDirLights;
    std::vector<DrawBatch2D*> _batches; // not owned; refilled every frame
    // The pipeline scene data's; forgotten when the tree goes.
    WeakLink<Octree> _octree;
    uint64_t _octreeFollowed{0}; // the tree's enabled count when the models last joined
    WeakLinks _weakLinks;        // cleared first when the scene goes
};

} // namespace ks::scene
