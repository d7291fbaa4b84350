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

// A drawable model of a render scene. So far what pipelines hold of it (a counted object, the
// profiler's model) and what the octree reads. Main thread only.
class Model : public RefCounted {
public:
    Model();
    ~Model() override;
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    bool isEnabled() const { return _enabled; }
    void setEnabled(bool enabled) { _enabled = enabled; }
    bool isCastShadow() const { return _castShadow; }
    void setCastShadow(bool castShadow) { _castShadow = castShadow; }
    uint32_t getVisFlags() const { return _visFlags; }
    void setVisFlags(uint32_t flags) { _visFlags = flags; }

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
    uint32_t _visFlags{0};
    bool _enabled{false};
    bool _castShadow{false};
};

} // namespace ks::scene
