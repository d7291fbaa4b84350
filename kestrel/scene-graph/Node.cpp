#include "kestrel/scene-graph/Node.h"

#include "kestrel/bindings/jswrapper/v8/Object.h"
#include "kestrel/bindings/jswrapper/v8/ObjectExtras.h"
#include "kestrel/foundation/DebugMessage.h"
#include "kestrel/foundation/IdGenerator.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/Sanitized.h"
#include "kestrel/foundation/math/Mat3.h"
#include "kestrel/foundation/threading/ThreadCheck.h"
#include "kestrel/scene-graph/BlockPool.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <thread>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace ks {

Node::ScriptObjectMaker Node::scriptObjectMaker = nullptr;
uint32_t Node::globalFlagChangeVersion = 0;
uint32_t Node::clearFrame = 0;

namespace {

constexpr uint32_t POSITION = uint32_t(TransformBit::POSITION);
constexpr uint32_t ROTATION = uint32_t(TransformBit::ROTATION);
constexpr uint32_t SCALE = uint32_t(TransformBit::SCALE);
constexpr uint32_t RS = uint32_t(TransformBit::RS);
constexpr uint32_t TRS = uint32_t(TransformBit::TRS);

// Relative equality for change tests; NaN and infinities never compare equal, so they are
// always stored.
bool approxEqual(float a, float b) {
    if (!std::isfinite(a) || !std::isfinite(b)) return false;
    return std::fabs(a - b) <= std::max({std::fabs(a), std::fabs(b), 1.0F}) * 1e-5F;
}

bool approxEqual(const Vec3& v, float x, float y, float z) {
    return approxEqual(v.x, x) && approxEqual(v.y, y) && approxEqual(v.z, z);
}

bool approxEqual(const Quaternion& q, float x, float y, float z, float w) {
    return approxEqual(q.x, x) && approxEqual(q.y, y) && approxEqual(q.z, z) && approxEqual(q.w, w);
}

// A zero scale component cannot be divided out: that axis contributes 0 instead of an infinity
// that would spread through the subtree.
void divideByScale(Vec3& v, const Vec3& scale, const char* what) {
    float* components[] = {&v.x, &v.y, &v.z};
    const float divisors[] = {scale.x, scale.y, scale.z};
    bool zero = false;
    for (int i = 0; i < 3; ++i) {
        if (divisors[i] == 0.0F) {
            *components[i] = 0.0F;
            zero = true;
        } else {
            *components[i] /= divisors[i];
        }
    }
    if (zero) KS_LOG_WARNING("Node: %s through a zero scale; that axis counts as 0", what);
}

} // namespace

// ---------------------------------------------------------------- block pool

namespace {

constexpr size_t POOL_LINE_BYTES = 64;
// The size and alignment of a large page.
constexpr size_t POOL_SPAN_BYTES = size_t{2} << 20;

#if !defined(KS_SANITIZED_BUILD)
char* newPoolSpan() {
#if defined(__linux__)
    // Twice the size, trimmed to one aligned span: only an aligned range can take a large page.
    void* raw = mmap(nullptr, 2 * POOL_SPAN_BYTES, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw != MAP_FAILED) {
        const auto start = reinterpret_cast<uintptr_t>(raw);
        const uintptr_t aligned = (start + POOL_SPAN_BYTES - 1) & ~(POOL_SPAN_BYTES - 1);
        if (aligned != start) munmap(raw, aligned - start);
        const uintptr_t tail = start + 2 * POOL_SPAN_BYTES - (aligned + POOL_SPAN_BYTES);
        if (tail != 0) munmap(reinterpret_cast<void*>(aligned + POOL_SPAN_BYTES), tail);
        madvise(reinterpret_cast<void*>(aligned), POOL_SPAN_BYTES, MADV_HUGEPAGE);
        return reinterpret_cast<char*>(aligned);
    }
#endif
    return static_cast<char*>(::operator new (POOL_SPAN_BYTES, std::align_val_t{POOL_LINE_BYTES}));
}
#endif

} // namespace

BlockPool::BlockPool(size_t blockBytes)
    : _blockBytes((blockBytes + POOL_LINE_BYTES - 1) / POOL_LINE_BYTES * POOL_LINE_BYTES) {}

void BlockPool::lock() {
    while (_locked.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
}

void* BlockPool::take() {
#if defined(KS_SANITIZED_BUILD)
    return ::operator new (_blockBytes, std::align_val_t{POOL_LINE_BYTES});
#else
    // A block larger than a span is the heap's, as a sanitized build's are.
    if (_blockBytes > POOL_SPAN_BYTES) {
        return ::operator new (_blockBytes, std::align_val_t{POOL_LINE_BYTES});
    }
    lock();
    void* block = nullptr;
    if (_free != nullptr) {
        block = _free;
        _free = _free->next;
    } else {
        if (static_cast<size_t>(_end - _next) < _blockBytes) {
            unlock(); // a failed span throws with the lock free
            char* span = newPoolSpan();
            lock();
            // The rest of the older span (less than a block) is left unused.
            _next = span;
            _end = span + POOL_SPAN_BYTES;
        }
        block = _next;
        _next += _blockBytes;
    }
    unlock();
    return block;
#endif
}

void BlockPool::give(void* block) {
    if (block == nullptr) return;
#if defined(KS_SANITIZED_BUILD)
    ::operator delete (block, std::align_val_t{POOL_LINE_BYTES});
#else
    if (_blockBytes > POOL_SPAN_BYTES) {
        ::operator delete (block, std::align_val_t{POOL_LINE_BYTES});
        return;
    }
    lock();
    auto* freed = static_cast<FreeBlock*>(block);
    freed->next = _free;
    _free = freed;
    unlock();
#endif
}

namespace {

// Never destroyed: nodes may be deleted during the process's own teardown.
BlockPool& nodeBlocks() {
    static auto* pool = new BlockPool(sizeof(Node));
    return *pool;
}

} // namespace

void* Node::operator new(size_t bytes) {
    // A subclass of another size takes the heap's block.
    return bytes == sizeof(Node) ? nodeBlocks().take() : ::operator new(bytes);
}

void Node::operator delete(void* block, size_t bytes) {
    if (bytes == sizeof(Node)) {
        nodeBlocks().give(block);
    } else {
        ::operator delete(block);
    }
}

Node::Node(const std::string& name) : KSObject(name.empty() ? "New Node" : name) {
    _id = IdGenerator::node().nextId();
    // Without a running script engine there is no buffer; the block works the same natively.
    _sharedBuffer.initialize(&_shared, sizeof(SharedBlock));
}

namespace {

// Children whose last reference a deleted node drops wait here: releasing them one by one from
// the outermost release keeps a deep chain from deleting itself through nested destructors.
struct NodeReleaseQueue {
    std::vector<IntrusivePtr<Node>> pending;
    bool draining{false};
};

NodeReleaseQueue& releaseQueue() {
    static NodeReleaseQueue queue;
    return queue;
}

} // namespace

void Node::releaseChildren(std::vector<IntrusivePtr<Node>>& children) {
    if (children.empty()) return;
    NodeReleaseQueue& queue = releaseQueue();
    for (IntrusivePtr<Node>& child : children) {
        if (child) queue.pending.push_back(std::move(child));
    }
    children.clear();
    if (queue.draining) return;
    queue.draining = true;
    while (!queue.pending.empty()) {
        IntrusivePtr<Node> last = std::move(queue.pending.back());
        queue.pending.pop_back();
        last.reset(); // a node deleted here queues its own children
    }
    queue.draining = false;
}

Node::~Node() {
    _weakLinks.clear();
    unlinkReferrers();
    linkParent(nullptr);
    _sharedBuffer.destroy();
    releaseChildren(_children);
    _userData = nullptr;
    _listeners.reset();
}

// ---------------------------------------------------------------- data

void Node::setMobility(int32_t mobility) {
    KS_CHECK_MAIN_THREAD("Node::setMobility");
    if (_mobility == mobility) return;
    _mobility = mobility;
    emit<MobilityChanged>();
}

void Node::setLayer(uint32_t layer) {
    KS_CHECK_MAIN_THREAD("Node::setLayer");
    if (_shared.layer == layer) return;
    _shared.layer = layer;
    emit<LayerChanged>(layer);
}

void Node::clearNodeArray() {
    if (clearFrame < CLEAR_ROUND) {
        ++clearFrame;
    } else {
        clearFrame = 0;
    }
}

// ---------------------------------------------------------------- local transform

void Node::notifyTransform(TransformBit bits) {
    invalidateChildren(bits);
    if (_shared.eventMask & 1U) emit<TransformChanged>(bits);
}

void Node::emitLocalPosition() {
    emit<LocalPositionUpdated>(_localPosition.x, _localPosition.y, _localPosition.z);
}

void Node::emitLocalRotation() {
    emit<LocalRotationUpdated>(_localRotation.x, _localRotation.y, _localRotation.z,
                               _localRotation.w);
}

void Node::emitLocalScale() {
    emit<LocalScaleUpdated>(_localScale.x, _localScale.y, _localScale.z);
}

void Node::emitLocalRTS() {
    emit<LocalRTSUpdated>(_localPosition.x, _localPosition.y, _localPosition.z, _localRotation.x,
                          _localRotation.y, _localRotation.z, _localRotation.w, _localScale.x,
                          _localScale.y, _localScale.z);
}

void Node::setPositionInternal(float x, float y, float z, bool calledFromJS) {
    KS_CHECK_MAIN_THREAD("Node::setPosition");
    if (approxEqual(_localPosition, x, y, z)) return;
    _localPosition.set(x, y, z);
    notifyTransform(TransformBit::POSITION);
    if (!calledFromJS) emitLocalPosition();
}

void Node::setRotationInternal(float x, float y, float z, float w, bool calledFromJS) {
    KS_CHECK_MAIN_THREAD("Node::setRotation");
    if (approxEqual(_localRotation, x, y, z, w)) return;
    _localRotation.set(x, y, z, w);
    _eulerDirty = true;
    notifyTransform(TransformBit::ROTATION);
    if (!calledFromJS) emitLocalRotation();
}

void Node::setScaleInternal(float x, float y, float z, bool calledFromJS) {
    KS_CHECK_MAIN_THREAD("Node::setScale");
    if (approxEqual(_localScale, x, y, z)) return;
    _localScale.set(x, y, z);
    notifyTransform(TransformBit::SCALE);
    if (!calledFromJS) emitLocalScale();
}

void Node::setRotationFromEuler(float x, float y, float z) {
    _eulerAngles.set(x, y, z);
    Quaternion::fromEuler(x, y, z, _localRotation);
    _eulerDirty = false;
    notifyTransform(TransformBit::ROTATION);
    emitLocalRotation();
}

void Node::setAngle(float z) {
    if (approxEqual(_eulerAngles, 0.0F, 0.0F, z)) return;
    _eulerAngles.set(0.0F, 0.0F, z);
    const float half = z * 3.14159265358979323846F / 360.0F;
    _localRotation.set(0.0F, 0.0F, std::sin(half), std::cos(half));
    _eulerDirty = false;
    notifyTransform(TransformBit::ROTATION);
    emitLocalRotation();
}

const Vec3& Node::getEulerAngles() {
    if (_eulerDirty) {
        Quaternion::toEuler(_localRotation, false, _eulerAngles);
        _eulerDirty = false;
    }
    return _eulerAngles;
}

float Node::getAngle() { return getEulerAngles().z; }

void Node::setRTSInternal(const Quaternion* rotation, const Vec3* position, const Vec3* scale,
                          bool calledFromJS) {
    KS_CHECK_MAIN_THREAD("Node::setRTS");
    uint32_t bits = 0;
    if (rotation) {
        _localRotation = *rotation;
        _eulerDirty = true;
        bits |= ROTATION;
    }
    if (position) {
        _localPosition = *position;
        bits |= POSITION;
    }
    if (scale) {
        _localScale = *scale;
        bits |= SCALE;
    }
    if (!calledFromJS) emitLocalRTS();
    if (bits != 0) notifyTransform(TransformBit(bits));
}

void Node::setMatrix(const Mat4& matrix) {
    KS_CHECK_MAIN_THREAD("Node::setMatrix");
    Mat4::toRTS(matrix, &_localRotation, &_localPosition, &_localScale);
    emitLocalRTS();
    invalidateChildren(TransformBit::TRS);
    _eulerDirty = true;
    if (_shared.eventMask & 1U) emit<TransformChanged>(TransformBit::TRS);
}

// ---------------------------------------------------------------- world transform

void Node::invalidateChildren(TransformBit bits) {
    if (isDestroyed()) return;
    const uint32_t requested = uint32_t(bits);
    const uint32_t changed = getChangedFlags();
    // Already dirty and already recorded for this version: the subtree was walked before.
    if ((changed & requested & _shared.transformFlags) == requested) return;
    _shared.transformFlags |= requested;
    _changedVersion = globalFlagChangeVersion;
    _changedFlags = changed | requested;
    // Below the first level every node gets the same bits: one stack, no recursion, so a chain of
    // any depth is walked.
    const uint32_t childBits = requested | POSITION;
    if (_children.empty()) return;
    // One scratch stack for every walk (main thread), used above where this walk found it.
    static std::vector<Node*> stack;
    const size_t base = stack.size();
    for (const IntrusivePtr<Node>& child : _children) {
        if (child) stack.push_back(child.get());
    }
    while (stack.size() > base) {
        Node* node = stack.back();
        stack.pop_back();
        if (node->isDestroyed()) continue;
        const uint32_t nodeChanged = node->getChangedFlags();
        if ((nodeChanged & childBits & node->_shared.transformFlags) == childBits) continue;
        node->_shared.transformFlags |= childBits;
        node->_changedVersion = globalFlagChangeVersion;
        node->_changedFlags = nodeChanged | childBits;
        for (const IntrusivePtr<Node>& child : node->_children) {
            if (child) stack.push_back(child.get());
        }
    }
}

void Node::updateWorldTransform() {
    if (_shared.transformFlags == 0) return;
    uint32_t accumulated = 0;
    if (_parent == nullptr || _parent->_shared.transformFlags == 0) {
        updateWorldTransformStep(accumulated); // the usual case: nothing above is dirty
        return;
    }
    // The dirty ancestors first, top down, by a list instead of recursion: a deep chain would
    // overflow the stack. One scratch list (main thread), used above where this call found it.
    static std::vector<Node*> dirty;
    const size_t base = dirty.size();
    dirty.push_back(this);
    for (Node* node = _parent; node && node->_shared.transformFlags != 0; node = node->_parent) {
        dirty.push_back(node);
    }
    for (size_t i = dirty.size(); i-- > base;) dirty[i]->updateWorldTransformStep(accumulated);
    dirty.resize(base);
}

void Node::updateWorldTransformStep(uint32_t& acc) {
    if (_shared.transformFlags == 0) return;
    if (_parent) {
        acc |= _shared.transformFlags;
        const Mat4& parentWorld = _parent->_worldMatrix;
        if (acc & POSITION) {
            Vec3::transformMat4(_localPosition, parentWorld, _worldPosition);
            _worldMatrix.m[12] = _worldPosition.x;
            _worldMatrix.m[13] = _worldPosition.y;
            _worldMatrix.m[14] = _worldPosition.z;
        }
        if (acc & RS) {
            Mat4 local;
            Mat4::fromRTS(_localRotation, _localPosition, _localScale, local);
            Mat4::multiply(parentWorld, local, _worldMatrix);
            Mat4::toRTS(_worldMatrix, (acc & ROTATION) ? &_worldRotation : nullptr, nullptr,
                        &_worldScale);
        }
    } else {
        acc |= _shared.transformFlags;
        if (acc & POSITION) {
            _worldPosition = _localPosition;
            _worldMatrix.m[12] = _localPosition.x;
            _worldMatrix.m[13] = _localPosition.y;
            _worldMatrix.m[14] = _localPosition.z;
        }
        if (acc & RS) {
            if (acc & ROTATION) _worldRotation = _localRotation;
            if (acc & SCALE) _worldScale = _localScale;
            Mat4::fromRTS(_worldRotation, _worldPosition, _worldScale, _worldMatrix);
        }
    }
    _shared.transformFlags = 0;
}

const Vec3& Node::getWorldPosition() {
    updateWorldTransform();
    return _worldPosition;
}

const Quaternion& Node::getWorldRotation() {
    updateWorldTransform();
    return _worldRotation;
}

const Vec3& Node::getWorldScale() {
    updateWorldTransform();
    return _worldScale;
}

Mat4 Node::getWorldRS() {
    updateWorldTransform();
    Mat4 out = _worldMatrix;
    out.m[12] = 0.0F;
    out.m[13] = 0.0F;
    out.m[14] = 0.0F;
    return out;
}

Mat4 Node::getWorldRT() {
    updateWorldTransform();
    Mat4 out;
    Mat4::fromRotationTranslation(_worldRotation, _worldPosition, out);
    return out;
}

void Node::setWorldPosition(float x, float y, float z) {
    KS_CHECK_MAIN_THREAD("Node::setWorldPosition");
    // A dirty position under a parent means the cached world value is stale: no shortcut.
    const bool stale = _parent && (_shared.transformFlags & POSITION);
    if (!stale && approxEqual(_worldPosition, x, y, z)) return;
    _worldPosition.set(x, y, z);
    if (_parent) {
        _parent->updateWorldTransform();
        const Mat4 inverse = _parent->_worldMatrix.inverted();
        Vec3::transformMat4(Vec3(x, y, z), inverse, _localPosition);
    } else {
        _localPosition.set(x, y, z);
    }
    emitLocalPosition();
    notifyTransform(TransformBit::POSITION);
}

void Node::setWorldRotation(float x, float y, float z, float w) {
    KS_CHECK_MAIN_THREAD("Node::setWorldRotation");
    const bool stale = _parent && (_shared.transformFlags & ROTATION);
    if (!stale && approxEqual(_worldRotation, x, y, z, w)) return;
    _worldRotation.set(x, y, z, w);
    if (_parent) {
        _parent->updateWorldTransform();
        Quaternion local = _parent->_worldRotation.getConjugated();
        local.multiply(_worldRotation);
        _localRotation = local;
    } else {
        _localRotation = _worldRotation;
    }
    _eulerDirty = true;
    emitLocalRotation();
    notifyTransform(TransformBit::ROTATION);
}

void Node::setWorldScale(float x, float y, float z) {
    KS_CHECK_MAIN_THREAD("Node::setWorldScale");
    const bool stale = _parent && (_shared.transformFlags & SCALE);
    if (!stale && approxEqual(_worldScale, x, y, z)) return;
    uint32_t bits = 0;
    if (_parent) {
        updateWorldTransform();
        Vec3 old = _worldScale;
        _worldScale.set(x, y, z);
        Mat4 m = _worldMatrix;
        // A zero axis cannot be rescaled by a ratio: rebuild it from 1, and the rotation read
        // back from the matrix is no longer trustworthy.
        float* oldComponents[] = {&old.x, &old.y, &old.z};
        for (int axis = 0; axis < 3; ++axis) {
            if (*oldComponents[axis] == 0.0F) {
                *oldComponents[axis] = 1.0F;
                m.m[axis * 5] = 1.0F;
                bits = ROTATION;
            }
        }
        m.scale(_worldScale.x / old.x, _worldScale.y / old.y, _worldScale.z / old.z);
        _parent->updateWorldTransform();
        Mat4 local;
        Mat4::multiply(_parent->_worldMatrix.inverted(), m, local);
        Mat3 a;
        Mat3::fromMat4(local, a);
        Mat3 unrotate;
        Mat3::fromQuat(_localRotation.getConjugated(), unrotate);
        Mat3::multiply(unrotate, a, a);
        _localScale.set(Vec3(a.m[0], a.m[1], a.m[2]).length(),
                        Vec3(a.m[3], a.m[4], a.m[5]).length(),
                        Vec3(a.m[6], a.m[7], a.m[8]).length());
        if (_localScale.x == 0.0F || _localScale.y == 0.0F || _localScale.z == 0.0F) {
            bits = ROTATION;
        }
        bits |= SCALE;
    } else {
        _worldScale.set(x, y, z);
        _localScale.set(x, y, z);
        bits = SCALE;
    }
    emitLocalScale();
    notifyTransform(TransformBit(bits));
}

void Node::setWorldRotationFromEuler(float x, float y, float z) {
    Quaternion q;
    Quaternion::fromEuler(x, y, z, q);
    setWorldRotation(q);
}

void Node::setForward(const Vec3& direction) {
    Vec3 view = direction.getNormalized();
    view.set(-view.x, -view.y, -view.z);
    Quaternion q;
    Quaternion::fromViewDirection(view, Vec3(0.0F, 1.0F, 0.0F), q);
    q.normalize();
    setWorldRotation(q);
}

void Node::lookAt(const Vec3& target, const Vec3& up) {
    updateWorldTransform();
    Vec3 view;
    Vec3::subtract(_worldPosition, target, view);
    view.normalize();
    Quaternion q;
    Quaternion::fromViewDirection(view, up, q);
    q.normalize();
    setWorldRotation(q);
}

void Node::translate(const Vec3& offset, NodeSpace space) {
    Vec3 v = offset;
    if (space == NodeSpace::LOCAL) {
        v.transformQuat(_localRotation);
        Vec3::add(_localPosition, v, _localPosition);
    } else if (space == NodeSpace::WORLD) {
        if (_parent) {
            _parent->updateWorldTransform();
            Quaternion inverse = _parent->_worldRotation;
            inverse.inverse();
            v.transformQuat(inverse);
            // The node's own scale as last computed, as scripts expect.
            divideByScale(v, _worldScale, "world translation");
        }
        Vec3::add(_localPosition, v, _localPosition);
    }
    emitLocalPosition();
    notifyTransform(TransformBit::POSITION);
}

void Node::rotate(const Quaternion& rotation, NodeSpace space, bool calledFromJS) {
    Quaternion r = rotation;
    r.normalize();
    if (space == NodeSpace::LOCAL) {
        _localRotation.multiply(r);
    } else if (space == NodeSpace::WORLD) {
        updateWorldTransform();
        const Quaternion w = _worldRotation;
        Quaternion inverse = w;
        inverse.inverse();
        _localRotation.multiply(inverse);
        _localRotation.multiply(r);
        _localRotation.multiply(w);
    }
    _eulerDirty = true;
    notifyTransform(TransformBit::ROTATION);
    if (!calledFromJS) emitLocalRotation();
}

Vec3 Node::inverseTransformPoint(const Vec3& point) const {
    std::vector<const Node*> chain;
    for (const Node* node = this; node && node->_parent; node = node->_parent) {
        chain.push_back(node);
    }
    Vec3 out = point;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const Node* node = *it;
        Vec3::subtract(out, node->_localPosition, out);
        Quaternion inverse = node->_localRotation;
        inverse.inverse();
        out.transformQuat(inverse);
        divideByScale(out, node->_localScale, "inverse point transform");
    }
    return out;
}

// ---------------------------------------------------------------- hierarchy

void Node::setParent(Node* newParent, bool keepWorldTransform) {
    KS_CHECK_MAIN_THREAD("Node::setParent");
    // Under itself or its own descendant the tree would become a loop that every walk follows
    // for ever. A node without children has no descendant: appending a new leaf deep in a tree
    // costs no walk up to the root.
    if (newParent && (newParent == this || (!_children.empty() && newParent->isChildOf(this)))) {
        KS_LOG_ERROR("Node: '%s' cannot become a child of itself or of its own descendant '%s'",
                     _name.c_str(), newParent->_name.c_str());
        return;
    }
    if (keepWorldTransform) updateWorldTransform();
    Node* const oldParent = _parent;
    if (newParent == oldParent) return;
    // Removing the node from its old parent may drop the last reference while we still run.
    const IntrusivePtr<Node> self(this);
    // However the steps below end, the script-side keep follows where the node is now.
    struct KeepOnExit {
        Node* node;
        ~KeepOnExit() { node->keepParent(); }
    } keepOnExit{this};
    const int32_t oldSiblingIndex = _shared.siblingIndex;
    linkParent(newParent);
    _shared.siblingIndex = 0;
    onSetParent(oldParent, keepWorldTransform);
    emit<ParentChanged>(oldParent);

    if (oldParent && !(oldParent->_objFlags & DESTROYING)) {
        auto& siblings = oldParent->_children;
        const int32_t index = oldParent->indexOfChild(this, oldSiblingIndex);
        if (index < 0) return; // only linked by modifyParent: the rest does not apply
        siblings.erase(siblings.begin() + index);
        // Found where its index said: the siblings before it were numbered right.
        oldParent->renumberChildren(index == oldSiblingIndex ? static_cast<size_t>(index) : 0);
        oldParent->emit<SiblingOrderChanged>();
        oldParent->emit<ChildRemoved>(this);
    }
    if (newParent) {
        newParent->_children.emplace_back(this);
        _shared.siblingIndex = static_cast<int32_t>(newParent->_children.size()) - 1;
        newParent->emit<ChildAdded>(this);
    }
    emit<Reattach>();
    onHierarchyChangedBase();
}

void Node::onSetParent(Node* oldParent, bool keepWorldTransform) {
    Node* const newParent = _parent;
    // The scene follows the new parent, also where that has none: a node never names a scene it
    // was moved out of under another parent.
    const Node* const scene = newParent ? newParent->_scene.get() : nullptr;
    if (newParent &&
        ((scene && (!oldParent || oldParent->_scene.get() != scene)) || _scene.get() != scene)) {
        walk([](Node* node) { node->updateScene(); });
    }
    if (keepWorldTransform) {
        if (newParent) {
            newParent->updateWorldTransform();
            if (std::fabs(newParent->_worldMatrix.determinant()) <= 1e-6F) {
                debug::warnID(14300);
                _shared.transformFlags |= TRS;
                updateWorldTransform();
            } else {
                Mat4 local;
                Mat4::multiply(newParent->_worldMatrix.inverted(), _worldMatrix, local);
                Mat4::toRTS(local, &_localRotation, &_localPosition, &_localScale);
            }
        } else {
            _localPosition = _worldPosition;
            _localRotation = _worldRotation;
            _localScale = _worldScale;
        }
        emitLocalRTS();
        _eulerDirty = true;
    }
    invalidateChildren(TransformBit::TRS);
}

void Node::onHierarchyChangedBase() {
    if ((_objFlags & DONT_DESTROY) && (!_parent || !_parent->isScene())) {
        emit<RemovePersistRootNode>();
    }
    const bool inHierarchy = _shared.activeInHierarchy != 0;
    if (_parent && _shared.active) {
        const bool parentInHierarchy = _parent->_shared.activeInHierarchy != 0;
        if (inHierarchy != parentInHierarchy) emit<ActiveNode>(parentInHierarchy);
    } else if (inHierarchy) {
        emit<ActiveNode>(false);
    }
}

void Node::addChild(Node* child) {
    if (child) child->setParent(this);
}

void Node::insertChild(Node* child, int32_t index) {
    if (!child) return;
    child->setParent(this);
    child->setSiblingIndex(index);
}

void Node::removeChild(Node* child) {
    if (child && getIdxOfChild(_children, child) >= 0) child->setParent(nullptr);
}

void Node::removeFromParent() {
    if (_parent && getIdxOfChild(_parent->_children, this) >= 0) setParent(nullptr);
}

void Node::removeAllChildren() {
    KS_CHECK_MAIN_THREAD("Node::removeAllChildren");
    for (size_t i = _children.size(); i-- > 0;) {
        if (i >= _children.size()) continue; // a listener took more than one child out
        const IntrusivePtr<Node> child = _children[i];
        if (child) child->setParent(nullptr);
    }
    // What a listener put back is let go as well: it no longer keeps this node.
    std::vector<IntrusivePtr<Node>> rest = std::move(_children);
    _children.clear();
    for (const IntrusivePtr<Node>& child : rest) {
        if (child) child->keepParent();
    }
}

void Node::destroyAllChildren() {
    // A copy: the destroy hooks' listeners may change the list.
    const std::vector<IntrusivePtr<Node>> children = _children;
    for (const IntrusivePtr<Node>& child : children) {
        if (child) child->destroy();
    }
}

int32_t Node::indexOfChild(const Node* child, int32_t hint) const {
    // The sibling index is right unless a listener reordered the list behind it: check it first.
    if (hint >= 0 && static_cast<size_t>(hint) < _children.size() &&
        _children[static_cast<size_t>(hint)].get() == child) {
        return hint;
    }
    return getIdxOfChild(_children, child);
}

void Node::renumberChildren(size_t from) {
    for (size_t i = from; i < _children.size(); ++i) {
        if (_children[i]) _children[i]->_shared.siblingIndex = static_cast<int32_t>(i);
    }
}

void Node::setSiblingIndex(int32_t index) {
    KS_CHECK_MAIN_THREAD("Node::setSiblingIndex");
    if (!_parent) return;
    if (_parent->_objFlags & LOCKED_CHILD_ORDER) {
        debug::errorID(3821);
        return;
    }
    auto& siblings = _parent->_children;
    const auto count = static_cast<int32_t>(siblings.size());
    int32_t target = index < 0 ? index + count : index;
    if (target < 0) target = 0;
    if (target < count && siblings[static_cast<size_t>(target)].get() == this) return;
    const IntrusivePtr<Node> self(this);
    const int32_t current = getIdxOfChild(siblings, this);
    if (current >= 0) siblings.erase(siblings.begin() + current);
    if (static_cast<size_t>(target) < siblings.size()) {
        siblings.insert(siblings.begin() + target, self);
    } else {
        siblings.push_back(self);
    }
    _parent->renumberChildren();
    _parent->emit<SiblingOrderChanged>();
    emit<SiblingIndexChanged>(target);
}

void Node::updateSiblingIndex() {
    renumberChildren();
    emit<SiblingOrderChanged>();
}

void Node::setActive(bool active) {
    KS_CHECK_MAIN_THREAD("Node::setActive");
    const uint8_t value = active ? 1 : 0;
    if (_shared.active == value) return;
    _shared.active = value;
    if (_parent && _parent->_shared.activeInHierarchy) emit<ActiveNode>(active);
}

void Node::_setChildren(std::vector<IntrusivePtr<Node>>&& children) {
    KS_CHECK_MAIN_THREAD("Node::_setChildren");
    std::vector<IntrusivePtr<Node>> previous = std::move(_children);
    _children = std::move(children);
    // The nodes that point here are attached or not by the new list.
    for (const std::vector<IntrusivePtr<Node>>* list : {&previous, &_children}) {
        for (size_t i = 0; i < list->size(); ++i) {
            Node* child = (*list)[i].get();
            if (child && child->_parent == this) child->keepParent();
        }
    }
}

bool Node::isChildOf(const Node* node) const {
    if (!node) return false;
    for (const Node* current = this; current; current = current->_parent) {
        if (current == node) return true;
    }
    return false;
}

Node* Node::getChildByName(const std::string& name) const {
    if (name.empty()) {
        KS_LOG_INFO("Invalid name");
        return nullptr;
    }
    for (const IntrusivePtr<Node>& child : _children) {
        if (child && child->_name == name) return child.get();
    }
    return nullptr;
}

Node* Node::getChildByUuid(const std::string& uuid) const {
    if (uuid.empty()) {
        KS_LOG_INFO("Invalid uuid");
        return nullptr;
    }
    for (const IntrusivePtr<Node>& child : _children) {
        if (child && child->_id == uuid) return child.get();
    }
    return nullptr;
}

Node* Node::getChildByPath(const std::string& path) {
    Node* current = this;
    size_t start = 0;
    while (current && start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) {
            const std::string segment = path.substr(start, end - start);
            Node* next = nullptr;
            for (const IntrusivePtr<Node>& child : current->_children) {
                if (child && child->_name == segment) {
                    next = child.get();
                    break;
                }
            }
            current = next;
        }
        start = end + 1;
    }
    return current;
}

std::string Node::getPathInHierarchy() const {
    std::string path = _name;
    for (const Node* node = _parent; node && node->_parent; node = node->_parent) {
        path.insert(0, node->_name + "/");
    }
    return path;
}

void Node::modifyParent(Node* parent) {
    // The transform update follows the parents up: a loop of them never ends.
    if (parent && parent->isChildOf(this)) {
        KS_LOG_ERROR("Node: '%s' cannot become a child of itself or of its own descendant '%s'",
                     _name.c_str(), parent->_name.c_str());
        return;
    }
    linkParent(parent);
    keepParent();
}

void Node::linkParent(Node* parent) {
    if (parent == _parent) return;
    if (_parent) {
        auto& referrers = _parent->_referrers;
        const auto it = std::find(referrers.rbegin(), referrers.rend(), this);
        if (it != referrers.rend()) referrers.erase(std::next(it).base());
    }
    _parent = parent;
    if (parent) parent->_referrers.push_back(this);
}

void Node::unlinkReferrers() {
    for (Node* referrer : _referrers) referrer->_parent = nullptr;
    _referrers.clear();
}

Node* Node::attachedParent() const {
    if (_parent == nullptr || _parent->indexOfChild(this, _shared.siblingIndex) < 0) return nullptr;
    return _parent;
}

void Node::setScriptObject(se::Object* object) {
    KSObject::setScriptObject(object);
    // A new script object holds nothing yet. A script object going away touches no script
    // handle: this may run inside a collection.
    _keepsParent = false;
    if (object != nullptr) keepParent();
}

void Node::keepParent() {
    se::Object* self = getScriptObject();
    if (self == nullptr) return;
    Node* const parent = attachedParent();
    if (parent == nullptr && !_keepsParent) return;
    // The script calls below may collect: every object they use stays rooted until the keep is
    // in place.
    const IntrusivePtr<Node> selfHeld(this);
    std::vector<se::Object*> held;
    const auto hold = [&held](se::Object* object) {
        object->incRef();
        object->root();
        held.push_back(object);
    };
    hold(self);
    se::Object* kept = nullptr;
    if (parent != nullptr) {
        if (parent->getScriptObject() == nullptr && scriptObjectMaker != nullptr) {
            // The ancestors without a script object get theirs from the top down, so each new
            // one finds its parent's already made and keeps it.
            std::vector<IntrusivePtr<Node>> bare;
            for (Node* node = parent; node && !node->getScriptObject();
                 node = node->attachedParent()) {
                bare.emplace_back(node);
            }
            for (size_t i = bare.size(); i-- > 0;) {
                if (se::Object* made = scriptObjectMaker(bare[i].get())) {
                    hold(made);
                    made->decRef(); // the maker's reference; `held` has its own
                }
            }
        }
        kept = parent->getScriptObject();
        if (kept != nullptr) hold(kept);
    }
    if (kept != nullptr) {
        _keepsParent = se::setHiddenReferences(self, "parent", {kept});
    } else {
        se::setHiddenReferences(self, "parent", {});
        _keepsParent = false;
    }
    for (se::Object* object : held) {
        object->unroot();
        object->decRef();
    }
}

void Node::walk(const WalkCallback& pre, const WalkCallback& post) {
    // Depth first with a stack of its own: a chain of any depth is walked. Each entry keeps its
    // node alive, and the child list is read afresh at every step, as callbacks may edit it.
    struct Entry {
        IntrusivePtr<Node> node;
        size_t next;
    };
    std::vector<Entry> stack;
    if (pre) pre(this);
    stack.push_back({IntrusivePtr<Node>(this), 0});
    while (!stack.empty()) {
        Entry& top = stack.back();
        Node* node = top.node.get();
        if (top.next < node->_children.size()) {
            IntrusivePtr<Node> child = node->_children[top.next++];
            if (!child) continue;
            if (pre) pre(child.get());
            stack.push_back({std::move(child), 0}); // `top` is not used after this
            continue;
        }
        if (post) post(node);
        stack.pop_back();
    }
}

Node* Node::instantiate(Node* cloned, bool isSyncedNode) {
    if (cloned) {
        cloned->linkParent(nullptr);
        cloned->keepParent();
        // A copy stands outside every scene until it is added to one; a scene copied whole is
        // its own.
        cloned->walk([cloned](Node* node) {
            if (node->isScene()) return;
            node->_scene.set(node != cloned && node->_parent ? node->_parent->_scene.get()
                                                             : nullptr);
        });
        cloned->onBatchCreated(isSyncedNode);
    }
    return cloned;
}

void Node::setScene(Node* node) {
    if (node) node->updateScene();
}

int32_t Node::getIdxOfChild(const std::vector<IntrusivePtr<Node>>& children, const Node* node) {
    for (size_t i = 0; i < children.size(); ++i) {
        if (children[i].get() == node) return static_cast<int32_t>(i);
    }
    return -1;
}

// ---------------------------------------------------------------- virtual slots

void Node::destruct() {
    KSObject::destruct();
    // Children that outlive the list must not keep pointing at this node: once it is deleted
    // its destructor no longer finds them to clear the pointer.
    cutOff();
    _scene = nullptr;
    _userData = nullptr;
}

void Node::cutOff() {
    const IntrusivePtr<Node> self(this);
    const Node* const scene = _scene.get(); // a scene names itself
    if (scene != nullptr) clearSceneBelow(scene);
    if (!isScene()) _scene = nullptr;
    // Held while their keeps are let go: that may run a collection.
    const std::vector<IntrusivePtr<Node>> cut(_referrers.begin(), _referrers.end());
    unlinkReferrers();
    for (const IntrusivePtr<Node>& node : cut) node->keepParent();
    releaseChildren(_children);
}

void Node::clearSceneBelow(const Node* scene) {
    // A subtree whose root names another scene (or none) was already parted from this one.
    std::vector<Node*> stack;
    for (const IntrusivePtr<Node>& child : _children) {
        if (child) stack.push_back(child.get());
    }
    while (!stack.empty()) {
        Node* node = stack.back();
        stack.pop_back();
        if (node->_scene.get() != scene) continue;
        node->_scene = nullptr;
        for (const IntrusivePtr<Node>& child : node->_children) {
            if (child) stack.push_back(child.get());
        }
    }
}

bool Node::destroy() {
    KS_CHECK_MAIN_THREAD("Node::destroy");
    const bool queued = KSObject::destroy();
    if (queued) setActive(false);
    return queued;
}

void Node::onPreDestroy() {
    onPreDestroyBase();
    cutOff();
}

void Node::onBatchCreated(bool dontChildPrefab) { emit<BatchCreated>(dontChildPrefab); }

void Node::updateScene() {
    if (!_parent) return;
    _scene.set(_parent->_scene.get());
    emit<SceneUpdated>(getScene());
}

bool Node::onPreDestroyBase() {
    const IntrusivePtr<Node> self(this);
    _objFlags |= DESTROYING;
    const bool destroyedByParent = _parent && (_parent->_objFlags & DESTROYING);
    if (_objFlags & DONT_DESTROY) emit<RemovePersistRootNode>();
    if (!destroyedByParent && _parent) {
        Node* const parent = _parent;
        emit<ParentChanged>(this);
        const int32_t hint = _shared.siblingIndex;
        const int32_t index = parent->indexOfChild(this, hint);
        if (index >= 0) parent->_children.erase(parent->_children.begin() + index);
        _shared.siblingIndex = 0;
        parent->renumberChildren(index >= 0 && index == hint ? static_cast<size_t>(index) : 0);
        parent->emit<SiblingOrderChanged>();
        parent->emit<ChildRemoved>(this);
        keepParent();
    }
    clearListeners();
    return destroyedByParent;
}

void Node::clearListeners() {
    if (!_listeners) return;
    // An event of this node may be running (a listener destroyed it): keep its table alive.
    if (_emitDepth > 0) {
        _retiredListeners.push_back(std::move(_listeners));
    } else {
        _listeners.reset();
    }
}

} // namespace ks
