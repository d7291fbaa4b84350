#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/RefCounted.h"

#include <cstdint>

namespace ks {
class Node;
} // namespace ks

namespace ks::geometry {
class AABB;
} // namespace ks::geometry

namespace ks::scene {

class OctreeNode;
class RenderScene;

// A drawable model of a render scene. So far what pipelines hold of it (a counted object, the
// profiler's model), what the octree reads and the per-frame steps its render scene runs.
// Main thread only.
class Model : public RefCounted {
public:
    Model();
    ~Model() override;
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    // Nothing is held yet that would need releasing.
    virtual void destroy();
    virtual void updateTransform(uint32_t stamp);
    // Records the stamp and consumes the local-data flag.
    virtual void updateUBOs(uint32_t stamp);
    // Re-creates the pipeline states of the sub-models; there are none yet.
    void onGlobalPipelineStateChanged();
    // Zeroes the light-probe lighting the model uploads; it holds none yet.
    virtual void clearSHUBOs() {}

    RenderScene* getScene() const { return _scene; }
    void setScene(RenderScene* scene) { _scene = scene; }
    bool isLocalDataUpdated() const { return _localDataUpdated; }
    void setLocalDataUpdated(bool updated) { _localDataUpdated = updated; }
    // Set while the octree has not seen the latest world bounds.
    bool isWorldBoundsChanged() const { return _worldBoundsChanged; }
    void setWorldBoundsChanged(bool changed) { _worldBoundsChanged = changed; }
    uint32_t getUpdateStamp() const { return _updateStamp; }

    bool isEnabled() const { return _enabled; }
    void setEnabled(bool enabled) { _enabled = enabled; }
    bool isCastShadow() const { return _castShadow; }
    void setCastShadow(bool castShadow) { _castShadow = castShadow; }
    uint32_t getVisFlags() const { return _visFlags; }
    void setVisFlags(uint32_t flags) { _visFlags = flags; }
    // The light-probe cell found last; the next search starts there (-1: none).
    int32_t getTetrahedronIndex() const { return _tetrahedronIndex; }
    void setTetrahedronIndex(int32_t index) { _tetrahedronIndex = index; }

    Node* getNode() const { return _node.get(); }
    void setNode(Node* node);

    // Null while the model has no bounds.
    geometry::AABB* getWorldBounds() const { return _worldBounds.get(); }
    void setWorldBounds(geometry::AABB* bounds);

    // The octree cell holding the model; kept by the octree, never owned.
    OctreeNode* getOctreeNode() const { return _octreeNode; }
    void setOctreeNode(OctreeNode* node) { _octreeNode = node; }

private:
    IntrusivePtr<Node> _node;
    IntrusivePtr<geometry::AABB> _worldBounds;
    OctreeNode* _octreeNode{nullptr};
    RenderScene* _scene{nullptr}; // not owned
    uint32_t _visFlags{0};
    int32_t _tetrahedronIndex{-1};
    uint32_t _updateStamp{0};
    bool _enabled{false};
    bool _castShadow{false};
    bool _localDataUpdated{false};
    bool _worldBoundsChanged{true};
};

} // namespace ks::scene
