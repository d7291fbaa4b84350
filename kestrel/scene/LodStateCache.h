#pragma once

#include "kestrel/foundation/RefCounted.h"

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ks::scene {

class Camera;
class LODGroup;
class Model;
class RenderScene;

// Which level of each LOD group each camera of a render scene sees, decided once per frame, so
// that the pipelines' culling question is two lookups. Only its render scene calls it; main
// thread only.
class LodStateCache : public RefCounted {
public:
    struct LODInfo {
        int8_t visibleLevel{-1};
        int8_t lastVisibleLevel{-1};
        bool transformDirty{true};
    };

    explicit LodStateCache(RenderScene* scene);
    ~LodStateCache() override;
    LodStateCache(const LodStateCache&) = delete;
    LodStateCache& operator=(const LodStateCache&) = delete;

    void addCamera(Camera* camera);
    void removeCamera(Camera* camera);
    void addLodGroup(LODGroup* group);
    void removeLodGroup(LODGroup* group);
    void removeModel(Model* model);
    // False for a model under no group's control.
    bool isLodModelCulled(const Camera* camera, const Model* model) const;
    // False while no model is under a group's control: isLodModelCulled is then false for all.
    bool controlsAnyModel() const { return !_visibleCamerasByModel.empty(); }
    void updateLodState();
    void clearCache();

    RenderScene* getRenderScene() const { return _renderScene; }
    bool hasCameraEntry(const Camera* camera) const;

private:
    using ModelList = std::vector<Model*>;
    using LevelModels = std::unordered_map<uint8_t, ModelList>;

    void recordPendingGroups();
    void updateUnlockedGroup(LODGroup* group);
    void updateLockedGroup(LODGroup* group);
    void clearVisibleSets(const LODGroup* group);
    void clearVisibleSets(const LODGroup* group, int8_t level);
    // The recorded models of a level; null when the group or the level has none.
    const ModelList* levelModels(const LODGroup* group, int32_t level) const;

    std::unordered_map<const Model*, std::unordered_set<const Camera*>> _visibleCamerasByModel;
    std::unordered_map<const Camera*, std::unordered_map<const LODGroup*, LODInfo>>
        _lodInfosByCamera;
    std::vector<LODGroup*> _newAddedLodGroups;
    std::unordered_map<const LODGroup*, LevelModels> _levelModelsByGroup;
    RenderScene* _renderScene{nullptr}; // the owner
};

} // namespace ks::scene
