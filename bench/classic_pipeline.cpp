// The classic pipeline's per-draw and per-camera hot paths: the pipeline-state cache against a
// bare hash map of the same keys, and the cascaded shadow layers with and without new splits.

#include "bench/RatioReporter.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/math/Quaternion.h"
#include "kestrel/foundation/math/Vec2.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/gfx/base/GFXPipelineState.h"
#include "kestrel/gfx/base/GFXRenderPass.h"
#include "kestrel/gfx/base/GFXShader.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/renderer/pipeline/common/PipelineStateManager.h"
#include "kestrel/renderer/pipeline/common/RenderCore.h"
#include "kestrel/renderer/pipeline/common/shadow/CSMLayers.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/DirectionalLight.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/Shadows.h"
#include "tests/support/gfx/RecordingDevice.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace {

namespace gfx = ks::gfx;
using ks::IntrusivePtr;
using ks::pipeline::PipelineStateManager;

// Lookups in one benchmark iteration. The walk over the 256 draws repeats 3906 times (999,936
// lookups) and then covers the first 64 once more.
constexpr size_t LOOKUPS = 1'000'000;
// 64 passes x 2 render passes x 2 subpasses make 256 draws.
constexpr uint32_t PASSES = 64;

// A frame's worth of draws: 64 passes x 2 render passes x 2 subpasses, each combination cached.
struct Draws {
    // Declared ahead of renderCore, which is built from its address.
    gfx::test::RecordingDevice device;
    ks::RenderCore renderCore{&device};
    IntrusivePtr<gfx::Shader> shader;
    IntrusivePtr<gfx::InputAssembler> inputAssembler;
    std::vector<IntrusivePtr<gfx::RenderPass>> renderPasses;
    std::vector<IntrusivePtr<ks::scene::Pass>> passes;
    // One cached combination. The pointers are borrowed: the passes and renderPasses vectors hold
    // the references, so a Draw is usable only while those are filled.
    struct Draw {
        ks::scene::Pass* pass;
        gfx::RenderPass* renderPass;
        uint32_t subpass;
        // Worked out at construction, so the baseline pays for no key computation while it is
        // timed.
        uint32_t key;
    };
    std::vector<Draw> draws;

    Draws() {
        device.initialize(gfx::DeviceInfo());
        gfx::ShaderInfo shaderInfo;
        shaderInfo.name = "bench";
        shader = device.createShader(shaderInfo);
        gfx::InputAssemblerInfo iaInfo;
        iaInfo.attributes = {{"a_position", gfx::Format::RGB32F}, {"a_uv", gfx::Format::RG32F}};
        inputAssembler = device.createInputAssembler(iaInfo);
        // Two colour formats give two render passes. Their hashes go into the key beside the pass
        // hash, the attributes hash, the shader id and the subpass.
        for (gfx::Format format : {gfx::Format::RGBA8, gfx::Format::RGBA16F}) {
            gfx::RenderPassInfo info;
            gfx::ColorAttachment color;
            color.format = format;
            info.colorAttachments.push_back(color);
            renderPasses.emplace_back(device.createRenderPass(info));
        }
        IntrusivePtr<ks::scene::Pass> base = new ks::scene::Pass(nullptr);
        for (uint32_t i = 0; i < PASSES; ++i) {
            IntrusivePtr<ks::scene::Pass> pass = new ks::scene::Pass(nullptr);
            // The last argument differs for each pass: unsigned multiplication wraps modulo 2^32,
            // and an odd factor maps different i to different values. For i = 1 it is 0x3C6EF372.
            pass->initPassFromTarget(base.get(), gfx::DepthStencilState(), 0x9E3779B9U * (i + 1));
            passes.push_back(pass);
        }
        // The subpass varies fastest, so a draw sits at pass * 4 + renderPass * 2 + subpass. Draw
        // 7 is pass 1, render pass 1, subpass 1.
        for (const auto& pass : passes) {
            for (const auto& renderPass : renderPasses) {
                for (uint32_t subpass = 0; subpass < 2; ++subpass) {
                    draws.push_back(
                        {pass.get(), renderPass.get(), subpass,
                         PipelineStateManager::computeKey(pass->getHash(), renderPass->getHash(),
                                                          inputAssembler->getAttributesHash(),
                                                          shader->getTypedID(), subpass)});
                }
            }
        }
    }
    // Members are destroyed only after this body ends, so what came from the device is let go by
    // hand here, while the device is still up. device.destroy() has to stay last.
    ~Draws() {
        renderCore.destroy();
        passes.clear();
        renderPasses.clear();
        inputAssembler = nullptr;
        shader = nullptr;
        device.destroy();
    }
};

template <bool OURS>
void BM_PipelineStateHits(benchmark::State& state) {
    // Built before the timed loop, so creating the objects and the keys costs the measurement
    // nothing.
    Draws frame;
    // The floor: the same states in a bare map, looked up by keys computed beforehand.
    std::unordered_map<uint32_t, gfx::PipelineState*> bare;
    // Keeps at least as many buckets as entries, so an average bucket holds one entry or fewer.
    bare.max_load_factor(1.0F);
    for (const Draws::Draw& draw : frame.draws) {
        // This call also warms the cache itself, for both variants. Without the loop the first
        // timed round of the cache variant would create states instead of finding them.
        bare[draw.key] = PipelineStateManager::getOrCreatePipelineState(
            draw.pass, frame.shader.get(), frame.inputAssembler.get(), draw.renderPass,
            draw.subpass);
    }
    const size_t count = frame.draws.size();
    for (auto _ : state) {
        // Each iteration starts again at draw 0, so the iterations do the same work in the same
        // order.
        size_t index = 0;
        for (size_t i = 0; i < LOOKUPS; ++i) {
            const Draws::Draw& draw = frame.draws[index];
            gfx::PipelineState* found = nullptr;
            if constexpr (OURS) {
                // The cache is handed the objects and not the stored key, so whatever it needs to
                // identify the state is part of the measured time.
                found = PipelineStateManager::getOrCreatePipelineState(
                    draw.pass, frame.shader.get(), frame.inputAssembler.get(), draw.renderPass,
                    draw.subpass);
            } else {
                // The result of find() is used without comparing it to end(): each draw's key was
                // inserted above, and nothing is erased.
                found = bare.find(draw.key)->second;
            }
            benchmark::DoNotOptimize(found);
            // Wrapping by comparison avoids an integer division in a loop this short, which would
            // blur the difference between the two lookups.
            if (++index == count) index = 0;
        }
    }
    // Counting lookups rather than iterations makes the reported rate a per-lookup one.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * LOOKUPS));
}
// The pair shares the name before the slash; the part after it tells the two sides of the ratio
// apart.
BENCHMARK_TEMPLATE(BM_PipelineStateHits, false)->Name("pso_cache_1m_hits/baseline");
BENCHMARK_TEMPLATE(BM_PipelineStateHits, true)->Name("pso_cache_1m_hits/ours");

// A sun with four cascades over a camera posed away from the origin.
struct ShadowScene {
    gfx::test::RecordingDevice device;
    IntrusivePtr<ks::pipeline::PipelineSceneData> sceneData;
    IntrusivePtr<ks::scene::RenderScene> scene;
    IntrusivePtr<ks::Node> lightNode;
    IntrusivePtr<ks::scene::DirectionalLight> light;
    IntrusivePtr<ks::Node> cameraNode;
    IntrusivePtr<ks::scene::Camera> camera;

    ShadowScene() {
        device.initialize(gfx::DeviceInfo());
        sceneData = new ks::pipeline::PipelineSceneData();
        sceneData->getShadows()->setEnabled(true);
        sceneData->getShadows()->setShadowMapSize(ks::Vec2(2048.0F, 2048.0F));
        scene = new ks::scene::RenderScene();
        lightNode = new ks::Node("sun");
        ks::Quaternion rotation;
        // Turned about two axes, so the light does not look straight along a world axis.
        ks::Quaternion::fromEuler(-50.0F, 30.0F, 0.0F, rotation);
        lightNode->setRotation(rotation.x, rotation.y, rotation.z, rotation.w);
        light = new ks::scene::DirectionalLight();
        light->setNode(lightNode);
        light->setShadowEnabled(true);
        light->setShadowDistance(100.0F);
        // BM_CSMUpdate reads layer 3, the last of these four; fewer levels here would need a
        // change there.
        light->setCSMLevel(4);
        scene->setMainLight(light);
        cameraNode = new ks::Node("eye");
        cameraNode->setPosition(3.3F, 1.7F, 12.9F);
        camera = new ks::scene::Camera(&device);
        ks::scene::ICameraInfo info;
        info.name = "eye";
        info.node = cameraNode;
        info.projection = ks::scene::Camera::PROJECTION_PERSPECTIVE;
        camera->initialize(info);
        camera->attachToScene(scene);
    }
    // The light leaves the scene and the camera is destroyed while the scene still exists. The
    // device goes last, after the references to the camera, light, scene and pipeline data are
    // dropped.
    ~ShadowScene() {
        scene->unsetMainLight(light);
        camera->destroy();
        camera = nullptr;
        light = nullptr;
        scene = nullptr;
        sceneData = nullptr;
        device.destroy();
    }
};

// Two cases of ours: the floor keeps its splits (the usual frame), the other recomputes them.
template <bool RECOMPUTE>
void BM_CSMUpdate(benchmark::State& state) {
    ShadowScene shadows;
    ks::pipeline::CSMLayers layers;
    // An untimed first update, so the floor case does not count the initial computation of the
    // splits.
    layers.update(shadows.sceneData.get(), shadows.camera.get());
    for (auto _ : state) {
        // Raised inside the loop, because an update may use the request up; set once before it,
        // the flag would not be sure to reach later iterations.
        if constexpr (RECOMPUTE) shadows.light->setCSMNeedUpdate(true);
        layers.update(shadows.sceneData.get(), shadows.camera.get());
        benchmark::DoNotOptimize(layers.getLayer(3)->getMatShadowViewProj());
    }
}
BENCHMARK_TEMPLATE(BM_CSMUpdate, false)->Name("csm_update_recomputed_splits/floor");
BENCHMARK_TEMPLATE(BM_CSMUpdate, true)->Name("csm_update_recomputed_splits/ours");

} // namespace

int main(int argc, char** argv) { return ks::bench::runWithRatios(argc, argv); }
