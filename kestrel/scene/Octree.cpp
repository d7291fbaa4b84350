#include "kestrel/scene/Octree.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/foundation/geometry/Intersect.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/Model.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

namespace ks::scene {

namespace {

std::atomic<uint64_t> gParallelTasks{0};

constexpr const char* OUTSIDE_WARNING =
    "Octree insert: model is outside of the scene bounding box, please modify "
    "DEFAULT_WORLD_MIN_POS and DEFAULT_WORLD_MAX_POS.";

// A depth of 0 would never stop descending; it behaves as 1.
uint32_t effectiveDepth(uint32_t depth) { return std::max(depth, 1U); }

BBox rootBox(const Vec3& minPos, const Vec3& maxPos) {
    const float e = Octree::OCTREE_BOX_EXPAND_SIZE;
    return BBox{Vec3{minPos.x - e, minPos.y - e, minPos.z - e}, maxPos};
}

void modelMinMax(const Model& model, Vec3* outMin, Vec3* outMax) {
    model.getWorldBounds()->getMinMax(outMin, outMax);
}

bool insideInclusive(const BBox& box, const Vec3& p) {
    return p.x >= box.min.x && p.x <= box.max.x && p.y >= box.min.y && p.y <= box.max.y &&
           p.z >= box.min.z && p.z <= box.max.z;
}

} // namespace

// ---- OctreeNode ----

OctreeNode::OctreeNode(Octree* owner, OctreeNode* parent, const BBox& box, uint32_t depth,
                       uint32_t index)
    : _owner(owner), _parent(parent), _box(box), _depth(depth), _index(index) {}

OctreeNode::~OctreeNode() = default;

uint64_t OctreeNode::getParallelTaskCount() { return gParallelTasks.load(); }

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

void OctreeNode::insert(Model* model) {
    if (_depth + 1 < effectiveDepth(_owner->getMaxDepth())) {
        Vec3 lo;
        Vec3 hi;
        modelMinMax(*model, &lo, &hi);
        const Vec3 c{(lo.x + hi.x) * 0.5F, (lo.y + hi.y) * 0.5F, (lo.z + hi.z) * 0.5F};
        const Vec3 n{(_box.min.x + _box.max.x) * 0.5F, (_box.min.y + _box.max.y) * 0.5F,
                     (_box.min.z + _box.max.z) * 0.5F};
        uint32_t index = 0;
        if (c.x >= n.x) index |= 1U;
        if (c.y >= n.y) index |= 2U;
        if (c.z >= n.z) index |= 4U;
        const BBox childBox = getChildBox(index);
        if (insideInclusive(childBox, lo) && insideInclusive(childBox, hi)) {
            if (!_children[index]) {
                _children[index] =
                    std::make_unique<OctreeNode>(_owner, this, childBox, _depth + 1, index);
            }
            _children[index]->insert(model);
            return;
        }
    }

    OctreeNode* previous = model->getOctreeNode();
    if (previous == this) return;
    _models.push_back(model);
    model->setOctreeNode(this);
    if (previous) previous->remove(model);
}

bool OctreeNode::isEmptyLeaf() const {
    if (!_models.empty()) return false;
    return std::all_of(_children.begin(), _children.end(),
                       [](const std::unique_ptr<OctreeNode>& child) { return !child; });
}

void OctreeNode::remove(Model* model) {
    const auto it = std::find(_models.begin(), _models.end(), model);
    if (it != _models.end()) _models.erase(it);

    // Prune emptied leaves upwards; `node` may be deleted by its parent, so read the parent first.
    OctreeNode* node = this;
    while (node->isEmptyLeaf() && node->_parent) {
        OctreeNode* parent = node->_parent;
        parent->_children[node->_index].reset();
        node = parent;
    }
}

void OctreeNode::gatherModels(std::vector<Model*>& out) const {
    out.insert(out.end(), _models.begin(), _models.end());
    for (const auto& child : _children) {
        if (child) child->gatherModels(out);
    }
}

bool OctreeNode::overlaps(const geometry::Frustum& frustum) const {
    geometry::AABB box;
    geometry::AABB::fromPoints(_box.min, _box.max, &box);
    return geometry::intersectsAabbFrustum(box, frustum) != 0;
}

void OctreeNode::doQueryVisibility(const Camera& camera, const geometry::Frustum& frustum,
                                   bool isShadow, std::vector<Model*>& result) const {
    const uint32_t visibility = camera.getVisibility();
    for (Model* model : _models) {
        if (!model->isEnabled()) continue;
        const Node* node = model->getNode();
        const bool layerVisible = node && (node->getLayer() & visibility) == node->getLayer();
        if (!layerVisible && (visibility & model->getVisFlags()) == 0) continue;
        const geometry::AABB* bounds = model->getWorldBounds();
        if (!bounds) continue;
        if (isShadow && !model->isCastShadow()) continue;
        if (geometry::intersectsAabbFrustum(*bounds, frustum) == 0) continue;
        result.push_back(model);
    }
}

void OctreeNode::queryVisibilitySequentially(const Camera& camera, const geometry::Frustum& frustum,
                                             bool isShadow, std::vector<Model*>& result) const {
    if (!overlaps(frustum)) return;
    doQueryVisibility(camera, frustum, isShadow, result);
    for (const auto& child : _children) {
        if (child) child->queryVisibilitySequentially(camera, frustum, isShadow, result);
    }
}

void OctreeNode::queryVisibilityParallelly(const Camera& camera, const geometry::Frustum& frustum,
                                           bool isShadow, std::vector<Model*>& result) const {
    if (!overlaps(frustum)) return;

    // One task per child, each into its own list: the tasks only read, so nothing is locked.
    std::array<std::vector<Model*>, CHILD_COUNT> lists;
    std::array<std::thread, CHILD_COUNT> tasks;
    bool startFailed = false;
    for (uint32_t i = 0; i < CHILD_COUNT && !startFailed; ++i) {
        const OctreeNode* child = _children[i].get();
        if (!child) continue;
        try {
            tasks[i] = std::thread([child, &camera, &frustum, isShadow, &list = lists[i]] {
                child->queryVisibilitySequentially(camera, frustum, isShadow, list);
            });
            gParallelTasks.fetch_add(1);
        } catch (const std::system_error&) {
            startFailed = true;
        }
    }

    std::vector<Model*> own;
    if (!startFailed) doQueryVisibility(camera, frustum, isShadow, own);

    for (auto& task : tasks) {
        if (task.joinable()) task.join();
    }

    if (startFailed) {
        // The started tasks have finished; their lists are dropped and the walk is redone here.
        KS_LOG_ERROR("thread constructor failed");
        queryVisibilitySequentially(camera, frustum, isShadow, result);
        return;
    }

    result.insert(result.end(), own.begin(), own.end());
    for (const auto& list : lists) result.insert(result.end(), list.begin(), list.end());
}

// ---- Octree ----

Octree::Octree() : _root(std::make_unique<OctreeNode>(this, nullptr, BBox{}, 0, 0)) {}

Octree::~Octree() = default;

void Octree::initialize(const OctreeInfo& info) {
    _minPos = info.getMinPos();
    _maxPos = info.getMaxPos();
    _maxDepth = effectiveDepth(info.getDepth());
    _enabled = info.isEnabled();
    // Models already placed stay where they are; only the root's box changes.
    _root->_box = rootBox(_minPos, _maxPos);
    _root->_depth = 0;
    _root->_index = 0;
}

bool Octree::isOutside(const Model* model) const {
    Vec3 lo;
    Vec3 hi;
    modelMinMax(*model, &lo, &hi);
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
    if (!model->getOctreeNode()) ++_totalCount;
    _root->insert(model);
}

void Octree::update(Model* model) { insert(model); }

void Octree::remove(Model* model) {
    if (!model) return;
    OctreeNode* node = model->getOctreeNode();
    if (!node) return;
    node->remove(model);
    model->setOctreeNode(nullptr);
    --_totalCount;
}

void Octree::resize(const Vec3& minPos, const Vec3& maxPos, uint32_t maxDepth) {
    const BBox box = rootBox(minPos, maxPos);
    if (_root->getBox() == box && maxDepth == _maxDepth) return;

    std::vector<Model*> models;
    _root->gatherModels(models);
    _root = std::make_unique<OctreeNode>(this, nullptr, box, 0, 0);
    _maxDepth = effectiveDepth(maxDepth);
    _totalCount = 0;

    for (Model* model : models) {
        model->setOctreeNode(nullptr);
        if (!model->getWorldBounds()) continue;
        if (isOutside(model)) {
            KS_LOG_WARNING("%s", OUTSIDE_WARNING);
            continue;
        }
        ++_totalCount;
        _root->insert(model);
    }
}

void Octree::queryVisibility(const Camera& camera, const geometry::Frustum& frustum, bool isShadow,
                             std::vector<Model*>& result) const {
    if (_totalCount <= USE_MULTI_THRESHOLD) {
        _root->queryVisibilitySequentially(camera, frustum, isShadow, result);
    } else {
        _root->queryVisibilityParallelly(camera, frustum, isShadow, result);
    }
}

// ---- OctreeInfo ----

OctreeInfo::OctreeInfo() = default;

OctreeInfo::~OctreeInfo() = default;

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
    _resource = resource;
    if (_resource) _resource->initialize(*this);
}

} // namespace ks::scene
