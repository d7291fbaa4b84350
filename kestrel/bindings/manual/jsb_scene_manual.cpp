#include "kestrel/bindings/manual/jsb_scene_manual.h"

#include "kestrel/bindings/jswrapper/v8/RawReceiver.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/jsb_namespace.h"
#include "kestrel/bindings/manual/jsb_scene_model_manual.h"
#include "kestrel/foundation/geometry/Ray.h"
#include "kestrel/renderer/root/Root.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/Scene.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <tuple>

namespace scene_manual {

constexpr const char* SOURCE_FILE = "kestrel/bindings/manual/jsb_scene_manual.cpp";

bool invalidNative(const char* name) {
    JSB_REPORT_AT(SOURCE_FILE, name, "Invalid Native Object");
    return false;
}

// The node's event registrations, bound below with the event forwarding:
// script: jsb.Node._initAndReturnSharedBuffer() -> ArrayBuffer or undefined -- also registers the
// node's recorded events
// script: jsb.Node._registerOnTransformChanged() -- calls _onTransformChanged
// script: jsb.Node._registerOnParentChanged() -- calls _onParentChanged
// script: jsb.Node._registerOnMobilityChanged() -- calls _onMobilityChanged
// script: jsb.Node._registerOnLayerChanged() -- calls _onLayerChanged
// script: jsb.Node._registerOnSiblingOrderChanged() -- calls _onSiblingOrderChanged
// script: jsb.Node._registerOnLightProbeBakingChanged() -- calls _onLightProbeBakingChanged

// --- the scratch array of the fast paths

// The most any fast path touches: worldMatrixToScreen reads slots 0 to 17.
constexpr size_t SCRATCH_FLOATS = 18;

// The script ArrayBuffer the fast paths read and write. It is held (rooted, one reference) until
// replaced or until the script engine cleans up, so the native side never writes into a buffer
// the scripts already lost; after a restart the fast paths do nothing until it is set again.
struct ScratchArray {
    se::Object* buffer{nullptr};
    float* data{nullptr};

    void release() {
        if (buffer != nullptr) {
            buffer->unroot();
            buffer->decRef();
        }
        buffer = nullptr;
        data = nullptr;
    }
};
ScratchArray gScratch;

void forgetScratchAtCleanup() {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    if (engine != nullptr) engine->addBeforeCleanupHook([] { gScratch.release(); });
}

// jsb.Node._setTempFloatArray(buffer): an ArrayBuffer of at least 72 bytes.
// script: jsb.Node._setTempFloatArray(buffer: ArrayBuffer) -- at least 18 floats; the scratch array
// of the fast paths
bool js_scene_Node_setTempFloatArray(se::State& s) {
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    const se::Value& arg = s.args()[0];
    se::Object* buffer = arg.isObject() ? arg.toObject() : nullptr;
    uint8_t* bytes = nullptr;
    size_t length = 0;
    if (buffer == nullptr || !buffer->isArrayBuffer() ||
        !buffer->getArrayBufferData(&bytes, &length) || bytes == nullptr ||
        length < SCRATCH_FLOATS * sizeof(float) ||
        reinterpret_cast<uintptr_t>(bytes) % alignof(float) != 0) {
        SE_REPORT_E("js_scene_Node_setTempFloatArray: needs an ArrayBuffer of at least %u bytes\n",
                    static_cast<unsigned>(SCRATCH_FLOATS * sizeof(float)));
        return false;
    }
    if (buffer != gScratch.buffer) {
        buffer->incRef();
        buffer->root();
        gScratch.release();
        gScratch.buffer = buffer;
    }
    gScratch.data = reinterpret_cast<float*>(bytes);
    return true;
}

// --- fast paths: raw callbacks that skip the adapter. A receiver that wraps no object of the
// prototype's class, or a missing scratch array, makes the call do nothing but log one line.

template <typename T>
T* fastReceiver(const v8::FunctionCallbackInfo<v8::Value>& info, const char* name,
                const char* className) {
    se::Object* object = se::receiverOf(info);
    T* native = object != nullptr ? object->findTypedPrivateData<T>() : nullptr;
    if (native == nullptr) {
        SE_REPORT_E("%s: the receiver is no %s\n", name, className);
        return nullptr;
    }
    if (gScratch.data == nullptr) {
        SE_REPORT_E("%s: no scratch array; call jsb.Node._setTempFloatArray first\n", name);
        return nullptr;
    }
    return native;
}

void writeVec3(float* out, const ks::Vec3& v) {
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}
void writeQuat(float* out, const ks::Quaternion& q) {
    out[0] = q.x;
    out[1] = q.y;
    out[2] = q.z;
    out[3] = q.w;
}
void writeMat4(float* out, const ks::Mat4& m) {
    for (size_t i = 0; i < 16; ++i) out[i] = m.m[i];
}
// Slot 0 as an unsigned count: truncated toward zero, negative (and NaN) give 0.
uint32_t countOf(float value) {
    return value >= 1.0F ? static_cast<uint32_t>(std::min(value, 4294967040.0F)) : 0U;
}
// A flag slot as a signed integer, truncated toward zero.
int32_t flagOf(float value) {
    if (!(value > -2147483648.0F && value < 2147483648.0F)) return 0;
    return static_cast<int32_t>(value);
}

#define KS_NODE_FAST_PATH(name, body)                                 \
    void name(const v8::FunctionCallbackInfo<v8::Value>& info) {      \
        ks::Node* node = fastReceiver<ks::Node>(info, #name, "Node"); \
        if (node == nullptr) return;                                  \
        float* slot = gScratch.data;                                  \
        body                                                          \
    }
#define KS_CAMERA_FAST_PATH(name, body)                                                     \
    void name(const v8::FunctionCallbackInfo<v8::Value>& info) {                            \
        ks::scene::Camera* camera = fastReceiver<ks::scene::Camera>(info, #name, "Camera"); \
        if (camera == nullptr) return;                                                      \
        float* slot = gScratch.data;                                                        \
        body                                                                                \
    }

// script: jsb.Node._setPosition() -- reads count, x, y[, z] from the scratch array (count 2 keeps
// z)
KS_NODE_FAST_PATH(js_scene_Node_setPosition, {
    const float z = countOf(slot[0]) == 2 ? node->getPosition().z : slot[3];
    node->setPositionInternal(slot[1], slot[2], z, true);
})
// script: jsb.Node._setScale() -- reads count, x, y[, z] from the scratch array (count 2 keeps z)
KS_NODE_FAST_PATH(js_scene_Node_setScale, {
    const float z = countOf(slot[0]) == 2 ? node->getScale().z : slot[3];
    node->setScaleInternal(slot[1], slot[2], z, true);
})
// script: jsb.Node._setRotation() -- reads x, y, z, w from the scratch array
KS_NODE_FAST_PATH(js_scene_Node_setRotation,
                  { node->setRotationInternal(slot[0], slot[1], slot[2], slot[3], true); })
// script: jsb.Node._setRotationFromEuler() -- reads x, y, z from the scratch array
KS_NODE_FAST_PATH(js_scene_Node_setRotationFromEuler,
                  { node->setRotationFromEuler(slot[0], slot[1], slot[2]); })
// script: jsb.Node._setRTS() -- reads [hasRotation, x, y, z, w, hasPosition, x, y, z, hasScale, x,
// y, z] from the scratch array
KS_NODE_FAST_PATH(js_scene_Node_setRTS, {
    const ks::Quaternion rotation(slot[1], slot[2], slot[3], slot[4]);
    const ks::Vec3 position(slot[6], slot[7], slot[8]);
    const ks::Vec3 scale(slot[10], slot[11], slot[12]);
    node->setRTSInternal(flagOf(slot[0]) >= 1 ? &rotation : nullptr,
                         flagOf(slot[5]) >= 1 ? &position : nullptr,
                         flagOf(slot[9]) >= 1 ? &scale : nullptr, true);
})
// script: jsb.Node._rotateForJS() -- reads count, x, y, z, w[, space] from the scratch array,
// writes the rotation x, y, z, w
KS_NODE_FAST_PATH(js_scene_Node_rotateForJS, {
    int32_t space = 0;
    if (countOf(slot[0]) != 4) {
        const float value = slot[5];
        // Truncation to 0 gives local; anything else rounds half away from zero.
        if (flagOf(value) != 0) space = static_cast<int32_t>(std::lround(value));
    }
    node->rotate(ks::Quaternion(slot[1], slot[2], slot[3], slot[4]),
                 static_cast<ks::NodeSpace>(space), true);
    writeQuat(slot, node->getRotation());
})
// script: jsb.Node._getEulerAngles() -- writes x, y, z into the scratch array
KS_NODE_FAST_PATH(js_scene_Node_getEulerAngles, { writeVec3(slot, node->getEulerAngles()); })
// script: jsb.Node._getForward() -- writes x, y, z into the scratch array
KS_NODE_FAST_PATH(js_scene_Node_getForward, {
    ks::Vec3 v(0.0F, 0.0F, -1.0F);
    v.transformQuat(node->getWorldRotation());
    writeVec3(slot, v);
})
// script: jsb.Node._getUp() -- writes x, y, z into the scratch array
KS_NODE_FAST_PATH(js_scene_Node_getUp, {
    ks::Vec3 v(0.0F, 1.0F, 0.0F);
    v.transformQuat(node->getWorldRotation());
    writeVec3(slot, v);
})
// script: jsb.Node._getRight() -- writes x, y, z into the scratch array
KS_NODE_FAST_PATH(js_scene_Node_getRight, {
    ks::Vec3 v(1.0F, 0.0F, 0.0F);
    v.transformQuat(node->getWorldRotation());
    writeVec3(slot, v);
})
// script: jsb.Node._getWorldPosition() -- writes x, y, z into the scratch array
KS_NODE_FAST_PATH(js_scene_Node_getWorldPosition, { writeVec3(slot, node->getWorldPosition()); })
// script: jsb.Node._getWorldRotation() -- writes x, y, z, w into the scratch array
KS_NODE_FAST_PATH(js_scene_Node_getWorldRotation, { writeQuat(slot, node->getWorldRotation()); })
// script: jsb.Node._getWorldScale() -- writes x, y, z into the scratch array
KS_NODE_FAST_PATH(js_scene_Node_getWorldScale, { writeVec3(slot, node->getWorldScale()); })
// script: jsb.Node._getWorldMatrix() -- writes the 16 matrix numbers into the scratch array
KS_NODE_FAST_PATH(js_scene_Node_getWorldMatrix, { writeMat4(slot, node->getWorldMatrix()); })
// script: jsb.Node._getWorldRS() -- writes the 16 matrix numbers into the scratch array
KS_NODE_FAST_PATH(js_scene_Node_getWorldRS, { writeMat4(slot, node->getWorldRS()); })
// script: jsb.Node._getWorldRT() -- writes the 16 matrix numbers into the scratch array
KS_NODE_FAST_PATH(js_scene_Node_getWorldRT, { writeMat4(slot, node->getWorldRT()); })
// script: jsb.Node._inverseTransformPoint() -- reads x, y, z from the scratch array, writes the
// local point there
KS_NODE_FAST_PATH(js_scene_Node_inverseTransformPoint, {
    writeVec3(slot, node->inverseTransformPoint(ks::Vec3(slot[0], slot[1], slot[2])));
})

// script: jsb.Camera.screenPointToRay() -- reads x, y from the scratch array, writes the ray's
// origin and direction (6 numbers)
KS_CAMERA_FAST_PATH(js_scene_Camera_screenPointToRay, {
    const ks::geometry::Ray ray = camera->screenPointToRay(slot[0], slot[1]);
    writeVec3(slot, ray.o);
    writeVec3(slot + 3, ray.d);
})
// script: jsb.Camera.screenToWorld() -- reads x, y, z from the scratch array, writes the world
// point there
KS_CAMERA_FAST_PATH(js_scene_Camera_screenToWorld, {
    writeVec3(slot, camera->screenToWorld(ks::Vec3(slot[0], slot[1], slot[2])));
})
// script: jsb.Camera.worldToScreen() -- reads x, y, z from the scratch array, writes the screen
// point there
KS_CAMERA_FAST_PATH(js_scene_Camera_worldToScreen, {
    writeVec3(slot, camera->worldToScreen(ks::Vec3(slot[0], slot[1], slot[2])));
})
// script: jsb.Camera.worldMatrixToScreen() -- reads 16 matrix numbers, width, height from the
// scratch array, writes the matrix there
KS_CAMERA_FAST_PATH(js_scene_Camera_worldMatrixToScreen, {
    ks::Mat4 world;
    for (size_t i = 0; i < 16; ++i) world.m[i] = slot[i];
    const auto size = [](float v) {
        return v >= 1.0F ? static_cast<uint32_t>(std::min(v, 4294967040.0F)) : 0U;
    };
    writeMat4(slot, camera->worldMatrixToScreen(world, size(slot[16]), size(slot[17])));
})
// script: jsb.Camera.getMatView() -- writes the 16 matrix numbers into the scratch array
KS_CAMERA_FAST_PATH(js_scene_Camera_getMatView, { writeMat4(slot, camera->getMatView()); })
// script: jsb.Camera.getMatProj() -- writes the 16 matrix numbers into the scratch array
KS_CAMERA_FAST_PATH(js_scene_Camera_getMatProj, { writeMat4(slot, camera->getMatProj()); })
// script: jsb.Camera.getMatProjInv() -- writes the 16 matrix numbers into the scratch array
KS_CAMERA_FAST_PATH(js_scene_Camera_getMatProjInv, { writeMat4(slot, camera->getMatProjInv()); })
// script: jsb.Camera.getMatViewProj() -- writes the 16 matrix numbers into the scratch array
KS_CAMERA_FAST_PATH(js_scene_Camera_getMatViewProj, { writeMat4(slot, camera->getMatViewProj()); })
// script: jsb.Camera.getMatViewProjInv() -- writes the 16 matrix numbers into the scratch array
KS_CAMERA_FAST_PATH(js_scene_Camera_getMatViewProjInv,
                    { writeMat4(slot, camera->getMatViewProjInv()); })

#undef KS_NODE_FAST_PATH
#undef KS_CAMERA_FAST_PATH

// --- node event forwarding

// One event argument as a script value.
void nodeArgument(bool value, se::Value* to) { to->setBoolean(value); }
void nodeArgument(int32_t value, se::Value* to) { to->setInt32(value); }
void nodeArgument(uint32_t value, se::Value* to) { to->setUint32(value); }
void nodeArgument(float value, se::Value* to) { to->setFloat(value); }
void nodeArgument(ks::TransformBit bits, se::Value* to) {
    to->setInt32(static_cast<int32_t>(bits));
}
void nodeArgument(ks::Node* node, se::Value* to) { kit::pointerToScript(node, to); }
void nodeArgument(ks::Scene* scene, se::Value* to) { kit::pointerToScript(scene, to); }

// The node's recorded script object, else the first one the native-object map holds for it. A
// map entry is used for the call but not recorded: only the node's own holder clears a record
// when its object goes, so a recorded foreign entry could outlive its object.
se::Object* scriptObjectOf(ks::Node* node) {
    if (se::Object* recorded = node->getScriptObject()) return recorded;
    se::NativeObjectMap::Map* map = se::NativeObjectMap::instance();
    if (map == nullptr) return nullptr;
    const auto found = map->find(node);
    return found != map->end() ? found->second : nullptr;
}

// Calls the handler with the event's arguments. A handler the script has not defined is
// reported by callFunction on every raise.
template <typename E>
void callWithArguments(se::Object* target, const char* method, ks::event::Event<E>& event) {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    if (engine == nullptr || !se::ScriptEngine::isValid()) return;
    se::HandleScopeGuard scope;
    constexpr size_t COUNT = std::tuple_size_v<typename E::ArgTuple>;
    std::array<se::Value, COUNT> args;
    std::apply(
        [&args](const auto&... values) {
            [[maybe_unused]] size_t i = 0;
            (nodeArgument(values, &args[i++]), ...);
        },
        event.args);
    engine->callFunction(target, method, static_cast<uint32_t>(COUNT),
                         COUNT == 0 ? nullptr : args.data());
}

// Recorded lookup: the listener keeps nothing; the node's script object is found on every
// raise, and a node without one calls nothing.
template <typename E>
void addRecordedListener(ks::Node* node, const char* method) {
    node->addEventListener<E>([method](ks::Node* raised, ks::event::Event<E>& event) {
        se::Object* target = scriptObjectOf(raised);
        if (target != nullptr) callWithArguments(target, method, event);
    });
}

bool js_ks_Node_initAndReturnSharedBuffer(se::State& s) {
    auto* node = kit::self<ks::Node>(s);
    if (node == nullptr) return invalidNative("js_ks_Node_initAndReturnSharedBuffer");
    addRecordedListener<ks::Node::ActiveNode>(node, "_onActiveNode");
    addRecordedListener<ks::Node::ChildAdded>(node, "_onChildAdded");
    addRecordedListener<ks::Node::ChildRemoved>(node, "_onChildRemoved");
    addRecordedListener<ks::Node::Reattach>(node, "_onReAttach");
    addRecordedListener<ks::Node::RemovePersistRootNode>(node, "_onRemovePersistRootNode");
    addRecordedListener<ks::Node::SiblingIndexChanged>(node, "_onSiblingIndexChanged");
    addRecordedListener<ks::Node::SceneUpdated>(node, "_onSceneUpdated");
    addRecordedListener<ks::Node::LocalPositionUpdated>(node, "_onLocalPositionUpdated");
    addRecordedListener<ks::Node::LocalRotationUpdated>(node, "_onLocalRotationUpdated");
    addRecordedListener<ks::Node::LocalScaleUpdated>(node, "_onLocalScaleUpdated");
    addRecordedListener<ks::Node::LocalRTSUpdated>(node, "_onLocalPositionRotationScaleUpdated");
    if (se::Object* buffer = node->getSharedBufferObject()) s.rval().setObject(buffer);
    return true;
}

#define KS_NODE_REGISTRATION(wrapper, event, method)         \
    bool wrapper(se::State& s) {                             \
        auto* node = kit::self<ks::Node>(s);                 \
        if (node == nullptr) return invalidNative(#wrapper); \
        addRecordedListener<ks::Node::event>(node, method);  \
        return true;                                         \
    }

KS_NODE_REGISTRATION(js_scene_Node_registerOnTransformChanged, TransformChanged,
                     "_onTransformChanged")
KS_NODE_REGISTRATION(js_scene_Node_registerOnParentChanged, ParentChanged, "_onParentChanged")
KS_NODE_REGISTRATION(js_scene_Node_registerOnMobilityChanged, MobilityChanged, "_onMobilityChanged")
KS_NODE_REGISTRATION(js_scene_Node_registerOnLayerChanged, LayerChanged, "_onLayerChanged")
KS_NODE_REGISTRATION(js_scene_Node_registerOnSiblingOrderChanged, SiblingOrderChanged,
                     "_onSiblingOrderChanged")
#undef KS_NODE_REGISTRATION

// Captured lookup: the listener keeps the registering script object as a plain pointer and
// calls it only while the node still records that object as its own (its holder clears the
// record when the object is finalised), so a collected object is never called.
bool js_scene_Node_registerOnLightProbeBakingChanged(se::State& s) {
    auto* node = kit::self<ks::Node>(s);
    if (node == nullptr) return invalidNative("js_scene_Node_registerOnLightProbeBakingChanged");
    se::Object* captured = s.thisObject();
    using E = ks::Node::LightProbeBakingChanged;
    node->addEventListener<E>([node, captured](ks::Node* /*raised*/, ks::event::Event<E>& event) {
        if (captured == nullptr || node->getScriptObject() != captured) return;
        callWithArguments(captured, "_onLightProbeBakingChanged", event);
    });
    return true;
}

// --- the render root's frame events

// Converted lookup: the root's script object is found again on every raise (the last one the
// native-object map holds for it, or a new one of the Root class that does not own the root).
// The listener keeps nothing, so it stays valid for as long as the root's list holds it. A
// handler the script does not define is reported on every raise.
template <typename E>
void addRootListener(ks::event::TargetEventListenerList<E>& list, const char* method) {
    list.addEventListener([method](ks::Root* root, ks::event::Event<E>& /*event*/) {
        se::ScriptEngine* engine = se::ScriptEngine::getInstance();
        if (engine == nullptr || !se::ScriptEngine::isValid() || root == nullptr) return;
        se::HandleScopeGuard scope;
        se::Value target;
        if (!kit::pointerToScript(root, &target)) {
            JSB_REPORT_AT(SOURCE_FILE, method,
                          "js_root_registerListeners : Error processing arguments");
            return;
        }
        if (target.isObject()) engine->callFunction(target.toObject(), method, 0, nullptr);
    });
}

// Each call adds one more set: a script that registers twice has each handler called twice
// per raised event, in registration order.
// script: jsb.Root._registerListeners() -- calls _onDirectorBeforeCommit, _onDirectorBeforeRender,
// _onDirectorAfterRender and _onDirectorPipelineChanged; each call adds one more set
bool js_root_registerListeners(se::State& s) {
    auto* root = kit::self<ks::Root>(s);
    if (root == nullptr) return invalidNative("js_root_registerListeners");
    addRootListener(root->getBeforeCommitListeners(), "_onDirectorBeforeCommit");
    addRootListener(root->getBeforeRenderListeners(), "_onDirectorBeforeRender");
    addRootListener(root->getAfterRenderListeners(), "_onDirectorAfterRender");
    addRootListener(root->getPipelineChangedListeners(), "_onDirectorPipelineChanged");
    return true;
}

namespace {

// The script object a node's parent gets when a child's keeps it before the script reached it:
// the one the script would get from getParent().
se::Object* makeNodeScriptObject(ks::Node* node) {
    se::Value value;
    if (!kit::pointerToScript(node, &value) || !value.isObject()) return nullptr;
    se::Object* object = value.toObject();
    object->incRef();
    return object;
}

} // namespace

// Run first by register_all_scene_manual (generated from the table, which installs the members).
bool setUp(se::Object* global) {
    ks::Node::setScriptObjectMaker(&makeNodeScriptObject);
    // The namespace exists for the scripts even before this module has members to install.
    se::Value ns;
    jsb_get_or_create_namespace(global, "ns", &ns);
    forgetScratchAtCleanup();
    return true;
}

} // namespace scene_manual
