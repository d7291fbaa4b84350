#include "kestrel/scene/Octree.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/foundation/geometry/Frustum.h"
#include "kestrel/foundation/geometry/Plane.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/Model.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace ks::scene {

namespace {

constexpr const char* OUTSIDE_WARNING =
    "Octree insert: model is outside of the scene bounding box, please modify "
    "DEFAULT_WORLD_MIN_POS and DEFAULT_WORLD_MAX_POS.";

constexpr uint32_t PLANE_COUNT = 6;
constexpr uint32_t ALL_PLANES = (1U << PLANE_COUNT) - 1U;

// A depth of 0 would never stop descending; it behaves as 1. Scene data may ask for any depth,
// so the descent also stops where a float box can no longer be split.
uint32_t effectiveDepth(uint32_t depth) { return std::clamp(depth, 1U, Octree::MAX_OCTREE_DEPTH); }

uint32_t boundedDepth(uint32_t depth) {
    if (depth > Octree::MAX_OCTREE_DEPTH) {
        KS_LOG_WARNING("Octree: depth %u is deeper than a float box can be split; %u is used.",
                       depth, Octree::MAX_OCTREE_DEPTH);
    }
    return effectiveDepth(depth);
}

BBox rootBox(const Vec3& minPos, const Vec3& maxPos) {
    const float e = Octree::OCTREE_BOX_EXPAND_SIZE;
    return BBox{Vec3{minPos.x - e, minPos.y - e, minPos.z - e}, maxPos};
}

bool insideInclusive(const BBox& box, const Vec3& p) {
    return p.x >= box.min.x && p.x <= box.max.x && p.y >= box.min.y && p.y <= box.max.y &&
           p.z >= box.min.z && p.z <= box.max.z;
}

bool contains(const BBox& outer, const BBox& inner) {
    return insideInclusive(outer, inner.min) && insideInclusive(outer, inner.max);
}

} // namespace

// What a query reads, taken once: the frustum's planes by value (with |n| for the projected
// radius, the same arithmetic as the shared box-frustum test), the camera's mask and the list.
struct OctreeNode::QueryContext {
    struct Plane {
        Vec3 n;
        Vec3 absN;
        float d{0.0F};
    };
    std::array<Plane, PLANE_COUNT> planes{};
    uint32_t visibility{0};
    bool isShadow{false};
    std::vector<Model*>* result{nullptr};

    QueryContext(const Camera& camera, const geometry::Frustum& frustum, bool shadow,
                 std::vector<Model*>& out)
        : visibility(camera.getVisibility()), isShadow(shadow), result(&out) {
        static_assert(std::tuple_size_v<decltype(geometry::Frustum::planes)> == PLANE_COUNT);
        for (uint32_t i = 0; i < PLANE_COUNT; ++i) {
            const geometry::Plane& plane = *frustum.planes[i];
            planes[i].n = plane.n;
            planes[i].absN = Vec3(std::fabs(plane.n.x), std::fabs(plane.n.y), std::fabs(plane.n.z));
            planes[i].d = plane.d;
        }
    }

    // False when the box lies wholly behind one of the planes in the mask.
    bool touches(const Vec3& center, const Vec3& halfExtents, uint32_t mask) const {
        for (uint32_t i = 0; mask != 0; ++i, mask >>= 1U) {
            if ((mask & 1U) == 0) continue;
            const Plane& p = planes[i];
            const float r = Vec3::dot(halfExtents, p.absN);
            if (Vec3::dot(p.n, center) + r < p.d) return false;
        }
        return true;
    }

    // The per-model checks that do not depend on where the model is.
    bool accepts(const Model& model) const {
        if (!model.isEnabled()) return false;
        const Node* node = model.getNode();
        const bool layerVisible = node && (node->getLayer() & visibility) == node->getLayer();
        if (!layerVisible && (visibility & model.getVisFlags()) == 0) return false;
        if (!model.getWorldBounds()) return false;
        return !isShadow || model.isCastShadow();
    }
};

// ---- OctreeNode ----

OctreeNode::OctreeNode(Octree* owner, OctreeNode* parent, const BBox& box, uint32_t depth,
                       uint32_t index)
    : _owner(owner), _parent(parent), _depth(depth), _index(index) {
    setBox(box);
}

OctreeNode::~OctreeNode() = default;

void OctreeNode::setBox(const BBox& box) {
    _box = box;
    // As AABB::fromPoints computes it, so a node is tested as the shared test would test it.
    _center = Vec3((box.min.x + box.max.x) * 0.5F, (box.min.y + box.max.y) * 0.5F,
                   (box.min.z + box.max.z) * 0.5F);
    _halfExtents = Vec3((box.max.x - box.min.x) * 0.5F, (box.max.y - box.min.y) * 0.5F,
                        (box.max.z - box.min.z) * 0.5F);
}

BBox OctreeNode::getChildBox(uint32_t index) const {
    const Vec3 c{(_box.min.x + _box.max.x) * 0.5F, (_box.min.y + _box.max.y) * 0.5F,
                 (_box.min.z + _box.max.z) * 0.5F};
    BBox out;
    out.min.x = (index & 1U) != 0 ? c.x : _box.min.x;
    out.max.x = (index & 1U) != 0 ? _box.max.x : c.x;
    out.min.y = (index & 2U) != 0 ? c.y : _box.min.y;
    out.max.y = (index & 2U) != 0 ? _box.max.y : c.y;
    out.min.z = (index & 4U) != 0 ? c.z : _box.min.z;
    out.max.z = (index & 4U) != 0 ? _box.max.z : c.z;
    return out;
}

std::vector<Model*> OctreeNode::getModels() const {
    std::vector<Model*> models;
    models.reserve(_liveCount);
    for (const Entry& entry : _entries) {
        if (entry.model) models.push_back(entry.model);
    }
    return models;
}

void OctreeNode::insert(Model* model) {
    const geometry::AABB* bounds = model->getWorldBounds();
    if (!bounds) return;
    Vec3 lo;
    Vec3 hi;
    bounds->getMinMax(&lo, &hi);
    const Vec3 c{(lo.x + hi.x) * 0.5F, (lo.y + hi.y) * 0.5F, (lo.z + hi.z) * 0.5F};
    const uint32_t maxDepth = effectiveDepth(_owner->getMaxDepth());

    // Down, one octant at a time, while the model fits the octant its centre falls in.
    OctreeNode* node = this;
    while (node->_depth + 1 < maxDepth) {
        const Vec3& n = node->_center;
        uint32_t index = 0;
        if (c.x >= n.x) index |= 1U;
        if (c.y >= n.y) index |= 2U;
        if (c.z >= n.z) index |= 4U;
        const BBox childBox = node->getChildBox(index);
        if (!insideInclusive(childBox, lo) || !insideInclusive(childBox, hi)) break;
        if (!node->_children[index]) {
            node->_children[index] =
                std::make_unique<OctreeNode>(_owner, node, childBox, node->_depth + 1, index);
            node->_childMask = uint8_t(node->_childMask | (1U << index));
        }
        node = node->_children[index].get();
    }
    node->place(model, bounds->center, bounds->halfExtents);
}

uint32_t OctreeNode::slotOf(const Model* model) const {
    const uint32_t slot = model->getOctreeSlot();
    if (slot < _entries.size() && _entries[slot].model == model) return slot;
    // A record set from outside the tree: look the model up instead of trusting it.
    const auto it = std::find_if(_entries.begin(), _entries.end(),
                                 [model](const Entry& entry) { return entry.model == model; });
    return it == _entries.end() ? NO_SLOT : uint32_t(it - _entries.begin());
}

void OctreeNode::place(Model* model, const Vec3& center, const Vec3& halfExtents) {
    OctreeNode* previous = model->getOctreeNode();
    const uint32_t previousSlot = previous ? previous->slotOf(model) : NO_SLOT;
    if (previous == this && previousSlot != NO_SLOT) {
        // Same cell: only the bounds the walk tests change.
        Entry& entry = _entries[previousSlot];
        entry.center = center;
        entry.halfExtents = halfExtents;
        return;
    }
    _entries.push_back(Entry{center, halfExtents, model});
    ++_liveCount;
    model->setOctreeNode(this);
    model->setOctreeSlot(uint32_t(_entries.size() - 1));
    // The count follows the model from tree to tree, so no tree counts it twice or never.
    if (!previous || previous->_owner != _owner) ++_owner->_totalCount;
    if (previous) {
        if (previous->_owner != _owner) --previous->_owner->_totalCount;
        if (previousSlot != NO_SLOT) previous->detach(previousSlot);
    }
}

void OctreeNode::remove(Model* model) {
    if (!model) return;
    const uint32_t slot = slotOf(model);
    if (model->getOctreeNode() == this) {
        model->setOctreeNode(nullptr);
        --_owner->_totalCount;
    }
    if (slot != NO_SLOT) detach(slot);
}

void OctreeNode::detach(uint32_t slot) {
    _entries[slot].model = nullptr;
    --_liveCount;
    if (_liveCount == 0) {
        _entries.clear();
    } else if (slot + 1 == _entries.size()) {
        while (!_entries.back().model) _entries.pop_back();
    } else if (_entries.size() - _liveCount > _liveCount) {
        // More holes than models: close them up keeping the order. Each closing follows at
        // least half as many removals as it moves entries, so a removal stays constant time.
        compact();
    }
    prune();
}

void OctreeNode::compact() {
    uint32_t kept = 0;
    for (Entry& entry : _entries) {
        if (!entry.model) continue;
        entry.model->setOctreeSlot(kept);
        _entries[kept++] = entry;
    }
    _entries.resize(kept);
}

void OctreeNode::prune() {
    // `node` may be deleted by its parent, so read the parent first.
    OctreeNode* node = this;
    while (node->isEmptyLeaf() && node->_parent) {
        OctreeNode* parent = node->_parent;
        parent->_childMask = uint8_t(parent->_childMask & ~(1U << node->_index));
        parent->_children[node->_index].reset();
        node = parent;
    }
}

void OctreeNode::gatherModels(std::vector<Model*>& out) const {
    for (const Entry& entry : _entries) {
        if (entry.model) out.push_back(entry.model);
    }
    for (const auto& child : _children) {
        if (child) child->gatherModels(out);
    }
}

void OctreeNode::forgetModels() {
    for (const Entry& entry : _entries) {
        if (entry.model && entry.model->getOctreeNode() == this) {
            entry.model->setOctreeNode(nullptr);
        }
    }
    for (const auto& child : _children) {
        if (child) child->forgetModels();
    }
}

void OctreeNode::collect(const QueryContext& context, uint32_t planeMask) const {
    for (const Entry& entry : _entries) {
        Model* model = entry.model;
        if (!model) continue;
        if (planeMask != 0 && !context.touches(entry.center, entry.halfExtents, planeMask)) {
            continue;
        }
        if (context.accepts(*model)) context.result->push_back(model);
    }
}

void OctreeNode::walk(const QueryContext& context, uint32_t planeMask) const {
    // Planes the box lies wholly in front of hold for everything inside it: drop them, and a
    // node inside every plane hands over its subtree without a box test.
    bool outside = false;
    uint32_t inner = planeMask;
    for (uint32_t i = 0, mask = planeMask; mask != 0 && !outside; ++i, mask >>= 1U) {
        if ((mask & 1U) == 0) continue;
        const QueryContext::Plane& p = context.planes[i];
        const float r = Vec3::dot(_halfExtents, p.absN);
        const float distance = Vec3::dot(p.n, _center);
        outside = distance + r < p.d;
        if (distance - r > p.d) inner &= ~(1U << i);
    }
    if (_parent) {
        if (outside) return;
        collect(context, inner);
        for (uint32_t i = 0; i < CHILD_COUNT; ++i) {
            if ((_childMask & (1U << i)) != 0) _children[i]->walk(context, inner);
        }
        return;
    }
    // The root's own models may reach past its box, and after a re-boxing its children may lie
    // outside it: those are tested on their own, so the result is what testing every model
    // would find.
    collect(context, ALL_PLANES);
    for (uint32_t i = 0; i < CHILD_COUNT; ++i) {
        if ((_childMask & (1U << i)) == 0) continue;
        const OctreeNode& child = *_children[i];
        if (!contains(_box, child._box)) {
            child.walk(context, ALL_PLANES);
        } else if (!outside) {
            child.walk(context, inner);
        }
    }
}

void OctreeNode::doQueryVisibility(const Camera& camera, const geometry::Frustum& frustum,
                                   bool isShadow, std::vector<Model*>& result) const {
    const QueryContext context(camera, frustum, isShadow, result);
    collect(context, ALL_PLANES);
}

void OctreeNode::queryVisibilitySequentially(const Camera& camera, const geometry::Frustum& frustum,
                                             bool isShadow, std::vector<Model*>& result) const {
    const QueryContext context(camera, frustum, isShadow, result);
    walk(context, ALL_PLANES);
}

void OctreeNode::queryVisibilityParallelly(const Camera& camera, const geometry::Frustum& frustum,
                                           bool isShadow, std::vector<Model*>& result) const {
    // A task per child costs more than the walk it would share at every size measured.
    queryVisibilitySequentially(camera, frustum, isShadow, result);
}

// ---- Octree ----

Octree::Octree() : _root(std::make_unique<OctreeNode>(this, nullptr, BBox{}, 0, 0)) {}

Octree::~Octree() {
    _root->forgetModels();
    for (OctreeInfo* info : _infos) info->_resource = nullptr;
}

void Octree::initialize(const OctreeInfo& info) {
    _minPos = info.getMinPos();
    _maxPos = info.getMaxPos();
    _maxDepth = boundedDepth(info.getDepth());
    _enabled = info.isEnabled();
    // Models already placed stay where they are; only the root's box changes.
    _root->setBox(rootBox(_minPos, _maxPos));
    _root->_depth = 0;
    _root->_index = 0;
}

void Octree::setMaxDepth(uint32_t maxDepth) {
    if (maxDepth > MAX_OCTREE_DEPTH) {
        KS_LOG_WARNING("Octree: depth %u is deeper than a float box can be split; %u is used.",
                       maxDepth, MAX_OCTREE_DEPTH);
    }
    _maxDepth = maxDepth;
}

bool Octree::isOutside(const Model* model) const {
    Vec3 lo;
    Vec3 hi;
    model->getWorldBounds()->getMinMax(&lo, &hi);
    const BBox& r = _root->getBox();
    return r.min.x > hi.x || r.min.y > hi.y || r.min.z > hi.z || r.max.x < lo.x || r.max.y < lo.y ||
           r.max.z < lo.z;
}

void Octree::insert(Model* model) {
    if (!model || !model->getWorldBounds()) return;
    if (isOutside(model)) {
        KS_LOG_WARNING("%s", OUTSIDE_WARNING);
        return;
    }
    // A model counts once, in the tree that holds it (see OctreeNode::place).
    _root->insert(model);
}

void Octree::update(Model* model) { insert(model); }

void Octree::remove(Model* model) {
    if (!model) return;
    // Out of whichever tree holds it: a model never stays behind in a tree it was removed from.
    if (OctreeNode* node = model->getOctreeNode()) node->remove(model);
}

void Octree::resize(const Vec3& minPos, const Vec3& maxPos, uint32_t maxDepth) {
    const BBox box = rootBox(minPos, maxPos);
    const uint32_t wanted = std::min(maxDepth, MAX_OCTREE_DEPTH);
    if (_root->getBox() == box && wanted == _maxDepth) return;

    std::vector<Model*> models;
    _root->gatherModels(models);
    _root->forgetModels();
    _root = std::make_unique<OctreeNode>(this, nullptr, box, 0, 0);
    _maxDepth = boundedDepth(maxDepth);
    _totalCount = 0;

    for (Model* model : models) {
        if (!model->getWorldBounds()) continue;
        if (isOutside(model)) {
            KS_LOG_WARNING("%s", OUTSIDE_WARNING);
            continue;
        }
        _root->insert(model);
    }
}

void Octree::queryVisibility(const Camera& camera, const geometry::Frustum& frustum, bool isShadow,
                             std::vector<Model*>& result) const {
    _root->queryVisibilitySequentially(camera, frustum, isShadow, result);
}

// ---- OctreeInfo ----

OctreeInfo::OctreeInfo() = default;

OctreeInfo::~OctreeInfo() {
    if (_resource) std::erase(_resource->_infos, this);
}

void OctreeInfo::setEnabled(bool enabled) {
    if (_enabled == enabled) return;
    _enabled = enabled;
    if (_resource) _resource->setEnabled(enabled);
}

void OctreeInfo::setMinPos(const Vec3& minPos) {
    _minPos = minPos;
    if (_resource) _resource->setMinPos(minPos);
}

void OctreeInfo::setMaxPos(const Vec3& maxPos) {
    _maxPos = maxPos;
    if (_resource) _resource->setMaxPos(maxPos);
}

void OctreeInfo::setDepth(uint32_t depth) {
    _depth = depth;
    if (_resource) _resource->setMaxDepth(depth);
}

void OctreeInfo::activate(Octree* resource) {
    if (_resource != resource) {
        if (_resource) std::erase(_resource->_infos, this);
        _resource = resource;
        if (_resource) _resource->_infos.push_back(this);
    }
    if (_resource) _resource->initialize(*this);
}

} // namespace ks::scene
