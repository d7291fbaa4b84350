#pragma once

#include "kestrel/foundation/RefCounted.h"
#include "kestrel/foundation/WeakLink.h"
#include "kestrel/foundation/math/Vec3.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace ks::geometry {
class Frustum;
} // namespace ks::geometry

namespace ks::scene {

class Camera;
class Model;
class Octree;

inline constexpr Vec3 DEFAULT_WORLD_MIN_POS{-1024.0F, -1024.0F, -1024.0F};
inline constexpr Vec3 DEFAULT_WORLD_MAX_POS{1024.0F, 1024.0F, 1024.0F};
inline constexpr uint32_t DEFAULT_OCTREE_DEPTH = 8;

struct BBox {
    Vec3 min;
    Vec3 max;

    bool operator==(const BBox& other) const { return min == other.min && max == other.max; }
    bool operator!=(const BBox& other) const { return !(*this == other); }
};

class alignas(64) OctreeNode final {
public:
    static constexpr uint32_t CHILD_COUNT = 8;

    // A model as the walk sees it: the bounds it was placed by, beside the pointer, so a node's
    // boxes are tested without reaching into the models.
    struct Entry {
        Vec3 center;
        Vec3 halfExtents;
        Model* model{nullptr}; // null: a hole left by a removal, closed up in batches
    };

    OctreeNode(Octree* owner, OctreeNode* parent, const BBox& box, uint32_t depth, uint32_t index);
    ~OctreeNode();
    OctreeNode(const OctreeNode&) = delete;
    OctreeNode& operator=(const OctreeNode&) = delete;

    void insert(Model* model);
    // Takes the model out of this node (and out of the tree when it is recorded here); a branch
    // it empties is pruned at the next query.
    void remove(Model* model);
    void gatherModels(std::vector<Model*>& out) const;
    BBox getChildBox(uint32_t index) const;

    // All three walk on the calling thread; the parallel form is kept by name for scripts.
    void doQueryVisibility(const Camera& camera, const geometry::Frustum& frustum, bool isShadow,
                           std::vector<Model*>& result) const;
    void queryVisibilitySequentially(const Camera& camera, const geometry::Frustum& frustum,
                                     bool isShadow, std::vector<Model*>& result) const;
    void queryVisibilityParallelly(const Camera& camera, const geometry::Frustum& frustum,
                                   bool isShadow, std::vector<Model*>& result) const;

    Octree* getOwner() const { return _owner; }
    OctreeNode* getParent() const { return _parent; }
    // Branches emptied since the last query are pruned first, so an emptied branch is never
    // seen.
    OctreeNode* getChild(uint32_t index) const;
    // The models held here, in insertion order.
    std::vector<Model*> getModels() const;
    uint32_t getModelCount() const { return _liveCount; }
    const BBox& getBox() const { return _box; }
    uint32_t getDepth() const { return _depth; }
    uint32_t getIndex() const { return _index; }

private:
    friend class Octree; // re-boxes the root in place, makes and drops nodes, clears records
    struct QueryContext;
    struct Link;

    static constexpr uint32_t NO_SLOT = ~0U;
    // Most nodes that have children have one or two.
    static constexpr uint32_t INLINE_LINKS = 2;

    void setBox(const BBox& box);
    uint32_t slotOf(const Model* model) const;
    // Goes down from this node to the node a box belongs in, making the missing nodes on the
    // way.
    OctreeNode* descend(const Vec3& lo, const Vec3& hi, const Vec3& center);
    void place(Model* model, const Vec3& center, const Vec3& halfExtents);
    // Leaves a hole at the slot; a node it empties stays until the next query drops it (a model
    // that comes back soon finds it in place). The model's record is the caller's business.
    void detach(uint32_t slot);
    void compact();
    // A node that holds something again is no longer waiting to be dropped.
    void refill();
    bool isEmptyLeaf() const { return _liveCount == 0 && _childMask == 0; }
    void appendEntry(const Entry& entry);
    void clearEntries();
    // Where a walk that comes here goes on: a node with no models and one child holds exactly
    // what that child holds, so it hands over to the child's own landing.
    const OctreeNode* landing() const;
    // The link a parent keeps for this node.
    Link linkFromParent() const;
    // Links are kept for the existing children only, in child order.
    uint32_t linkSlot(uint32_t index) const;
    // Changes only mark the path to the root stale (a climb that ends at the first node already
    // marked); the next query brings the fits and links of the stale nodes up to date, once
    // for a whole batch of moves, and drop the nodes emptied since.
    void markStale();
    void settle() const;
    void setFit(const BBox& fit) const;
    void walk(const QueryContext& context, uint32_t planeMask) const;
    void forgetModels();

    // A child as its parent's walk sees it: the child's fit, tested before the child is read
    // at all, and the node the walk lands on below it (the nodes between are skipped). When
    // that node holds one model and no children, the link carries the model and its own box
    // instead, and the walk never reads the node.
    struct Link {
        Vec3 fitCenter;
        Vec3 fitHalf;
        const OctreeNode* landing{nullptr};
        Model* model{nullptr};
    };

    // Laid out by use, a node to four cache lines of its own: line 0 is what a query reads of
    // a node with at most one model and no children, lines 1 and 2 the links, line 3 what a
    // descent reads (the box and the children).
    uint32_t _liveCount{0};
    uint32_t _entryCount{0};    // slots, holes included
    Entry* _entries;            // _firstEntry until a second model comes, then a block of its own
    uint8_t _childMask{0};      // bit i: child i exists
    mutable bool _stale{false}; // here or below; every ancestor of a stale node is stale
    bool _emptied{false};       // lost its last model with no children: counted by the tree
    // Bit i: child i is stale. The children without their bit keep their links as they are, so
    // the upkeep never reads them.
    mutable uint8_t _staleChildren{0};
    mutable uint8_t _linkedMask{0}; // the children the links were made for, in child order
    Entry _firstEntry;
    mutable Link* _links; // _firstLinks while two children or fewer, then room for all eight
    mutable Link _firstLinks[INLINE_LINKS];
    uint32_t _entryCapacity{1};
    uint32_t _id{0}; // how the parent names this node: its cell in the tree's blocks, plus 1
    OctreeNode* _parent{nullptr};
    Octree* _owner{nullptr};
    // Holds every model box in the subtree once settled: the walk tests it in place of the
    // octant, which for a sparse scene is mostly empty space. Centre and half extents, widened
    // by a few float steps so rounding never lets it drop a model it holds; copied into the
    // parent's link, the root's tested from here.
    mutable Vec3 _fitCenter;
    mutable Vec3 _fitHalf;
    BBox _box;
    std::array<uint32_t, CHILD_COUNT> _children{}; // ids; 0: no child
    uint32_t _depth{0};
    uint32_t _index{0};
};

class OctreeInfo;

// Spatial index of a render scene's models; never owns them. Main thread only. When the tree
// goes, the models it held and the settings activated with it forget it.
class Octree final {
public:
    static constexpr float OCTREE_BOX_EXPAND_SIZE = 10.0F;
    // A float box cannot be halved much further than its 24-bit significand: deeper levels would
    // only repeat the same box, and the depth comes from scene data.
    static constexpr uint32_t MAX_OCTREE_DEPTH = 24;

    Octree();
    ~Octree();
    Octree(const Octree&) = delete;
    Octree& operator=(const Octree&) = delete;

    void initialize(const OctreeInfo& info);
    void resize(const Vec3& minPos, const Vec3& maxPos, uint32_t maxDepth);
    void insert(Model* model);
    void remove(Model* model);
    void update(Model* model);
    // Appends to result; never clears it.
    void queryVisibility(const Camera& camera, const geometry::Frustum& frustum, bool isShadow,
                         std::vector<Model*>& result) const;

    bool isEnabled() const { return _enabled; }
    void setEnabled(bool enabled) {
        if (enabled && !_enabled) ++_enabledCount;
        _enabled = enabled;
    }
    // Counts the times the tree was switched on: a render scene that saw another count has
    // models the tree did not follow while it was off.
    uint64_t getEnabledCount() const { return _enabledCount; }
    const Vec3& getMinPos() const { return _minPos; }
    void setMinPos(const Vec3& minPos) { _minPos = minPos; }
    const Vec3& getMaxPos() const { return _maxPos; }
    void setMaxPos(const Vec3& maxPos) { _maxPos = maxPos; }
    uint32_t getMaxDepth() const { return _maxDepth; }
    // Stored as given; insertion treats 0 like 1 and stops at MAX_OCTREE_DEPTH.
    void setMaxDepth(uint32_t maxDepth);

    OctreeNode* getRoot() const { return _root.get(); }
    uint32_t getTotalCount() const { return _totalCount; }
    // The settings activated with this tree and the render scenes that follow it, whoever lists
    // them.
    WeakLinks& weakLinks() { return _weakLinks; }

private:
    friend class OctreeNode; // keeps the count when models move between trees

    bool isOutside(const Model* model) const;
    // Drops the nodes emptied since the last query (with the query's own upkeep).
    void pruneEmptied() const;
    // Emptied nodes kept past this many are dropped at once, so a tree that is changed but not
    // queried keeps a bounded number of empty nodes.
    uint32_t emptiedLimit() const;
    // Where the descent for a model's new box may start: the node that holds it when the
    // descent from the root would pass through that node anyway, else the root.
    OctreeNode* startFor(const Model* model, const Vec3& lo, const Vec3& hi,
                         const Vec3& center) const;
    // Nodes below the root come from blocks of the tree's own and go back to a free list, so
    // moves that empty one branch and fill another reuse nodes instead of asking the heap.
    OctreeNode* makeNode(OctreeNode* parent, const BBox& box, uint32_t depth, uint32_t index);
    OctreeNode* nodeAt(uint32_t id) const;
    void dropNode(OctreeNode* node);     // and its subtree
    void dropChildren(OctreeNode* node); // the subtrees below the node

    struct alignas(alignof(OctreeNode)) NodeCell {
        unsigned char bytes[sizeof(OctreeNode)];
    };
    static constexpr uint32_t NODES_PER_BLOCK = 128;

    std::unique_ptr<OctreeNode> _root;
    std::vector<std::unique_ptr<NodeCell[]>> _nodeBlocks;
    NodeCell* _freeNodes{nullptr}; // each free cell holds the next one's address and its own id
    uint32_t _blockUsed{NODES_PER_BLOCK}; // cells handed out from the last block
    // The root was re-boxed under placed models: their nodes keep the boxes of the old split,
    // so a descent starts from the root until the tree is rebuilt.
    bool _reboxed{false};
    WeakLinks _weakLinks;
    uint32_t _maxDepth{DEFAULT_OCTREE_DEPTH};
    uint32_t _totalCount{0};
    uint32_t _emptiedCount{0}; // nodes whose _emptied is set
    uint64_t _enabledCount{0};
    bool _enabled{false};
    Vec3 _minPos;
    Vec3 _maxPos;
};

// Authored octree settings of a scene; forwards changes to the octree it was activated with.
class OctreeInfo final : public RefCounted {
public:
    OctreeInfo();
    ~OctreeInfo() override;
    OctreeInfo(const OctreeInfo&) = delete;
    OctreeInfo& operator=(const OctreeInfo&) = delete;

    void setEnabled(bool enabled);
    bool isEnabled() const { return _enabled; }
    void setMinPos(const Vec3& minPos);
    const Vec3& getMinPos() const { return _minPos; }
    void setMaxPos(const Vec3& maxPos);
    const Vec3& getMaxPos() const { return _maxPos; }
    void setDepth(uint32_t depth);
    uint32_t getDepth() const { return _depth; }

    void activate(Octree* resource);
    Octree* getResource() const { return _resource; }

    // Plain field writes, not forwarded to the octree.
    void storeEnabled(bool enabled) { _enabled = enabled; }
    void storeMinPos(const Vec3& minPos) { _minPos = minPos; }
    void storeMaxPos(const Vec3& maxPos) { _maxPos = maxPos; }
    void storeDepth(uint32_t depth) { _depth = depth; }

private:
    bool _enabled{false};
    Vec3 _minPos{DEFAULT_WORLD_MIN_POS};
    Vec3 _maxPos{DEFAULT_WORLD_MAX_POS};
    uint32_t _depth{DEFAULT_OCTREE_DEPTH};
    WeakLink<Octree> _resource; // forgotten when the tree goes
};

} // namespace ks::scene
