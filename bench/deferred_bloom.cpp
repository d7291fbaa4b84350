// The deferred frame with and without bloom, measured in one run: G-buffer, lighting and
// post-process of one camera over a few opaque models at 1280 x 720, against the same frame
// with the bloom chain (prefilter, two down-sample, two up-sample and the combine pass). Here
// the "baseline" is the frame without bloom, so the ratio is what bloom costs the frame's
// CPU side.

#include "bench/RatioReporter.h"
#include "kestrel/assets/BuiltinResMgr.h"
#include "kestrel/assets/EffectAsset.h"
#include "kestrel/assets/Material.h"
#include "kestrel/assets/RenderingSubMesh.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/gfx/null/EmptyDevice.h"
#include "kestrel/renderer/core/ProgramLib.h"
#include "kestrel/renderer/pipeline/classic/RenderFlow.h"
#include "kestrel/renderer/pipeline/classic/deferred/DeferredPipeline.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/pipeline/common/RenderCore.h"
#include "kestrel/renderer/root/Root.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/RenderScene.h"
#include "tests/support/render/DeferredEffects.h"
#include "tests/support/render/SystemWindows.h"
#include "tests/support/render/TestPipeline.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

using ks::IntrusivePtr;

// Laid out as a 4 x 4 grid in front of the camera.
constexpr int MODELS = 16;

ks::IShaderInfo opaqueProgram() {
    ks::IShaderInfo s;
    // The same name is given to the technique's pass below; that string ties the pass to this
    // program.
    s.name = "bench-opaque";
    s.hash = 900;
    s.glsl4 = {"vert", "frag", std::nullopt};
    return s;
}

// The whole set-up, built once and shared by both cases, so they render the same scene and differ
// only in the bloom flag. The constructor's order matters: device, built-in resources, root and
// window, pipeline, then scene and camera.
struct World {
    World() {
        ks::pipeline::GlobalDSManager::setDescriptorSetLayout();
        device.initialize(ks::gfx::DeviceInfo());
        builtins.initBuiltinRes();
        root = std::make_unique<ks::Root>(&device);
        kstest::mainSystemWindow(1280.0F, 720.0F);
        root->_initialize();
        // The returned handle is kept because the destructor needs it to take these effects out
        // again.
        effects = kstest::registerDeferredEffects(programLib);
        pipeline = new ks::pipeline::DeferredPipeline();
        pipeline->initialize({});
        root->setRenderPipeline(pipeline);

        scene = new ks::scene::RenderScene();
        scene->initialize({"bench"});
        scene->activate();
        effect = new ks::EffectAsset();
        effect->setName("bench-opaque");
        effect->shaders = {opaqueProgram()};
        // One technique with a single pass is enough for the models to have something to draw
        // with.
        effect->techniques.resize(1);
        effect->techniques[0].passes.emplace_back().program = "bench-opaque";
        // The effect is entered in the program library and in the asset registry before the
        // material is initialized from it. The destructor takes it out of the registry again.
        programLib.registerEffect(effect);
        ks::EffectAsset::registerAsset(effect);
        material = new ks::Material();
        ks::IMaterialInfo info;
        info.effectAsset = effect;
        material->initialize(info);
        // Both lists are empty, so the models bring no vertex data; the benchmark is about the CPU
        // side of the frame.
        subMesh = new ks::RenderingSubMesh({}, {}, ks::gfx::PrimitiveMode::TRIANGLE_LIST);
        for (int i = 0; i < MODELS; ++i) {
            IntrusivePtr<ks::scene::Model> m = new ks::scene::Model();
            IntrusivePtr<ks::Node> node = new ks::Node("model");
            // x and y run from -2 to 1. Model 6 stands at x = 6 % 4 - 2 = 0, y = 6 / 4 - 2 = -1, z
            // = -10.
            node->setPosition(static_cast<float>(i % 4) - 2.0F, static_cast<float>(i / 4) - 2.0F,
                              -10.0F);
            m->setNode(node);
            m->setTransform(node);
            m->createBoundingShape(ks::Vec3(-0.5F, -0.5F, -0.5F), ks::Vec3(0.5F, 0.5F, 0.5F));
            // Needs the transform and the bounding shape from the lines above: the world bounds
            // are the local box placed by the node.
            m->updateWorldBound();
            // The sixteen models share one sub-mesh and one material.
            m->initSubModel(0, subMesh.get(), material);
            m->setEnabled(true);
            scene->addModel(m);
            nodes.push_back(node);
            models.push_back(m);
        }

        camera = root->createCamera();
        ks::scene::ICameraInfo cameraInfo;
        cameraInfo.node = new ks::Node("eye");
        cameraInfo.projection = ks::scene::Camera::PROJECTION_PERSPECTIVE;
        cameraInfo.window = root->getMainWindow();
        camera->initialize(cameraInfo);
        camera->setFarClip(100.0F);
        // Follows the far clip, so the camera's view volume is computed with it.
        camera->update(true);
        camera->attachToScene(scene);
    }
    ~World() {
        // The root is switched to another pipeline first, while the camera, scene and effects
        // still exist. The pipeline member keeps its own reference to the deferred one until it is
        // cleared further down.
        root->setRenderPipeline(new kstest::TestPipeline());
        camera->destroy();
        camera = nullptr;
        // The models go before the nodes they were attached to.
        models.clear();
        nodes.clear();
        scene->destroy();
        scene = nullptr;
        material = nullptr;
        // Must precede clearing the pointer, which is needed here to name the asset.
        ks::EffectAsset::remove(effect.get());
        effect = nullptr;
        kstest::removeDeferredEffects(effects);
        pipeline = nullptr;
        // The root was built on the device, so it goes while the device is still up; the device is
        // destroyed last.
        root.reset();
        renderCore.destroy();
        device.destroy();
    }
    // Declared before renderCore, which takes its address when it is constructed.
    ks::gfx::EmptyDevice device;
    ks::RenderCore renderCore{&device};
    ks::BuiltinResMgr builtins;
    ks::ProgramLib programLib;
    std::unique_ptr<ks::Root> root;
    kstest::DeferredEffects effects;
    IntrusivePtr<ks::pipeline::DeferredPipeline> pipeline;
    IntrusivePtr<ks::scene::RenderScene> scene;
    IntrusivePtr<ks::EffectAsset> effect;
    IntrusivePtr<ks::Material> material;
    IntrusivePtr<ks::RenderingSubMesh> subMesh;
    std::vector<IntrusivePtr<ks::Node>> nodes;
    std::vector<IntrusivePtr<ks::scene::Model>> models;
    IntrusivePtr<ks::scene::Camera> camera;
};

// A pointer filled in by main, because a static World would be built before the script engine
// runs. It is valid only while the benchmarks are running.
World* gWorld = nullptr;

void BM_DeferredFrame(benchmark::State& state, bool bloom) {
    World& world = *gWorld;
    // Made once outside the loop, so building the list is not timed. The World keeps the camera
    // alive.
    const std::vector<ks::scene::Camera*> cameras = {world.camera.get()};
    for (auto _ : state) {
        // The root turns bloom off when it takes the pipeline; set it per frame for the case.
        world.pipeline->bloomEnabled = bloom;
        // One iteration is one complete frame, so the reported time is the CPU time per frame.
        world.pipeline->render(cameras);
        benchmark::ClobberMemory();
    }
}
BENCHMARK_CAPTURE(BM_DeferredFrame, off, false)->Name("deferred_frame_bloom/baseline");
BENCHMARK_CAPTURE(BM_DeferredFrame, on, true)->Name("deferred_frame_bloom/ours");

} // namespace

// Spells out the steps itself because the script engine and the World have to be set up between
// reading the flags and running the benchmarks.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Pass blocks are script buffers: the script engine must run.
    auto* engine = new se::ScriptEngine();
    // Nothing needs registering for this benchmark; returning true reports success.
    engine->addRegisterCallback([](se::Object* /*global*/) { return true; });
    if (!engine->start()) {
        std::fprintf(stderr, "the script engine did not start\n");
        return 1;
    }
    // Comes after the engine has started, since building the material already needs script
    // buffers.
    gWorld = new World();
    ks::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    ks::bench::printRatios(reporter);
    // The reverse of the set-up: the World's pass blocks are script buffers, so it must be gone
    // before the engine is deleted.
    delete gWorld;
    delete engine;
    benchmark::Shutdown();
}
