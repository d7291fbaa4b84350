// The additive-light queue's gather: 2,000 opaque models with a forward-add pass lit by 64
// sphere lights (ours) against the same models with 8 of those lights (floor), so the cost per
// light of the touch tests, the light slots and the draw lists shows.

#include "bench/ScriptEngineMain.h"
#include "kestrel/assets/BuiltinResMgr.h"
#include "kestrel/assets/EffectAsset.h"
#include "kestrel/assets/Material.h"
#include "kestrel/assets/RenderingSubMesh.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/null/EmptyDevice.h"
#include "kestrel/renderer/core/ProgramLib.h"
#include "kestrel/renderer/pipeline/classic/AdditiveLightQueue.h"
#include "kestrel/renderer/pipeline/classic/RenderPipeline.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/renderer/root/Root.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/SphereLight.h"
#include "tests/support/render/SystemWindows.h"
#include "tests/support/render/TestPipeline.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace {

using ks::IntrusivePtr;

// Times gatherLightPasses over models and lights put straight into the pipeline's scene data, so
// the measured loop has no separate culling step. main starts the script engine and builds one
// World, reached through gWorld, that both cases share. Each call of the benchmark function fills
// the shared scene data, gathers repeatedly and has to empty that data again before it returns.
// The cases differ only in how many of the same lights they add, and the reporter prints their two
// times side by side.
constexpr int MODEL_COUNT = 2000;

// A root with a classic pipeline and a material of a "default" and a "forward-add" pass.
struct World {
    World() {
        ks::pipeline::GlobalDSManager::setDescriptorSetLayout();
        device.initialize(ks::gfx::DeviceInfo());
        builtins.initBuiltinRes();
        root = std::make_unique<ks::Root>(&device);
        kstest::mainSystemWindow(1280.0F, 720.0F);
        root->_initialize();
        root->setRenderPipeline(new kstest::TestPipeline());
        ks::IShaderInfo program;
        program.name = "lit";
        program.hash = 903;
        program.glsl4 = {"vert", "frag", std::nullopt};
        effect = new ks::EffectAsset();
        effect->setName("bench-lit");
        effect->shaders = {program};
        effect->techniques.resize(1);
        // Both passes name the same program and differ in phase alone.
        for (const char* phase : {"default", "forward-add"}) {
            auto& pass = effect->techniques[0].passes.emplace_back();
            pass.program = "lit";
            pass.phase = phase;
        }
        programLib.registerEffect(effect);
        material = new ks::Material();
        ks::IMaterialInfo info;
        info.effectAsset = effect;
        material->initialize(info);
        subMesh = new ks::RenderingSubMesh({}, {}, ks::gfx::PrimitiveMode::TRIANGLE_LIST);
    }
    // The references held here go first, while the root and the device still exist. The root was
    // given the device's address, so it goes before the device is destroyed. builtins and
    // programLib are members and are destroyed after this body.
    ~World() {
        subMesh = nullptr;
        material = nullptr;
        effect = nullptr;
        root.reset();
        device.destroy();
    }
    ks::gfx::EmptyDevice device;
    ks::BuiltinResMgr builtins;
    ks::ProgramLib programLib;
    std::unique_ptr<ks::Root> root;
    IntrusivePtr<ks::EffectAsset> effect;
    IntrusivePtr<ks::Material> material;
    IntrusivePtr<ks::RenderingSubMesh> subMesh;
};

// Points at a World only while the benchmarks run and is null before and after, so code that runs
// at registration must not use it.
World* gWorld = nullptr;

void BM_GatherLightPasses(benchmark::State& state, int lightCount) {
    ks::pipeline::RenderPipeline* pipeline = gWorld->root->getClassicPipeline();
    ks::pipeline::PipelineSceneData* sceneData = pipeline->getPipelineSceneData();
    // Fixed seeds give both cases, and each repeated call, the same positions. The lights draw
    // from their own generator, so a change to MODEL_COUNT leaves their positions alone.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> place(-100.0F, 100.0F);

    std::vector<IntrusivePtr<ks::Node>> nodes;
    std::vector<IntrusivePtr<ks::scene::Model>> models;
    for (int i = 0; i < MODEL_COUNT; ++i) {
        IntrusivePtr<ks::scene::Model> model = new ks::scene::Model();
        model->initSubModel(0, gWorld->subMesh.get(), gWorld->material.get());
        IntrusivePtr<ks::Node> node = new ks::Node("m");
        node->setPosition(place(random), place(random), place(random));
        model->setNode(node);
        model->setTransform(node);
        model->createBoundingShape(ks::Vec3(-1, -1, -1), ks::Vec3(1, 1, 1));
        // Runs after the node has its position, since the bound is the local box moved there: a
        // model at x = 50 spans 49 to 51.
        model->updateWorldBound();
        model->setEnabled(true);
        sceneData->addRenderObject({0.0F, model});
        nodes.push_back(node);
        models.push_back(model);
    }
    // Of the 64 lights, the first 8 make the floor: the same reach for every light.
    std::vector<IntrusivePtr<ks::scene::SphereLight>> lights;
    std::mt19937 lightRandom(9);
    for (int i = 0; i < 64; ++i) {
        IntrusivePtr<ks::scene::SphereLight> light = new ks::scene::SphereLight();
        IntrusivePtr<ks::Node> node = new ks::Node("light");
        node->setPosition(place(lightRandom), place(lightRandom), place(lightRandom));
        light->setNode(node);
        light->setRange(40.0F);
        light->update();
        lights.push_back(light);
        nodes.push_back(node);
    }
    // All 64 lights are made in both cases and only the first lightCount join the scene, so
    // lightCount must not exceed 64.
    for (int i = 0; i < lightCount; ++i) sceneData->addValidPunctualLight(lights[i]);

    IntrusivePtr<ks::scene::Camera> camera = gWorld->root->createCamera();
    ks::scene::ICameraInfo info;
    info.window = gWorld->root->getMainWindow();
    camera->initialize(info);
    IntrusivePtr<ks::gfx::CommandBuffer> commandBuffer =
        gWorld->device.createCommandBuffer({gWorld->device.getQueue()});

    ks::pipeline::AdditiveLightQueue queue(pipeline);
    size_t draws = 0;
    for (auto _ : state) {
        queue.gatherLightPasses(camera, commandBuffer);
        // Reset in each iteration so that the counter describes one gather and not a running sum:
        // passes with 3, 0 and 2 lights give 5. The summing is inside the timed loop and counts in
        // both figures.
        draws = 0;
        for (const auto& pass : queue.getLightPasses()) draws += pass.lights.size();
        benchmark::DoNotOptimize(draws);
    }
    state.counters["draws"] = static_cast<double>(draws);
    queue.clear();
    // The scene data outlives this call, and the library may call the function several times while
    // it settles the iteration count. Without the clearing, a second call would gather over 4,000
    // models.
    sceneData->clearRenderObjects();
    sceneData->clearValidPunctualLights();
    camera->destroy();
}
// The reporter finds the twin by swapping "/ours" for "/floor", so the rest of the two names must
// stay identical.
BENCHMARK_CAPTURE(BM_GatherLightPasses, floor, 8)->Name("gather_light_passes_2000/floor");
BENCHMARK_CAPTURE(BM_GatherLightPasses, ours, 64)->Name("gather_light_passes_2000/ours");

} // namespace

int main(int argc, char** argv) {
    // Pass blocks are script buffers: the engine must run.
    return ks::bench::runWithScriptEngineAndWorld(argc, argv, gWorld);
}
