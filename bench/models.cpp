// Models and LOD: a frame's updateTransform + updateUBOs over 5,000 models when all of them move
// and when one in ten moves, each against the same models standing still, with and without
// instanced world matrices (bytes uploaded per frame in the counters); and the LOD state update
// for 500 groups seen by 4 cameras with every group node moving, against an unchanged frame.

#include "bench/ScriptEngineMain.h"
#include "kestrel/assets/BuiltinResMgr.h"
#include "kestrel/assets/Material.h"
#include "kestrel/assets/RenderingSubMesh.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/gfx/null/EmptyDevice.h"
#include "kestrel/renderer/core/ProgramLib.h"
#include "kestrel/renderer/pipeline/classic/RenderPipeline.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/root/Root.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/LODGroup.h"
#include "kestrel/scene/LodStateCache.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/RenderScene.h"
#include "tests/support/render/SystemWindows.h"
#include "tests/support/render/TestPipeline.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using ks::IntrusivePtr;

// Shared by all CountingBuffer objects. BM_ModelFrame sets it to zero after its settling frame, so
// the total it divides later comes from the timed loop alone.
uint64_t gUploadedBytes = 0;

// Counts the bytes handed to the device, as an upload would move them.
class CountingBuffer final : public ks::gfx::Buffer {
public:
    // Only the size is added up; the data is neither read nor copied, so the timings leave out the
    // cost of moving the bytes.
    void update(const void* /*buffer*/, uint32_t size) override { gUploadedBytes += size; }

protected:
    void doInit(const ks::gfx::BufferInfo& /*info*/) override {}
    void doInit(const ks::gfx::BufferViewInfo& /*info*/) override {}
    void doResize(uint32_t /*size*/, uint32_t /*count*/) override {}
    void doDestroy() override {}
};

// An EmptyDevice with counting buffers and the instancing feature switched on. The using
// declaration keeps the base's other createBuffer overloads visible, which the override below
// would otherwise hide.
class CountingDevice final : public ks::gfx::EmptyDevice {
public:
    using EmptyDevice::createBuffer;
    ks::gfx::Buffer* createBuffer() override { return new CountingBuffer(); }

protected:
    bool doInit(const ks::gfx::DeviceInfo& info) override {
        if (!EmptyDevice::doInit(info)) return false;
        // Set after the base init has succeeded, so nothing the base writes to the feature table
        // during its own init can undo it.
        _features[static_cast<size_t>(ks::gfx::Feature::INSTANCED_ARRAYS)] = true;
        return true;
    }
};

ks::gfx::Attribute attribute(const char* name, ks::gfx::Format format, bool instanced) {
    ks::gfx::Attribute a;
    a.name = name;
    a.format = format;
    a.isInstanced = instanced;
    return a;
}

// Describes a shader with a position attribute and, when instanced, three RGBA32F rows for the
// world matrix: 3 rows of 16 bytes, 48 bytes per instance. The two variants carry different names
// and hashes, so they stay distinct programs.
ks::IShaderInfo program(const std::string& name, bool instanced) {
    ks::IShaderInfo s;
    s.name = name;
    s.hash = instanced ? 901 : 902;
    s.glsl4 = {"vert", "frag", std::nullopt};
    std::vector<ks::gfx::Attribute> attributes{
        attribute("a_position", ks::gfx::Format::RGB32F, false)};
    if (instanced) {
        for (const char* row : {"a_matWorld0", "a_matWorld1", "a_matWorld2"}) {
            attributes.push_back(attribute(row, ks::gfx::Format::RGBA32F, true));
        }
    }
    for (const ks::gfx::Attribute& a : attributes) {
        ks::IAttributeInfo info;
        info.name = a.name;
        info.format = a.format;
        info.isInstanced = a.isInstanced;
        s.attributes.push_back(info);
    }
    return s;
}

// A root on the counting device with a classic pipeline, and one material per program.
struct World {
    // The device is initialised before the root takes its address, and the root has its window and
    // pipeline before the materials are made.
    World() {
        ks::pipeline::GlobalDSManager::setDescriptorSetLayout();
        device.initialize(ks::gfx::DeviceInfo());
        builtins.initBuiltinRes();
        root = std::make_unique<ks::Root>(&device);
        kstest::mainSystemWindow(1280.0F, 720.0F);
        root->_initialize();
        root->setRenderPipeline(new kstest::TestPipeline());
        // Plain comes first and instanced second, so materials[0] and materials[1] match the index
        // BM_ModelFrame picks from its flag.
        for (const bool instanced : {false, true}) {
            IntrusivePtr<ks::EffectAsset> effect(new ks::EffectAsset());
            const std::string name = instanced ? "instanced" : "plain";
            effect->setName("bench-" + name);
            effect->shaders = {program(name, instanced)};
            effect->techniques.resize(1);
            effect->techniques[0].passes.resize(1);
            // The pass finds its shader by name, so this must equal the name given to program()
            // above.
            effect->techniques[0].passes[0].program = name;
            programLib.registerEffect(effect);
            IntrusivePtr<ks::Material> material(new ks::Material());
            ks::IMaterialInfo info;
            info.effectAsset = effect;
            material->initialize(info);
            effects.push_back(effect);
            materials.push_back(material);
        }
        // No vertex buffers and no attributes: the models share an empty mesh, since only
        // transforms and constants are measured.
        subMesh = new ks::RenderingSubMesh({}, {}, ks::gfx::PrimitiveMode::TRIANGLE_LIST);
    }
    // Members are released only after this body has run, when the device is already destroyed. The
    // mesh, materials, effects and root are therefore dropped by hand first, and device.destroy()
    // comes last.
    ~World() {
        subMesh = nullptr;
        materials.clear();
        effects.clear();
        root.reset();
        device.destroy();
    }
    // Declared first, so it is constructed before the members that use it and destructed after
    // them.
    CountingDevice device;
    ks::BuiltinResMgr builtins;
    ks::ProgramLib programLib;
    std::unique_ptr<ks::Root> root;
    std::vector<IntrusivePtr<ks::EffectAsset>> effects;
    std::vector<IntrusivePtr<ks::Material>> materials;
    IntrusivePtr<ks::RenderingSubMesh> subMesh;
};

// Both benchmarks dereference this without a check, so it must point to a live World before either
// body runs. Registration at static initialisation does not touch it.
World* gWorld = nullptr;

constexpr int MODEL_COUNT = 5000;

// Every `stride`-th model moves each frame (0: none moves).
void BM_ModelFrame(benchmark::State& state, bool instanced, int stride) {
    std::vector<IntrusivePtr<ks::Node>> nodes;
    std::vector<IntrusivePtr<ks::scene::Model>> models;
    for (int i = 0; i < MODEL_COUNT; ++i) {
        IntrusivePtr<ks::scene::Model> model(new ks::scene::Model());
        model->initSubModel(0, gWorld->subMesh.get(), gWorld->materials[instanced ? 1 : 0].get());
        IntrusivePtr<ks::Node> node(new ks::Node("m"));
        // Each model gets a node of its own with no parent, so moving one node affects one model
        // only.
        model->setTransform(node.get());
        model->createBoundingShape(ks::Vec3(-1, -1, -1), ks::Vec3(1, 1, 1));
        nodes.push_back(node);
        models.push_back(model);
    }
    uint32_t stamp = 0;
    // One frame to settle the first uploads.
    for (const auto& model : models) {
        model->updateTransform(stamp);
        model->updateUBOs(stamp);
    }
    // Drops the bytes of the settling frame, which would otherwise show up in the baseline, where
    // no model moves.
    gUploadedBytes = 0;
    float x = 0.0F;
    for (auto _ : state) {
        ++stamp;
        // Must come before the moves: it clears the flags of the last frame, and after them it
        // would wipe out the changes the models are about to look for.
        ks::Node::resetChangedFlags();
        // Grows every frame, so a moved node always receives a position different from its last
        // one.
        x += 1.0F;
        // A stride of 0 has to skip the loop, because adding 0 to i would never end it. Stride 1
        // moves all 5,000 nodes; stride 10 moves nodes 0, 10, up to 4990, which is 500.
        if (stride > 0) {
            for (size_t i = 0; i < nodes.size(); i += static_cast<size_t>(stride)) {
                nodes[i]->setPosition(x, 0.0F, 0.0F);
            }
        }
        // Every model is visited whether it moved or not, so the baseline shows the price of
        // finding nothing to do.
        for (const auto& model : models) {
            model->updateTransform(stamp);
            model->updateUBOs(stamp);
        }
    }
    // Average bytes per timed frame; the divisor falls back to 1 so that a run with no iterations
    // does not divide by zero.
    state.counters["bytes_uploaded_per_frame"] =
        benchmark::Counter(static_cast<double>(gUploadedBytes) /
                           static_cast<double>(state.iterations() > 0 ? state.iterations() : 1));
}
BENCHMARK_CAPTURE(BM_ModelFrame, static, false, 0)->Name("model_frame_all_moving/baseline");
BENCHMARK_CAPTURE(BM_ModelFrame, all, false, 1)->Name("model_frame_all_moving/ours");
// The standing-still case is registered again under this name, so that each "ours" entry has a
// baseline with the same prefix.
BENCHMARK_CAPTURE(BM_ModelFrame, static, false, 0)->Name("model_frame_10pct_moving/baseline");
BENCHMARK_CAPTURE(BM_ModelFrame, tenth, false, 10)->Name("model_frame_10pct_moving/ours");
BENCHMARK_CAPTURE(BM_ModelFrame, static_instanced, true, 0)
    ->Name("model_frame_all_moving_instanced/baseline");
BENCHMARK_CAPTURE(BM_ModelFrame, all_instanced, true, 1)
    ->Name("model_frame_all_moving_instanced/ours");

// 500 groups of two levels in a render scene with 4 cameras; ours moves every group node each
// frame, the baseline moves none.
void BM_LodState(benchmark::State& state, bool moving) {
    ks::scene::RenderScene* scene = gWorld->root->createScene({"lod"});
    std::vector<IntrusivePtr<ks::Node>> cameraNodes;
    std::vector<IntrusivePtr<ks::scene::Camera>> cameras;
    for (int c = 0; c < 4; ++c) {
        IntrusivePtr<ks::Node> eye(new ks::Node("eye"));
        // The four cameras stand at x = 0, 10, 20 and 30, all at z = 50, and do not move again, so
        // changes in the timed loop come from the groups alone.
        eye->setPosition(static_cast<float>(c) * 10.0F, 0.0F, 50.0F);
        IntrusivePtr<ks::scene::Camera> camera(new ks::scene::Camera(&gWorld->device));
        ks::scene::ICameraInfo info;
        info.node = eye.get();
        info.projection = ks::scene::Camera::PROJECTION_PERSPECTIVE;
        info.window = gWorld->root->getMainWindow();
        camera->initialize(info);
        camera->update(true);
        scene->addCamera(camera.get());
        cameraNodes.push_back(eye);
        cameras.push_back(camera);
    }
    std::vector<IntrusivePtr<ks::scene::LODGroup>> groups;
    std::vector<IntrusivePtr<ks::scene::Model>> models;
    for (int g = 0; g < 500; ++g) {
        IntrusivePtr<ks::scene::LODGroup> group(new ks::scene::LODGroup());
        IntrusivePtr<ks::Node> node(new ks::Node("group"));
        // A grid of 25 columns and 20 rows, 4 units apart: group 26 lands at (4, 4) and group 499
        // at (96, 76).
        node->setPosition(static_cast<float>(g % 25) * 4.0F, static_cast<float>(g / 25) * 4.0F,
                          0.0F);
        group->setNode(node.get());
        // The larger ratio goes first. Inserting at the current level count appends, so 0.25
        // becomes level 0 and 0.05 level 1.
        for (const float ratio : {0.25F, 0.05F}) {
            IntrusivePtr<ks::scene::LODData> lod(new ks::scene::LODData());
            lod->setScreenUsagePercentage(ratio);
            IntrusivePtr<ks::scene::Model> model(new ks::scene::Model());
            // Both levels' models hang on the group's own node, so one setPosition moves the group
            // and its models together.
            model->setNode(node.get());
            lod->addModel(model.get());
            models.push_back(model);
            group->insertLOD(static_cast<uint8_t>(group->getLodCount()), lod.get());
        }
        scene->addLODGroup(group.get());
        groups.push_back(group);
    }
    ks::scene::LodStateCache* cache = scene->getLodStateCache();
    // Works out the first state outside the timing; without it the first baseline frame would
    // carry the initial work.
    cache->updateLodState();
    float z = 0.0F;
    for (auto _ : state) {
        // Run in both variants, so its cost is on both sides, and before the moves, so that their
        // flags survive until the update.
        ks::Node::resetChangedFlags();
        if (moving) {
            // A sawtooth from 0 to 40.5 in steps of 0.5: at 40.0 it still steps to 40.5, and the
            // next frame returns to 0. The position thus changes every frame, while the groups
            // stay short of the cameras at z = 50.
            z = z > 40.0F ? 0.0F : z + 0.5F;
            for (const auto& group : groups) {
                const ks::Vec3& p = group->getNode()->getPosition();
                group->getNode()->setPosition(p.x, p.y, z);
            }
        }
        cache->updateLodState();
    }
    // Done while the local vectors still hold the cameras, groups and models the scene was given.
    gWorld->root->destroyScene(scene);
}
BENCHMARK_CAPTURE(BM_LodState, unchanged, false)->Name("lod_state_500x4/baseline");
BENCHMARK_CAPTURE(BM_LodState, moving, true)->Name("lod_state_500x4/ours");

} // namespace

int main(int argc, char** argv) {
    // Instanced rows are script buffers: the engine must run.
    return ks::bench::runWithScriptEngineAndWorld(argc, argv, gWorld);
}
