#include "kestrel/scene/Octree.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/foundation/geometry/Frustum.h"
#include "kestrel/foundation/geometry/FrustumLanes.h"
#include "kestrel/foundation/geometry/Plane.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/Model.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <tuple>

namespace ks::scene {

// A node is four cache lines of its own (see the layout in the header).
static_assert(sizeof(void*) != 8 || sizeof(OctreeNode) == 4 * 64);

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

// As AABB::fromPoints computes them, so a node is tested as the shared test would test it.
void centreAndHalf(const BBox& box, Vec3* center, Vec3* halfExtents) {
    *center = Vec3((box.min.x + box.max.x) * 0.5F, (box.min.y + box.max.y) * 0.5F,
                   (box.min.z + box.max.z) * 0.5F);
    *halfExtents = Vec3((box.max.x - box.min.x) * 0.5F, (box.max.y - box.min.y) * 0.5F,
                        (box.max.z - box.min.z) * 0.5F);
}

BBox emptyFit() {
    const float inf = std::numeric_limits<float>::infinity();
    return BBox{Vec3(inf, inf, inf), Vec3(-inf, -inf, -inf)};
}

// Widens a fit to hold the box between two corners, in either order. A NaN corner makes the fit
// unbounded: such a box is never dropped by the fit, only by its own test, as in a plain loop.
void include(BBox& fit, const Vec3& a, const Vec3& b) {
    if (std::isnan(a.x) || std::isnan(a.y) || std::isnan(a.z) || std::isnan(b.x) ||
        std::isnan(b.y) || std::isnan(b.z)) {
        const float inf = std::numeric_limits<float>::infinity();
        fit = BBox{Vec3(-inf, -inf, -inf), Vec3(inf, inf, inf)};
        return;
    }
    fit.min = Vec3(std::min({fit.min.x, a.x, b.x}), std::min({fit.min.y, a.y, b.y}),
                   std::min({fit.min.z, a.z, b.z}));
    fit.max = Vec3(std::max({fit.max.x, a.x, b.x}), std::max({fit.max.y, a.y, b.y}),
                   std::max({fit.max.z, a.z, b.z}));
}

// Both values within [lo, hi].
bool within(float a, float b, float lo, float hi) {
    return a >= lo && a <= hi && b >= lo && b <= hi;
}

// The bits of an 8-bit mask below bit `index`, counted without a call to the compiler's
// popcount (the base x86-64 has no instruction for it).
uint32_t bitsBelow(uint32_t mask, uint32_t index) {
    uint32_t bits = mask & ((1U << index) - 1U);
    bits = bits - ((bits >> 1) & 0x55U);
    bits = (bits & 0x33U) + ((bits >> 2) & 0x33U);
    return (bits + (bits >> 4)) & 0x0FU;
}

// Names the model fields the query's checks read, for prefetching them.
struct ModelFields : Model {
    using Model::_castShadow;
    using Model::_node;
};

} // namespace

// What a query reads, taken once: the frustum's planes by value (with |n| for the projected
// radius, the same arithmetic as the shared box-frustum test), the camera's mask and the list.
struct OctreeNode::QueryContext {
    geometry::FrustumLanes lanes;
    uint32_t visibility{0};
    bool isShadow{false};
    std::vector<Model*>* result{nullptr};
    size_t firstCandidate{0};

    QueryContext(const Camera& camera, const geometry::Frustum& frustum, bool shadow,
                 std::vector<Model*>& out)
        : lanes(frustum),
          visibility(camera.getVisibility()),
          isShadow(shadow),
          result(&out),
          firstCandidate(out.size()) {
        static_assert(std::tuple_size_v<decltype(geometry::Frustum::planes)> == PLANE_COUNT);
    }

    // Per plane in the mask: bit set in the return when the box lies wholly behind it; bit
    // set in `inside` when wholly in front. Lane by lane the same arithmetic as the shared
    // box-frustum test, so a model's box gets the same answer as in a plain loop.
    uint32_t behind(const Vec3& center, const Vec3& halfExtents, uint32_t mask,
                    uint32_t* inside) const {
        uint32_t out = 0;
        uint32_t in = 0;
        // Deep in the walk most planes are already known to hold: a group with none of its
        // planes left in the mask is not computed.
        if ((mask & 0x0FU) != 0) testGroup(0, center, halfExtents, &out, &in);
        if ((mask & 0x30U) != 0) testGroup(1, center, halfExtents, &out, &in);
        *inside = in & mask;
        return out & mask;
    }

    void testGroup(uint32_t g, const Vec3& center, const Vec3& halfExtents, uint32_t* out,
                   uint32_t* in) const {
        using geometry::FrustumLanes;
        const FrustumLanes::Float4 distance = lanes.distance(g, center);
        const FrustumLanes::Float4 r = lanes.radius(g, halfExtents);
        *out |= FrustumLanes::laneBits((distance + r) < lanes.d[g]) << (g * 4);
        *in |= FrustumLanes::laneBits((distance - r) > lanes.d[g]) << (g * 4);
    }

    // Models whose boxes are in view, fetched while the walk goes on, then kept when their
    // flags agree: the result keeps the walk's order.
    void addCandidate(Model* model) const {
        // The first and the last field accepts() reads: together they name every line it reads,
        // wherever the model keeps them.
        __builtin_prefetch(&(model->*(&ModelFields::_node)));
        __builtin_prefetch(&(model->*(&ModelFields::_castShadow)));
        result->push_back(model);
    }
    void keepAccepted() const {
        const auto first = result->begin() + std::ptrdiff_t(firstCandidate);
        result->erase(std::remove_if(first, result->end(),
                                     [this](const Model* model) { return !accepts(*model); }),
                      result->end());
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
    : _entries(&_firstEntry),
      _links(_firstLinks),
      _parent(parent),
      _owner(owner),
      _depth(depth),
      _index(index) {
    setFit(emptyFit());
    setBox(box);
}

OctreeNode::~OctreeNode() {
    if (_entries != &_firstEntry) delete[] _entries;
    if (_links != _firstLinks) delete[] _links;
}

void OctreeNode::setBox(const BBox& box) { _box = box; }

OctreeNode* OctreeNode::getChild(uint32_t index) const {
    _owner->pruneEmptied();
    return _children[index] != 0 ? _owner->nodeAt(_children[index]) : nullptr;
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
    for (uint32_t slot = 0; slot < _entryCount; ++slot) {
        if (Model* model = _entries[slot].model) models.push_back(model);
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
    descend(lo, hi, c)->place(model, bounds->center, bounds->halfExtents);
}

OctreeNode* OctreeNode::descend(const Vec3& lo, const Vec3& hi, const Vec3& c) {
    const uint32_t maxDepth = effectiveDepth(_owner->getMaxDepth());
    // Down, one octant at a time, while the model fits the octant its centre falls in.
    OctreeNode* node = this;
    for (uint32_t depth = _depth; depth + 1 < maxDepth; ++depth) {
        const BBox& box = node->_box;
        // As getChildBox splits it.
        const Vec3 n{(box.min.x + box.max.x) * 0.5F, (box.min.y + box.max.y) * 0.5F,
                     (box.min.z + box.max.z) * 0.5F};
        uint32_t index = 0;
        bool fits = true;
        // Per axis: both corners within the half the centre falls in, bounds included (the
        // octant's bounds are the node's and its centre, as getChildBox makes them).
        if (c.x >= n.x) {
            index |= 1U;
            fits = fits && within(lo.x, hi.x, n.x, box.max.x);
        } else {
            fits = fits && within(lo.x, hi.x, box.min.x, n.x);
        }
        if (c.y >= n.y) {
            index |= 2U;
            fits = fits && within(lo.y, hi.y, n.y, box.max.y);
        } else {
            fits = fits && within(lo.y, hi.y, box.min.y, n.y);
        }
        if (c.z >= n.z) {
            index |= 4U;
            fits = fits && within(lo.z, hi.z, n.z, box.max.z);
        } else {
            fits = fits && within(lo.z, hi.z, box.min.z, n.z);
        }
        if (!fits) break;
        if (node->_children[index] != 0) {
            node = _owner->nodeAt(node->_children[index]);
            continue;
        }
        node->refill();
        OctreeNode* child = _owner->makeNode(node, node->getChildBox(index), depth + 1, index);
        node->_children[index] = child->_id;
        node->_childMask = uint8_t(node->_childMask | (1U << index));
        // The links' room is made here, so a query never allocates; the next query fills them.
        // The links there are kept: the children that do not change keep theirs.
        if (node->_links == node->_firstLinks && node->linkSlot(CHILD_COUNT) > INLINE_LINKS) {
            Link* const grown = new Link[CHILD_COUNT];
            std::copy(node->_firstLinks, node->_firstLinks + INLINE_LINKS, grown);
            node->_links = grown;
        }
        node = child;
    }
    return node;
}

uint32_t OctreeNode::slotOf(const Model* model) const {
    const uint32_t slot = model->getOctreeSlot();
    if (slot < _entryCount && _entries[slot].model == model) return slot;
    // A record set from outside the tree: look the model up instead of trusting it.
    for (uint32_t i = 0; i < _entryCount; ++i) {
        if (_entries[i].model == model) return i;
    }
    return NO_SLOT;
}

void OctreeNode::place(Model* model, const Vec3& center, const Vec3& halfExtents) {
    OctreeNode* previous = model->getOctreeNode();
    const uint32_t previousSlot = previous ? previous->slotOf(model) : NO_SLOT;
    if (previous == this && previousSlot != NO_SLOT) {
        // Same cell: only the bounds the walk tests change.
        Entry& entry = _entries[previousSlot];
        entry.center = center;
        entry.halfExtents = halfExtents;
        markStale();
        return;
    }
    refill();
    appendEntry(Entry{center, halfExtents, model});
    ++_liveCount;
    markStale();
    model->setOctreeNode(this);
    model->setOctreeSlot(_entryCount - 1);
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
        clearEntries();
    } else if (slot + 1 == _entryCount) {
        while (!_entries[_entryCount - 1].model) --_entryCount;
    } else if (_entryCount - _liveCount > _liveCount) {
        // More holes than models: close them up keeping the order. Each closing follows at
        // least half as many removals as it moves entries, so a removal stays constant time.
        compact();
    }
    markStale();
    if (isEmptyLeaf() && _parent && !_emptied) {
        _emptied = true;
        Octree* const owner = _owner;
        // May drop this node: nothing of it is read after.
        if (++owner->_emptiedCount > owner->emptiedLimit()) owner->pruneEmptied();
    }
}

void OctreeNode::refill() {
    if (!_emptied) return;
    _emptied = false;
    --_owner->_emptiedCount;
}

void OctreeNode::compact() {
    uint32_t kept = 0;
    for (uint32_t slot = 0; slot < _entryCount; ++slot) {
        const Entry& entry = _entries[slot];
        if (!entry.model) continue;
        entry.model->setOctreeSlot(kept);
        _entries[kept++] = entry;
    }
    _entryCount = kept;
}

void OctreeNode::appendEntry(const Entry& entry) {
    if (_entryCount == _entryCapacity) {
        const uint32_t capacity = _entryCapacity * 2;
        Entry* grown = new Entry[capacity];
        std::copy(_entries, _entries + _entryCount, grown);
        if (_entries != &_firstEntry) delete[] _entries;
        _entries = grown;
        _entryCapacity = capacity;
    }
    _entries[_entryCount++] = entry;
}

void OctreeNode::clearEntries() {
    if (_entries != &_firstEntry) delete[] _entries;
    _entries = &_firstEntry;
    _entryCount = 0;
    _entryCapacity = 1;
}

const OctreeNode* OctreeNode::landing() const {
    // One bit set, tested without std::has_single_bit: built for the base x86-64, that is a
    // call into the compiler's popcount routine.
    const uint32_t mask = _childMask;
    if (_liveCount == 0 && mask != 0 && (mask & (mask - 1)) == 0) {
        return _links[0].landing;
    }
    return this;
}

OctreeNode::Link OctreeNode::linkFromParent() const {
    const OctreeNode* to = landing();
    if (to->_childMask == 0 && to->_liveCount == 1) {
        for (uint32_t slot = 0; slot < to->_entryCount; ++slot) {
            const Entry& entry = to->_entries[slot];
            if (entry.model) return Link{entry.center, entry.halfExtents, to, entry.model};
        }
    }
    return Link{_fitCenter, _fitHalf, to, nullptr};
}

uint32_t OctreeNode::linkSlot(uint32_t index) const { return bitsBelow(_childMask, index); }

void OctreeNode::gatherModels(std::vector<Model*>& out) const {
    for (uint32_t slot = 0; slot < _entryCount; ++slot) {
        if (Model* model = _entries[slot].model) out.push_back(model);
    }
    for (const uint32_t child : _children) {
        if (child) _owner->nodeAt(child)->gatherModels(out);
    }
}

void OctreeNode::forgetModels() {
    for (uint32_t slot = 0; slot < _entryCount; ++slot) {
        Model* model = _entries[slot].model;
        if (model && model->getOctreeNode() == this) model->setOctreeNode(nullptr);
    }
    for (const uint32_t child : _children) {
        if (child) _owner->nodeAt(child)->forgetModels();
    }
}

void OctreeNode::setFit(const BBox& fit) const {
    centreAndHalf(fit, &_fitCenter, &_fitHalf);
    const float slack = 1.0F / 262144.0F;
    _fitHalf.x += (std::fabs(_fitCenter.x) + _fitHalf.x) * slack;
    _fitHalf.y += (std::fabs(_fitCenter.y) + _fitHalf.y) * slack;
    _fitHalf.z += (std::fabs(_fitCenter.z) + _fitHalf.z) * slack;
}

void OctreeNode::markStale() {
    for (OctreeNode* node = this; !node->_stale; node = node->_parent) {
        node->_stale = true;
        OctreeNode* const parent = node->_parent;
        if (!parent) return;
        parent->_staleChildren = uint8_t(parent->_staleChildren | (1U << node->_index));
    }
}

void OctreeNode::settle() const {
    if (!_stale) return;
    BBox fit = emptyFit();
    for (uint32_t slot = 0; slot < _entryCount; ++slot) {
        const Entry& entry = _entries[slot];
        if (!entry.model) continue;
        const Vec3& c = entry.center;
        const Vec3& h = entry.halfExtents;
        include(fit, Vec3(c.x - h.x, c.y - h.y, c.z - h.z), Vec3(c.x + h.x, c.y + h.y, c.z + h.z));
    }
    // Children first: a link reads its child's fit and landing. A child that did not change
    // keeps its link, moved to its new place when children came or went; the new links are
    // gathered aside since the old ones are still being read.
    Link links[CHILD_COUNT];
    uint32_t at = 0;
    const uint32_t linked = _linkedMask;
    const uint32_t staleChildren = _staleChildren;
    for (uint32_t mask = _childMask; mask != 0; mask &= mask - 1) {
        const uint32_t index = uint32_t(std::countr_zero(mask));
        const uint32_t bit = 1U << index;
        if ((staleChildren & bit) == 0 && (linked & bit) != 0) {
            links[at++] = _links[bitsBelow(linked, index)];
            continue;
        }
        OctreeNode* child = _owner->nodeAt(_children[index]);
        if (!child->isEmptyLeaf()) child->settle();
        if (child->isEmptyLeaf()) {
            // Emptied since the last query (its own children dropped just now, or its last
            // model gone): the branch goes here, once for the batch. Nodes are never const
            // objects; only the query that settles them is const.
            OctreeNode* self = const_cast<OctreeNode*>(this);
            self->_children[index] = 0;
            self->_childMask = uint8_t(_childMask & ~bit);
            _owner->dropNode(child);
            continue;
        }
        links[at++] = child->linkFromParent();
    }
    // The links hold every child's fit, or the box of the one model below it, which that fit
    // holds in turn.
    for (uint32_t i = 0; i < at; ++i) {
        const Vec3& c = links[i].fitCenter;
        const Vec3& h = links[i].fitHalf;
        include(fit, Vec3(c.x - h.x, c.y - h.y, c.z - h.z), Vec3(c.x + h.x, c.y + h.y, c.z + h.z));
        _links[i] = links[i];
    }
    _linkedMask = _childMask;
    _staleChildren = 0;
    _stale = false;
    // A node left empty is dropped by its parent next: its fit would never be read.
    if (_parent && isEmptyLeaf()) return;
    setFit(fit);
}

void OctreeNode::walk(const QueryContext& context, uint32_t planeMask) const {
    // The node's own fit was tested by whoever came here; planeMask holds the planes that fit
    // is not wholly in front of.
    const uint32_t entryCount = _entryCount;
    const Entry* const entries = _entries;
    if (planeMask == 0) {
        for (uint32_t slot = 0; slot < entryCount; ++slot) {
            if (Model* model = entries[slot].model) context.addCandidate(model);
        }
    } else {
        for (uint32_t slot = 0; slot < entryCount; ++slot) {
            const Entry& entry = entries[slot];
            uint32_t inside = 0;
            if (entry.model &&
                context.behind(entry.center, entry.halfExtents, planeMask, &inside) == 0) {
                context.addCandidate(entry.model);
            }
        }
    }
    const uint32_t childMask = _childMask;
    if (childMask == 0) return;
    const Link* const links = _links;
    const uint32_t linkCount = linkSlot(CHILD_COUNT);
    const char* const linksEnd = reinterpret_cast<const char*>(links + linkCount) - 1;
    for (const char* line = reinterpret_cast<const char*>(links); line < linksEnd; line += 64) {
        __builtin_prefetch(line);
    }
    __builtin_prefetch(linksEnd);
    // The children's fits are tested from the links, so a child out of view is never read;
    // the nodes landed on are asked for together, their first two lines each.
    uint32_t masks[CHILD_COUNT];
    uint32_t seen = 0;
    for (uint32_t i = 0; i < linkCount; ++i) {
        const Link& link = links[i];
        uint32_t childPlanes = planeMask;
        if (childPlanes != 0) {
            uint32_t inside = 0;
            if (context.behind(link.fitCenter, link.fitHalf, childPlanes, &inside) != 0) continue;
            // Planes the box lies wholly in front of hold for everything inside it; a node in
            // front of all of them hands over its subtree without a box test.
            childPlanes &= ~inside;
        }
        masks[i] = childPlanes;
        seen |= 1U << i;
        if (!link.model) {
            const char* landing = reinterpret_cast<const char*>(link.landing);
            __builtin_prefetch(landing);
            __builtin_prefetch(landing + 64);
        }
    }
    // In child order, so the result keeps the order of a walk through every node.
    for (uint32_t mask = seen; mask != 0; mask &= mask - 1) {
        const uint32_t i = uint32_t(std::countr_zero(mask));
        const Link& link = links[i];
        if (link.model) {
            context.addCandidate(link.model);
        } else {
            link.landing->walk(context, masks[i]);
        }
    }
}

void OctreeNode::doQueryVisibility(const Camera& camera, const geometry::Frustum& frustum,
                                   bool isShadow, std::vector<Model*>& result) const {
    const QueryContext context(camera, frustum, isShadow, result);
    for (uint32_t slot = 0; slot < _entryCount; ++slot) {
        const Entry& entry = _entries[slot];
        uint32_t inside = 0;
        if (entry.model && !context.behind(entry.center, entry.halfExtents, ALL_PLANES, &inside)) {
            context.addCandidate(entry.model);
        }
    }
    context.keepAccepted();
}

void OctreeNode::queryVisibilitySequentially(const Camera& camera, const geometry::Frustum& frustum,
                                             bool isShadow, std::vector<Model*>& result) const {
    const QueryContext context(camera, frustum, isShadow, result);
    settle();
    uint32_t inside = 0;
    if (context.behind(_fitCenter, _fitHalf, ALL_PLANES, &inside) == 0) {
        walk(context, ALL_PLANES & ~inside);
    }
    context.keepAccepted();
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
    dropChildren(_root.get());
    // The settings and the scenes forget it too: a scene the root does not list (a script's own,
    // or one it destroyed) may follow the tree of a scene data that a script lets go of.
    _weakLinks.clear();
}

void Octree::initialize(const OctreeInfo& info) {
    _minPos = info.getMinPos();
    _maxPos = info.getMaxPos();
    _maxDepth = boundedDepth(info.getDepth());
    setEnabled(info.isEnabled());
    // Models already placed stay where they are; only the root's box changes. Emptied
    // branches go first, so that a tree that holds nothing is split afresh.
    pruneEmptied();
    const BBox box = rootBox(_minPos, _maxPos);
    if (_root->_childMask != 0 && box != _root->getBox()) _reboxed = true;
    _root->setBox(box);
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
    if (const OctreeNode* previous = model->getOctreeNode()) {
        // The node the model leaves is read for the start of the descent, and again when the
        // model is taken out of it: on its way while the bounds are read.
        __builtin_prefetch(previous);
        __builtin_prefetch(&previous->_parent);
        __builtin_prefetch(&previous->_box);
    }
    if (isOutside(model)) {
        KS_LOG_WARNING("%s", OUTSIDE_WARNING);
        return;
    }
    const geometry::AABB* bounds = model->getWorldBounds();
    Vec3 lo;
    Vec3 hi;
    bounds->getMinMax(&lo, &hi);
    const Vec3 c{(lo.x + hi.x) * 0.5F, (lo.y + hi.y) * 0.5F, (lo.z + hi.z) * 0.5F};
    // A model counts once, in the tree that holds it (see OctreeNode::place).
    startFor(model, lo, hi, c)
        ->descend(lo, hi, c)
        ->place(model, bounds->center, bounds->halfExtents);
}

OctreeNode* Octree::startFor(const Model* model, const Vec3& lo, const Vec3& hi,
                             const Vec3& c) const {
    OctreeNode* const root = _root.get();
    OctreeNode* node = model->getOctreeNode();
    if (!node || node->_owner != this || node == root || _reboxed) return root;
    if (node->_depth >= effectiveDepth(_maxDepth)) return root;
    // Both corners in the node's box and the centre in it short of its upper faces: at every
    // split above, the centre falls on the node's side (a centre on a split goes up, and the
    // node's lower faces are the only splits it can lie on) and the box fits the octant.
    const BBox& b = node->_box;
    if (insideInclusive(b, lo) && insideInclusive(b, hi) && c.x >= b.min.x && c.x < b.max.x &&
        c.y >= b.min.y && c.y < b.max.y && c.z >= b.min.z && c.z < b.max.z) {
        return node;
    }
    return root;
}

void Octree::pruneEmptied() const {
    if (_emptiedCount != 0) _root->settle();
}

uint32_t Octree::emptiedLimit() const { return std::max(NODES_PER_BLOCK, _totalCount); }

OctreeNode* Octree::makeNode(OctreeNode* parent, const BBox& box, uint32_t depth, uint32_t index) {
    NodeCell* cell = _freeNodes;
    uint32_t id = 0;
    if (cell) {
        std::memcpy(&_freeNodes, cell->bytes, sizeof(_freeNodes));
        std::memcpy(&id, cell->bytes + sizeof(_freeNodes), sizeof(id));
    } else {
        if (_blockUsed == NODES_PER_BLOCK) {
            _nodeBlocks.emplace_back(new NodeCell[NODES_PER_BLOCK]);
            _blockUsed = 0;
        }
        id = uint32_t(_nodeBlocks.size() - 1) * NODES_PER_BLOCK + _blockUsed + 1;
        cell = &_nodeBlocks.back()[_blockUsed++];
    }
    OctreeNode* node = new (cell->bytes) OctreeNode(this, parent, box, depth, index);
    node->_id = id;
    return node;
}

OctreeNode* Octree::nodeAt(uint32_t id) const {
    NodeCell& cell = _nodeBlocks[(id - 1) / NODES_PER_BLOCK][(id - 1) % NODES_PER_BLOCK];
    return std::launder(reinterpret_cast<OctreeNode*>(cell.bytes));
}

void Octree::dropNode(OctreeNode* node) {
    dropChildren(node);
    if (node->_emptied) --_emptiedCount;
    const uint32_t id = node->_id;
    node->~OctreeNode();
    NodeCell* cell = reinterpret_cast<NodeCell*>(node);
    std::memcpy(cell->bytes, &_freeNodes, sizeof(_freeNodes));
    std::memcpy(cell->bytes + sizeof(_freeNodes), &id, sizeof(id));
    _freeNodes = cell;
}

void Octree::dropChildren(OctreeNode* node) {
    if (node->_childMask == 0) return; // a leaf: its ids are all 0
    for (uint32_t& child : node->_children) {
        if (!child) continue;
        dropNode(nodeAt(child));
        child = 0;
    }
    node->_childMask = 0;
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
    dropChildren(_root.get());
    _root = std::make_unique<OctreeNode>(this, nullptr, box, 0, 0);
    _reboxed = false;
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
