#pragma once

#include "kestrel/bindings/dop/ScriptSharedBuffer.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/TargetEvent.h"
#include "kestrel/foundation/WeakLink.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/foundation/math/Quaternion.h"
#include "kestrel/foundation/math/Vec3.h"
#include "kestrel/scene-graph/KSObject.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace ks {

class Scene; // derives from Node one level up; the node only points at it

// Dirty and changed bits of a node's world transform.
enum class TransformBit : uint32_t {
    NONE = 0,
    POSITION = 1,
    ROTATION = 2,
    SCALE = 4,
    RS = ROTATION | SCALE,
    TRS = POSITION | ROTATION | SCALE,
};
constexpr TransformBit operator|(TransformBit a, TransformBit b) {
    return TransformBit(uint32_t(a) | uint32_t(b));
}
constexpr TransformBit operator&(TransformBit a, TransformBit b) {
    return TransformBit(uint32_t(a) & uint32_t(b));
}

// The space a translation or rotation is given in; other values are passed through unchanged.
enum class NodeSpace : int32_t { LOCAL = 0, WORLD = 1 };

// A scene-graph node: local transform, the lazily computed world transform with dirty bits, the
// per-frame changed flags, the tree links, and a 20-byte block shared with scripts. Main thread
// only.
class Node : public KSObject {
public:
    // Opaque object scripts attach to a node.
    class UserData : public RefCounted {
    public:
        ~UserData() override = default;
    };

    // Little-endian; scripts read and write these bytes directly through an ArrayBuffer.
    struct SharedBlock {
        uint32_t eventMask{0};        // bit 0: emit TransformChanged
        uint32_t layer{1U << 30};     // read by cameras and level-of-detail groups
        uint32_t transformFlags{7};   // dirty TransformBit bits of the world transform
        int32_t siblingIndex{0};      // index among the parent's children
        uint8_t activeInHierarchy{0}; // written by scripts
        uint8_t active{1};            // the node's own switch
        uint8_t isStatic{0};
        uint8_t reserved{0};
    };
    static_assert(sizeof(SharedBlock) == 20, "scripts address the block by byte offset");

    // Events a node raises; each passes the node first, then the arguments listed. SLOT is the
    // event's index in the script-side table of 39.
    template <uint32_t Slot, typename... Args>
    struct NodeEvent : event::TargetEvent<Node, Args...> {
        static constexpr uint32_t SLOT = Slot;
    };
    struct TransformChanged : NodeEvent<13, TransformBit> {
        static constexpr const char* NAME = "TransformChanged";
    };
    struct ChildAdded : NodeEvent<18, Node*> {
        static constexpr const char* NAME = "ChildAdded";
    };
    struct ChildRemoved : NodeEvent<19, Node*> {
        static constexpr const char* NAME = "ChildRemoved";
    };
    struct ParentChanged : NodeEvent<20, Node*> {
        static constexpr const char* NAME = "ParentChanged";
    };
    struct MobilityChanged : NodeEvent<21> {
        static constexpr const char* NAME = "MobilityChanged";
    };
    struct LayerChanged : NodeEvent<22, uint32_t> {
        static constexpr const char* NAME = "LayerChanged";
    };
    struct SiblingOrderChanged : NodeEvent<23> {
        static constexpr const char* NAME = "SiblingOrderChanged";
    };
    struct SiblingIndexChanged : NodeEvent<24, int32_t> {
        static constexpr const char* NAME = "SiblingIndexChanged";
    };
    struct Reattach : NodeEvent<26> {
        static constexpr const char* NAME = "Reattach";
    };
    struct RemovePersistRootNode : NodeEvent<27> {
        static constexpr const char* NAME = "RemovePersistRootNode";
    };
    struct ActiveNode : NodeEvent<29, bool> {
        static constexpr const char* NAME = "ActiveNode";
    };
    struct BatchCreated : NodeEvent<30, bool> {
        static constexpr const char* NAME = "BatchCreated";
    };
    struct SceneUpdated : NodeEvent<31, Scene*> {
        static constexpr const char* NAME = "SceneUpdated";
    };
    struct LocalPositionUpdated : NodeEvent<32, float, float, float> {
        static constexpr const char* NAME = "LocalPositionUpdated";
    };
    struct LocalRotationUpdated : NodeEvent<33, float, float, float, float> {
        static constexpr const char* NAME = "LocalRotationUpdated";
    };
    struct LocalScaleUpdated : NodeEvent<34, float, float, float> {
        static constexpr const char* NAME = "LocalScaleUpdated";
    };
    struct LocalRTSUpdated
        : NodeEvent<35, float, float, float, float, float, float, float, float, float, float> {
        static constexpr const char* NAME = "LocalRTSUpdated";
    };
    struct LightProbeBakingChanged : NodeEvent<37> {
        static constexpr const char* NAME = "LightProbeBakingChanged";
    };
    static constexpr uint32_t EVENT_SLOT_COUNT = 39;

    using WalkCallback = std::function<void(Node*)>;

    explicit Node(const std::string& name = std::string());
    ~Node() override;

    // Nodes of this class lie side by side in a pool of their own (see BlockPool).
    static void* operator new(size_t bytes);
    static void operator delete(void* block, size_t bytes);

    // --- events
    template <typename E>
    int32_t addEventListener(typename event::TargetEventListenerList<E>::Callback callback,
                             bool once = false);
    template <typename E>
    bool removeEventListener(int32_t id);
    template <typename E>
    uint32_t getEventListenerCount() const;

    // --- data
    const std::string& getUuid() const { return _id; }
    void setUuid(std::string id) { _id = std::move(id); }
    Node* getParent() const { return _parent; }
    // Links that name the node without owning it (its render entity, a model proxy): the node
    // holds them, so a count would close a cycle. Cleared as the node goes.
    WeakLinks& weakLinks() { return _weakLinks; }
    Scene* getScene() const {
        Node* scene = _scene.get();
        return scene ? scene->asScene() : nullptr;
    }
    const std::vector<IntrusivePtr<Node>>& getChildren() const { return _children; }
    UserData* getUserData() const { return _userData.get(); }
    void setUserData(UserData* data) { _userData = data; }
    // Records the node's script object (hiding the base's: the holders and the binding kit call
    // it through the node's own type). A new one keeps the script object of the parent the node
    // is attached to, the way a script-side parent reference would.
    void setScriptObject(se::Object* object);
    // Finds or makes a node's script object, with one reference for the caller; set by the script
    // bindings, so that a node whose parent has no script object (yet) can still keep it.
    using ScriptObjectMaker = se::Object* (*)(Node* node);
    static void setScriptObjectMaker(ScriptObjectMaker maker) { scriptObjectMaker = maker; }
    // The ArrayBuffer scripts see over the shared block; null without a running script engine.
    se::Object* getSharedBufferObject() const { return _sharedBuffer.getJSArrayBuffer(); }
    SharedBlock& getSharedBlock() { return _shared; }
    const SharedBlock& getSharedBlock() const { return _shared; }

    int32_t getMobility() const { return _mobility; }
    void setMobility(int32_t mobility); // emits MobilityChanged when it changes
    void _setMobility(int32_t mobility) { _mobility = mobility; }
    uint32_t getLayer() const { return _shared.layer; }
    void setLayer(uint32_t layer);
    bool isStatic() const { return _shared.isStatic != 0; }
    void setStatic(bool value) { _shared.isStatic = value ? 1 : 0; }
    uint32_t getEventMask() const { return _shared.eventMask; }
    void setEventMask(uint32_t mask) { _shared.eventMask = mask; }
    uint32_t getDirtyFlag() const { return _shared.transformFlags; }
    void setDirtyFlag(uint32_t flags) { _shared.transformFlags = flags; }
    bool isActive() const { return _shared.active != 0; }
    bool isActiveInHierarchy() const { return _shared.activeInHierarchy != 0; }
    void setActiveInHierarchy(bool value) { _shared.activeInHierarchy = value ? 1 : 0; }
    int32_t getSiblingIndex() const { return _shared.siblingIndex; }

    // The changed bits readers see: zero unless written during the current global version.
    uint32_t getChangedFlags() const {
        return _changedVersion == globalFlagChangeVersion ? _changedFlags : 0;
    }
    void setChangedFlags(uint32_t flags) {
        _changedVersion = globalFlagChangeVersion;
        _changedFlags = flags;
    }
    uint32_t getFlagChangedVersion() const { return _changedVersion; }
    // Starts the next version: every node's changed flags read 0 until written again.
    static void resetChangedFlags() { ++globalFlagChangeVersion; }
    static uint32_t getGlobalFlagChangeVersion() { return globalFlagChangeVersion; }
    static void clearNodeArray();
    static uint32_t getClearFrame() { return clearFrame; }

    // --- local transform
    const Vec3& getPosition() const { return _localPosition; }
    const Quaternion& getRotation() const { return _localRotation; }
    const Vec3& getScale() const { return _localScale; }
    void setPositionInternal(float x, float y, float z, bool calledFromJS);
    void setRotationInternal(float x, float y, float z, float w, bool calledFromJS);
    void setScaleInternal(float x, float y, float z, bool calledFromJS);
    void setPosition(float x, float y, float z) { setPositionInternal(x, y, z, false); }
    void setRotation(float x, float y, float z, float w) { setRotationInternal(x, y, z, w, false); }
    void setScale(float x, float y, float z) { setScaleInternal(x, y, z, false); }
    // Store the local value only: scripts call them and do the rest themselves.
    void setPositionForJS(float x, float y, float z) { _localPosition.set(x, y, z); }
    void setRotationForJS(float x, float y, float z, float w) { _localRotation.set(x, y, z, w); }
    void setScaleForJS(float x, float y, float z) { _localScale.set(x, y, z); }
    void setRotationFromEulerForJS(float x, float y, float z) { _eulerAngles.set(x, y, z); }
    void setRotationFromEuler(float x, float y, float z);
    void setAngle(float z);
    float getAngle();
    const Vec3& getEulerAngles();
    void setRTSInternal(const Quaternion* rotation, const Vec3* position, const Vec3* scale,
                        bool calledFromJS);
    void setMatrix(const Mat4& matrix);

    // --- world transform
    void updateWorldTransform();
    const Vec3& getWorldPosition();
    const Quaternion& getWorldRotation();
    const Vec3& getWorldScale();
    // Always inline: walks over many nodes read it for each, and most are up to date.
    [[gnu::always_inline]] const Mat4& getWorldMatrix() {
        if (_shared.transformFlags != 0) updateWorldTransform();
        return _worldMatrix;
    }
    Mat4 getWorldRS();
    Mat4 getWorldRT();
    void invalidateChildren(TransformBit bits);

    void setWorldPosition(float x, float y, float z);
    void setWorldPosition(const Vec3& p) { setWorldPosition(p.x, p.y, p.z); }
    void setWorldRotation(float x, float y, float z, float w);
    void setWorldRotation(const Quaternion& q) { setWorldRotation(q.x, q.y, q.z, q.w); }
    void setWorldScale(float x, float y, float z);
    void setWorldRotationFromEuler(float x, float y, float z);
    void setForward(const Vec3& direction);
    void lookAt(const Vec3& target, const Vec3& up = Vec3(0.0F, 1.0F, 0.0F));
    void translate(const Vec3& offset, NodeSpace space = NodeSpace::LOCAL);
    void rotate(const Quaternion& rotation, NodeSpace space = NodeSpace::LOCAL,
                bool calledFromJS = false);
    Vec3 inverseTransformPoint(const Vec3& point) const;

    // --- hierarchy
    void setParent(Node* parent, bool keepWorldTransform = false);
    void addChild(Node* child);
    void insertChild(Node* child, int32_t index);
    void removeChild(Node* child);
    void removeFromParent();
    void removeAllChildren();
    void destroyAllChildren();
    void setSiblingIndex(int32_t index);
    void updateSiblingIndex();
    void setActive(bool active);
    // Points the parent without listing this node among its children; refused, like setParent,
    // where it would close a loop of parents.
    void modifyParent(Node* parent);
    void _setChildren(std::vector<IntrusivePtr<Node>>&& children);
    bool isChildOf(const Node* node) const;
    Node* getChildByName(const std::string& name) const;
    Node* getChildByUuid(const std::string& uuid) const;
    Node* getChildByPath(const std::string& path);
    std::string getPathInHierarchy() const;
    void walk(const WalkCallback& pre, const WalkCallback& post = nullptr);
    void pauseSystemEvents(bool /*recursive*/) {}
    void resumeSystemEvents(bool /*recursive*/) {}
    static Node* instantiate(Node* cloned, bool isSyncedNode);
    static void setScene(Node* node);
    static int32_t getIdxOfChild(const std::vector<IntrusivePtr<Node>>& children, const Node* node);

    // --- virtual slots
    void destruct() override;
    bool destroy() override;
    void onPreDestroy() override;
    virtual void onPostActivated(bool /*active*/) {}
    virtual void onBatchCreated(bool dontChildPrefab);
    virtual void updateScene();
    // True only for a scene root; the persistent-root check asks it.
    virtual bool isScene() const { return false; }
    // The node as the scene it is, or null.
    virtual Scene* asScene() { return nullptr; }
    // Raised by the light-probe settings when baked probe data changed.
    void emitLightProbeBakingChanged() { emit<LightProbeBakingChanged>(); }

    // True when the node goes away together with its parent.
    bool onPreDestroyBase();

protected:
    // The scene, named by its node: cleared as the scene goes, and for the nodes below a node or
    // scene that is destroyed.
    WeakLink<Node> _scene;

private:
    struct ListenerTable;

    template <typename E, typename... A>
    void emit(A&&... args);
    void updateWorldTransformStep(uint32_t& accumulated);
    void notifyTransform(TransformBit bits);
    void emitLocalPosition();
    void emitLocalRotation();
    void emitLocalScale();
    void emitLocalRTS();
    void onSetParent(Node* oldParent, bool keepWorldTransform);
    void onHierarchyChangedBase();
    // Sibling indices from `from` on (the ones before it have not moved).
    void renumberChildren(size_t from = 0);
    // Where `child` is in the list, looked up at `hint` first; -1 when it is not there.
    int32_t indexOfChild(const Node* child, int32_t hint) const;
    // Lets go of the list; children deleted by that are deleted one after another, not nested.
    static void releaseChildren(std::vector<IntrusivePtr<Node>>& children);
    void clearListeners();
    // The one writer of _parent: keeps the new parent's list of the nodes pointing at it.
    void linkParent(Node* parent);
    // Every node whose parent pointer is cleared when this node goes.
    void unlinkReferrers();
    // The parent while it lists this node, else null.
    Node* attachedParent() const;
    // The script-side keep of the parent follows the attachment: held while attached, else
    // let go. Nothing without a script object.
    void keepParent();
    // What names this node as its parent, and the nodes below it that name its scene, see it
    // gone; the children are let go. For a destroyed node and destruct().
    void cutOff();
    // The nodes below that name `scene` read none.
    void clearSceneBelow(const Node* scene);

    static ScriptObjectMaker scriptObjectMaker;
    static uint32_t globalFlagChangeVersion;
    static uint32_t clearFrame;
    static constexpr uint32_t CLEAR_ROUND = 1000;

    std::unique_ptr<ListenerTable> _listeners;
    std::string _id;
    Node* _parent{nullptr};
    WeakLinks _weakLinks;
    int32_t _mobility{0};
    ScriptSharedBuffer _sharedBuffer;
    Vec3 _localPosition;
    Vec3 _localScale{1.0F, 1.0F, 1.0F};
    Quaternion _localRotation;
    Vec3 _eulerAngles;
    Vec3 _worldPosition;
    Vec3 _worldScale{1.0F, 1.0F, 1.0F};
    Quaternion _worldRotation;
    // What a walk over the tree reads of every node, side by side so that it falls on two or
    // three cache lines: the world matrix, the shared block, the changed flags, the user data and
    // the child list.
    Mat4 _worldMatrix;
    SharedBlock _shared;
    uint32_t _changedVersion{0};
    uint32_t _changedFlags{0};
    IntrusivePtr<UserData> _userData;
    std::vector<IntrusivePtr<Node>> _children;
    bool _eulerDirty{false};
    // The script object holds a reference to the parent's (set by keepParent).
    bool _keepsParent{false};
    // Listener tables dropped while one of their events runs wait here until it ends.
    int32_t _emitDepth{0};
    std::vector<std::unique_ptr<ListenerTable>> _retiredListeners;
    // The nodes whose parent pointer names this node, listed as children or not (modifyParent,
    // _setChildren): whichever way a node got the pointer, it never outlives this node. Here,
    // after the fields a walk reads, as the scene link before them takes its room.
    std::vector<Node*> _referrers;
};

struct Node::ListenerTable {
    template <typename... E>
    using Lists = std::tuple<event::TargetEventListenerList<E>...>;
    Lists<TransformChanged, ChildAdded, ChildRemoved, ParentChanged, MobilityChanged, LayerChanged,
          SiblingOrderChanged, SiblingIndexChanged, Reattach, RemovePersistRootNode, ActiveNode,
          BatchCreated, SceneUpdated, LocalPositionUpdated, LocalRotationUpdated, LocalScaleUpdated,
          LocalRTSUpdated, LightProbeBakingChanged>
        lists;
};

template <typename E>
int32_t Node::addEventListener(typename event::TargetEventListenerList<E>::Callback callback,
                               bool once) {
    if (!_listeners) _listeners = std::make_unique<ListenerTable>();
    return std::get<event::TargetEventListenerList<E>>(_listeners->lists)
        .addEventListener(std::move(callback), once);
}

template <typename E>
bool Node::removeEventListener(int32_t id) {
    if (!_listeners) return false;
    return std::get<event::TargetEventListenerList<E>>(_listeners->lists).removeEventListener(id);
}

template <typename E>
uint32_t Node::getEventListenerCount() const {
    if (!_listeners) return 0;
    return std::get<event::TargetEventListenerList<E>>(_listeners->lists).size();
}

template <typename E, typename... A>
void Node::emit(A&&... args) {
    if (!_listeners) return;
    ListenerTable* table = _listeners.get();
    ++_emitDepth;
    std::get<event::TargetEventListenerList<E>>(table->lists).emit(this, std::forward<A>(args)...);
    if (--_emitDepth == 0) _retiredListeners.clear();
}

} // namespace ks
