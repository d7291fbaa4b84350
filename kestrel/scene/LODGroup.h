#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/RefCounted.h"
#include "kestrel/foundation/WeakLink.h"
#include "kestrel/foundation/math/Vec3.h"

#include <cstdint>
#include <vector>

namespace ks {
class Node;
} // namespace ks

namespace ks::scene {

class Camera;
class Model;
class RenderScene;

// One level of detail: its models and the screen-size ratio from which it shows.
class LODData : public RefCounted {
public:
    LODData();
    ~LODData() override;
    LODData(const LODData&) = delete;
    LODData& operator=(const LODData&) = delete;

    float getScreenUsagePercentage() const { return _screenUsagePercentage; }
    void setScreenUsagePercentage(float value) { _screenUsagePercentage = value; }
    const std::vector<IntrusivePtr<Model>>& getModels() const { return _models; }
    void setModels(const std::vector<IntrusivePtr<Model>>& models);
    void addModel(Model* model);
    // Erases the first occurrence; an absent model changes nothing.
    void eraseModel(Model* model);
    void clearModels();

private:
    float _screenUsagePercentage{1.0F};
    std::vector<IntrusivePtr<Model>> _models;
};

// Ties a node to levels of detail, level 0 first; scripts may lock it to fixed levels.
// Main thread only.
class LODGroup : public RefCounted {
public:
    LODGroup();
    ~LODGroup() override;
    LODGroup(const LODGroup&) = delete;
    LODGroup& operator=(const LODGroup&) = delete;

    void attachToScene(RenderScene* scene);
    void detachFromScene() { _scene = nullptr; }
    RenderScene* getScene() const { return _scene; }

    // The group's on-screen size for the camera: 0 without a node.
    float getScreenUsagePercentage(const Camera* camera) const;
    // The first level whose ratio the group reaches; -1 for none.
    virtual int8_t getVisibleLODLevel(const Camera* camera) const;

    // Inserts before index, or appends when index is past the end.
    void insertLOD(uint8_t index, LODData* lod);
    void updateLOD(uint8_t index, LODData* lod);
    void eraseLOD(uint8_t index);
    void clearLODs();
    uint32_t getLodCount() const { return static_cast<uint32_t>(_lodDataArray.size()); }
    const std::vector<IntrusivePtr<LODData>>& getLodDataArray() const { return _lodDataArray; }

    void lockLODLevels(const std::vector<int32_t>& levels);
    const std::vector<uint8_t>& getLockedLODLevels() const { return _lockedLODLevels; }
    bool isLockLevelChanged() const { return _isLockLevelChanged; }
    void resetLockChangeFlag() { _isLockLevelChanged = false; }

    Node* getNode() const { return _node.get(); }
    void setNode(Node* node);
    const Vec3& getLocalBoundaryCenter() const { return _localBoundaryCenter; }
    void setLocalBoundaryCenter(const Vec3& center) { _localBoundaryCenter = center; }
    float getObjectSize() const { return _objectSize; }
    void setObjectSize(float size) { _objectSize = size; }
    bool isEnabled() const { return _enabled; }
    void setEnabled(bool enabled) { _enabled = enabled; }

private:
    std::vector<IntrusivePtr<LODData>> _lodDataArray;
    std::vector<uint8_t> _lockedLODLevels;
    IntrusivePtr<Node> _node;
    WeakLink<RenderScene> _scene; // not owned; cleared when the scene goes
    Vec3 _localBoundaryCenter;
    float _objectSize{1.0F};
    bool _enabled{true};
    bool _isLockLevelChanged{false};
};

} // namespace ks::scene
