#pragma once

#include "kestrel/foundation/RefCounted.h"

namespace ks::scene {

class Camera;
class LODGroup;
class Model;
class RenderScene;

// Which level of each LOD group each camera of a render scene sees. So far the registrations
// the render scene makes: with no levels tracked, no model is under LOD control and none is
// culled. Only its render scene calls it; main thread only.
class LodStateCache : public RefCounted {
public:
    explicit LodStateCache(RenderScene* scene);
    ~LodStateCache() override;
    LodStateCache(const LodStateCache&) = delete;
    LodStateCache& operator=(const LodStateCache&) = delete;

    void addCamera(Camera* camera);
    void removeCamera(Camera* camera);
    void addLodGroup(LODGroup* group);
    void removeLodGroup(LODGroup* group);
    void removeModel(Model* model);
    bool isLodModelCulled(const Camera* camera, const Model* model) const;
    void updateLodState();
    void clearCache();

    RenderScene* getRenderScene() const { return _renderScene; }

private:
    RenderScene* _renderScene{nullptr}; // the owner
};

} // namespace ks::scene
