// The scene's hand-written script paths, each beside the native call in the same run:
// "_setPosition" through the scratch array against Node::setPositionInternal (and against the
// generated setPositionInternal called from script, once bound), "_getWorldMatrix"
// against Node::getWorldMatrix plus the 16-float copy, re-parenting 10 000 nodes whose events are
// forwarded to script methods against the same nodes without listeners, and the render root's
// frameMove(1/60, n) called by a script against the native call (one window, one camera, no
// scene, the classic test pipeline).

#include "bench/RatioReporter.h"
#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/auto/jsb_scene_auto.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/jsb_scene_manual.h"
#include "kestrel/gfx/null/EmptyDevice.h"
#include "kestrel/renderer/pipeline/classic/RenderPipeline.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/root/Root.h"
#include "kestrel/scene-graph/KSObject.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "tests/support/render/SystemWindows.h"
#include "tests/support/render/TestPipeline.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Compares hand-written script paths with native calls, with the generated binding, or with nodes
// that have no listeners. main builds a null device, the script engine, a render root with one
// camera and one parented node, and publishes them through the globals here and the script names
// benchNode, benchRoot and f. f is a float view over the scratch buffer that "_setPosition" reads
// and "_getWorldMatrix" fills, so it must be installed before the benchmarks run. Teardown order
// matters, as script wrappers, camera and root depend on objects released after them.
constexpr int CALLS = 10000;
constexpr int NODES = 10000;

se::ScriptEngine* gEngine = nullptr;
ks::Node* gNode = nullptr;
ks::Root* gRoot = nullptr;
ks::gfx::Device* gDevice = nullptr;

// Aborts instead of returning an empty value, so callers can use the result as a function without
// checking it.
se::Value compile(const std::string& code) {
    se::Value function;
    if (!gEngine->evalString(code.c_str(), 0, &function) || !function.isObject()) {
        std::fprintf(stderr, "could not compile %s\n", code.c_str());
        std::abort();
    }
    return function;
}

void callScript(se::Value& function) {
    se::Value result;
    function.toObject()->call({}, nullptr, &result);
}

void expose(const char* name, ks::Node* node) {
    se::Value value;
    kit::pointerToScript(node, &value);
    gEngine->getGlobalObject()->setProperty(name, value);
}

// The script stores its arguments in f and makes a call without parameters, which avoids
// converting them one by one. For i = 7 both sides set position (7, 2, 1). The literal 10000 in
// the snippet has to match CALLS, or the item counts stop being comparable.
void BM_SetPosition(benchmark::State& state, bool script) {
    se::Value loop = compile(
        "(function () { for (let i = 0; i < 10000; ++i) "
        "{ f[0] = 3; f[1] = i; f[2] = 2; f[3] = 1; benchNode._setPosition(); } })");
    for (auto _ : state) {
        if (script) {
            callScript(loop);
        } else {
            for (int i = 0; i < CALLS; ++i) {
                gNode->setPositionInternal(static_cast<float>(i), 2.0F, 1.0F, true);
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * CALLS);
}

// The generated member the fast path stands in for, called from script (skipped while the node
// class has no members bound).
void BM_SetPositionGenerated(benchmark::State& state) {
    se::Value present;
    // Tests for the member first, because calling a missing one would throw and the loop would
    // time the failure.
    gEngine->evalString("typeof benchNode.setPositionInternal === 'function'", 0, &present);
    if (!present.isBoolean() || !present.toBoolean()) {
        state.SkipWithError("Node.setPositionInternal is not bound in this tree");
        return;
    }
    // Passes the same coordinates as the fast path, but as four converted arguments per call.
    se::Value loop = compile(
        "(function () { for (let i = 0; i < 10000; ++i) "
        "{ benchNode.setPositionInternal(i, 2, 1, true); } })");
    for (auto _ : state) callScript(loop);
    state.SetItemsProcessed(state.iterations() * CALLS);
}

void BM_GetWorldMatrix(benchmark::State& state, bool script) {
    // Reading f[12] after each call takes one value out of the scratch array, and returning the
    // sum keeps the reads in use.
    se::Value loop = compile(
        "(function () { let x = 0; for (let i = 0; i < 10000; ++i) "
        "{ benchNode._getWorldMatrix(); x += f[12]; } return x; })");
    float out[16];
    for (auto _ : state) {
        if (script) {
            callScript(loop);
        } else {
            for (int i = 0; i < CALLS; ++i) {
                const ks::Mat4& m = gNode->getWorldMatrix();
                for (int k = 0; k < 16; ++k) out[k] = m.m[k];
                // Without this the compiler could drop the copy, as nothing else reads out.
                benchmark::DoNotOptimize(out);
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * CALLS);
}

// Each iteration moves every node from one parent to the other and back.
void BM_Reparent(benchmark::State& state, bool forwarded) {
    ks::IntrusivePtr<ks::Node> a(new ks::Node("a"));
    ks::IntrusivePtr<ks::Node> b(new ks::Node("b"));
    std::vector<ks::IntrusivePtr<ks::Node>> nodes;
    nodes.reserve(NODES);
    for (int i = 0; i < NODES; ++i) nodes.emplace_back(new ks::Node("n"));
    if (forwarded) {
        // The list also contains both parents, so their child-added and child-removed handlers are
        // set as well as the handlers on the moved nodes. The shared buffer is initialized on a
        // node before its handlers are assigned.
        se::Value setup = compile(
            "(function (list) { const noop = function () {};"
            " for (const n of list) { n._initAndReturnSharedBuffer(); n._onReAttach = noop;"
            " n._onActiveNode = noop; n._onSiblingIndexChanged = noop; n._onChildAdded = noop;"
            " n._onChildRemoved = noop; } })");
        se::HandleScopeGuard scope;
        // Indices 0 to 9999 take the nodes, 10000 takes a and 10001 takes b. The rooted handle
        // keeps the array alive while native code fills it.
        se::RootedObjectHandle list(se::Object::createArrayObject(NODES + 2));
        se::Value element;
        for (int i = 0; i < NODES; ++i) {
            kit::pointerToScript(nodes[static_cast<size_t>(i)].get(), &element);
            list->setArrayElement(static_cast<uint32_t>(i), element);
        }
        kit::pointerToScript(a.get(), &element);
        list->setArrayElement(NODES, element);
        kit::pointerToScript(b.get(), &element);
        list->setArrayElement(NODES + 1, element);
        se::Value result;
        setup.toObject()->call({se::Value(list.get())}, nullptr, &result);
    }
    // Each node is moved twice per iteration, hence NODES * 2 items. In the first iteration the
    // nodes start without a parent; later ones start under b.
    for (auto _ : state) {
        for (auto& node : nodes) node->setParent(a.get());
        for (auto& node : nodes) node->setParent(b.get());
    }
    state.SetItemsProcessed(state.iterations() * NODES * 2);
    // Detaches the nodes outside the timed loop; otherwise b would still have 10,000 children when
    // the local references are released.
    for (auto& node : nodes) node->setParent(nullptr);
}

// Both sides run 100 frames per iteration and pass the loop index as the second argument, so one
// item is one frame. The script enters the engine once and then makes 100 binding calls.
void BM_FrameMove(benchmark::State& state, bool script) {
    se::Value loop =
        compile("(function () { for (let i = 0; i < 100; ++i) benchRoot.frameMove(1 / 60, i); })");
    for (auto _ : state) {
        if (script) {
            callScript(loop);
        } else {
            for (int i = 0; i < 100; ++i) gRoot->frameMove(1.0F / 60.0F, i);
        }
    }
    state.SetItemsProcessed(state.iterations() * 100);
}

BENCHMARK_CAPTURE(BM_SetPosition, native, false)->Name("setPosition/baseline");
BENCHMARK_CAPTURE(BM_SetPosition, script, true)->Name("setPosition/ours");
BENCHMARK(BM_SetPositionGenerated)->Name("setPosition_from_script/baseline");
// The script side of BM_SetPosition is registered a second time under this name, so that the ratio
// is taken against the generated binding and not the native call.
BENCHMARK_CAPTURE(BM_SetPosition, script, true)->Name("setPosition_from_script/ours");
BENCHMARK_CAPTURE(BM_GetWorldMatrix, native, false)->Name("getWorldMatrix/baseline");
BENCHMARK_CAPTURE(BM_GetWorldMatrix, script, true)->Name("getWorldMatrix/ours");
BENCHMARK_CAPTURE(BM_Reparent, bare, false)->Name("reparent_10k/baseline");
BENCHMARK_CAPTURE(BM_Reparent, forwarded, true)->Name("reparent_10k/ours");
BENCHMARK_CAPTURE(BM_FrameMove, native, false)->Name("frameMove_one_camera/baseline");
BENCHMARK_CAPTURE(BM_FrameMove, script, true)->Name("frameMove_one_camera/ours");

// The braced list in main deduces one function pointer type for its entries; this wrapper has the
// bool(se::Object*) signature that the others share.
bool registerScene(se::Object* global) { return register_all_scene(global); }

} // namespace

int main(int argc, char** argv) {
    ks::pipeline::GlobalDSManager::setDescriptorSetLayout();
    // The root and the camera are given this raw pointer, so the device is created before them and
    // destroyed after them.
    auto device = std::make_unique<ks::gfx::EmptyDevice>();
    device->initialize(ks::gfx::DeviceInfo());
    gDevice = device.get();
    kstest::mainSystemWindow(1280.0F, 720.0F);
    int status = 0;
    {
        gEngine = new se::ScriptEngine();
        for (auto* registerAll :
             {register_all_kestrel, register_all_gfx, registerScene, register_all_scene_manual}) {
            gEngine->addRegisterCallback(registerAll);
        }
        if (!gEngine->start()) {
            std::fprintf(stderr, "the script engine did not start\n");
            return 1;
        }
        auto root = std::make_unique<ks::Root>(device.get());
        root->_initialize();
        root->setRenderPipeline(new kstest::TestPipeline());
        gRoot = root.get();
        ks::IntrusivePtr<ks::Node> eye(new ks::Node("eye"));
        ks::IntrusivePtr<ks::scene::Camera> camera(new ks::scene::Camera(device.get()));
        ks::scene::ICameraInfo info;
        info.name = "camera";
        info.node = eye.get();
        info.window = root->getMainWindow();
        camera->initialize(info);
        camera->setEnabled(true);

        ks::IntrusivePtr<ks::Node> parent(new ks::Node("parent"));
        ks::IntrusivePtr<ks::Node> node(new ks::Node("node"));
        // Parenting the node makes its world matrix depend on a parent as well as on its own
        // transform.
        node->setParent(parent.get());
        gNode = node.get();
        expose("benchNode", gNode);
        se::Value rootValue;
        kit::pointerToScript(gRoot, &rootValue);
        gEngine->getGlobalObject()->setProperty("benchRoot", rootValue);
        // 72 bytes make 18 floats, enough for the 16 of a matrix. The var f becomes a global that
        // the compiled snippets use by name, and it views the same memory that is handed to the
        // node class.
        if (!gEngine->evalString("var buffer = new ArrayBuffer(72);"
                                 " jsb.Node._setTempFloatArray(buffer);"
                                 " var f = new Float32Array(buffer);")) {
            std::fprintf(stderr, "the scratch array was not set\n");
            return 1;
        }
        status = ks::bench::runWithRatios(argc, argv);
        // Both properties and rootValue are cleared so that these handles to the node and root
        // wrappers are gone before the engine is cleaned up.
        gEngine->getGlobalObject()->setProperty("benchNode", se::Value());
        gEngine->getGlobalObject()->setProperty("benchRoot", se::Value());
        rootValue.setUndefined();
        // The engine goes while the native root, camera and nodes still exist, so wrappers
        // released here still have their native objects.
        gEngine->cleanup();
        delete gEngine;
        gEngine = nullptr;
        gNode = nullptr;
        gRoot = nullptr;
        // The camera was initialized with the root's main window, so its reference is dropped
        // before the root.
        camera = nullptr;
        root.reset();
        ks::KSObject::deferredDestroy();
    }
    // The block above has ended, which releases the remaining node references before the device is
    // destroyed.
    device->destroy();
    return status;
}
