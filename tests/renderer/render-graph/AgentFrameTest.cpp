// A whole frame of the native pipeline behind the device agent with the render thread on: the
// backend's command buffer runs the frame's commands at the frame's flush, while descriptor-set
// binds and updates reach the backend at once.

#include "kestrel/renderer/render-graph/NativePipeline.h"
#include "kestrel/renderer/render-graph/NativeProgramLibrary.h"
#include "kestrel/renderer/render-graph/graph/RenderGraphTypes.h"
#include "kestrel/renderer/render-graph/interface/RenderGraphInterfaces.h"
#include "kestrel/renderer/render-graph/layout/LayoutGraphUtils.h"

#include "kestrel/assets/EffectAsset.h"
#include "kestrel/assets/Material.h"
#include "kestrel/assets/RenderingSubMesh.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/gfx/base/GFXSwapchain.h"
#include "kestrel/gfx/proxy/TextureAgent.h"
#include "kestrel/renderer/pipeline/common/PipelineStateManager.h"
#include "kestrel/scene/SubModel.h"
#include "tests/support/gfx/RecordingDevice.h"
#include "tests/support/render/AgentRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kstest {
namespace {

using ks::gfx::test::CallLog;
using ks::gfx::test::RecordingCommandBuffer;
using Commands = std::vector<std::string>;

constexpr uint32_t kWrite = 2;
constexpr uint32_t kPassBlock = 19;    // the per-pass set's uniform block
constexpr uint32_t kSampled = 20;      // the per-pass set's sampled texture
constexpr uint32_t kStorage = 21;      // the compute pass's storage image
constexpr uint32_t kPhaseSampled = 22; // the per-phase set's sampled texture
constexpr uint32_t kScreenSize = 100;  // the constant "ks_screenSize"
constexpr uint32_t kOpaqueIndices = 6;
constexpr uint32_t kBlendedIndices = 9;

ksstd::pmr::string str(const char* s) { return ksstd::pmr::string(s); }

// The native program library of a small layout, shared with the process's rendering module:
// stage "default" (a per-pass set of a block and "mainTexture") with phase "default" (a
// per-phase set of "phaseTexture"), and stage "compute" with phase "default". Materials made
// here find their programs through the module; the scene holds one opaque and one blended model
// seen by one camera.
class NativeAgentFrameTest : public AgentRootTest {
protected:
    void SetUp() override {
        AgentRootTest::SetUp();
        if (HasFatalFailure()) return;
        ks::pipeline::PipelineStateManager::destroyAll();
        library = std::make_shared<ks::render::NativeProgramLibrary>();
        auto& lg = library->layoutGraph;
        const auto raster = lg.addStage(str("default"), 0, passSets(), ks::render::LayoutStage{},
                                        ks::render::kNullVertex);
        lg.addPhase(str("default"), 0, phaseSets(), ks::render::LayoutPhase{}, raster);
        const auto compute =
            lg.addStage(str("compute"), 0, {}, ks::render::LayoutStage{}, ks::render::kNullVertex);
        lg.addPhase(str("default"), 0, {}, ks::render::LayoutPhase{}, compute);
        lg.descriptorIds.emplace(str("mainTexture"), kSampled);
        lg.descriptorIds.emplace(str("img"), kStorage);
        lg.descriptorIds.emplace(str("phaseTexture"), kPhaseSampled);
        lg.valueIndex.emplace(str("ks_screenSize"), kScreenSize);
        library->init(agent);

        effect = new ks::EffectAsset();
        effect->setName("agent-frame-fx");
        effect->shaders = {program("draw", false), program("fill", true)};
        effect->techniques.resize(1);
        auto& passes = effect->techniques[0].passes;
        passes.resize(3);
        passes[0].program = "draw"; // opaque, at /default/default
        passes[1].program = "draw"; // blended
        ks::BlendTargetInfo target;
        target.blend = true;
        ks::BlendStateInfo blend;
        blend.targets = std::vector<ks::BlendTargetInfo>{target};
        passes[1].blendState = blend;
        passes[2].program = "fill"; // at /compute/default
        passes[2].pass = "compute";
        library->addEffect(effect.get());
        ks::EffectAsset::registerAsset(effect);
        ks::render::Factory::setRenderingModule(new ks::render::NativeRenderingModule(library));

        pipe = std::make_unique<ks::render::NativePipeline>(ksstd::pmr::get_default_resource());
        ASSERT_EQ(pipe->programLibrary(), library.get());
        ASSERT_TRUE(pipe->activate(window()->getSwapchain()));
        camera = makeCamera(window());
        camera->setVisibility(0xFFFFFFFFU);
        scene->activate();
        // Blended first and nearer: the recorded order must come from the queues, not the scene.
        placeModel(mesh(kBlendedIndices), material(1), ks::Vec3(0.0F, 0.0F, -10.0F));
        placeModel(mesh(kOpaqueIndices), material(0), ks::Vec3(0.0F, 0.0F, -20.0F));
        for (const auto& model : models) {
            for (const auto& subModel : model->getSubModels()) {
                const auto& drawn = subModel->getSubMesh()->getDrawInfo();
                ASSERT_TRUE(drawn && subModel->getInputAssembler());
                subModel->getInputAssembler()->setDrawInfo(*drawn);
            }
        }
        computeMaterial = material(2);
        drainRenderThread();
    }
    void TearDown() override {
        if (agent) drainRenderThread();
        pipe.reset();
        supplied.clear();
        ks::pipeline::PipelineStateManager::destroyAll();
        AgentRootTest::TearDown();
        // The scene's models keep their passes, which read their programs' descriptions as they
        // go, until the base has released the scene.
        ks::render::Factory::setRenderingModule(nullptr);
        library.reset();
    }
    void releaseAssets() override {
        materials.clear();
        meshes.clear();
        if (effect) ks::EffectAsset::remove(effect.get());
        effect = nullptr;
    }

    static void addRange(ks::render::SetLayoutRecord& layout, ks::render::DescriptorTypeOrder order,
                         uint32_t first, ks::render::DescriptorEntry entry) {
        ks::render::DescriptorRange range(order, 0x1F, 1);
        range.firstBinding = first;
        range.descriptorList.push_back(entry);
        layout.ranges.push_back(std::move(range));
    }
    // Per pass: a block holding the pass's size (binding 0) and a 2-D sampled texture (1).
    static ks::render::DescriptorSetTable passSets() {
        ks::render::DescriptorSetTable sets;
        auto& layout = sets.try_emplace(ks::render::UpdateRate::PER_PASS).first->second.layout;
        addRange(layout, ks::render::DescriptorTypeOrder::UNIFORM_BUFFER, 0, {kPassBlock, 0, 1});
        addRange(layout, ks::render::DescriptorTypeOrder::SAMPLER_TEXTURE, 1, {kSampled, 28, 1});
        ks::gfx::UniformBlock block;
        block.count = 1;
        block.members = {{"ks_screenSize", ks::gfx::Type::FLOAT4, 1}};
        layout.uniformBlockMap.emplace(kPassBlock, block);
        return sets;
    }
    // Per phase: a 2-D sampled texture (0) that queues set.
    static ks::render::DescriptorSetTable phaseSets() {
        ks::render::DescriptorSetTable sets;
        auto& layout = sets.try_emplace(ks::render::UpdateRate::PER_PHASE).first->second.layout;
        addRange(layout, ks::render::DescriptorTypeOrder::SAMPLER_TEXTURE, 0,
                 {kPhaseSampled, 28, 1});
        return sets;
    }

    // One pass, one phase, a batch block and (for a compute program) only a compute stage.
    static ks::IShaderInfo program(const char* name, bool compute) {
        ks::IShaderInfo s;
        s.name = name;
        s.hash = compute ? 0xFFFFFFFFU : 41;
        if (compute) {
            s.glsl4.compute = "void main() {}";
        } else {
            s.glsl4 = {"void main() {}", "void main() {}", std::nullopt};
        }
        const auto stages =
            compute ? ks::gfx::ShaderStageFlagBit::COMPUTE : ks::gfx::ShaderStageFlagBit::FRAGMENT;
        s.blocks = {{4, "Mat", {{"tint", ks::gfx::Type::FLOAT4, 1}}, stages, {}}};
        s.descriptors.resize(2);
        s.descriptors[1].blocks = s.blocks;
        return s;
    }

    // A material of the effect's technique with only its pass at `index`.
    ks::Material* material(size_t index) {
        ks::IntrusivePtr<ks::EffectAsset> single = new ks::EffectAsset();
        single->setName("agent-frame-fx" + std::to_string(index));
        single->shaders = effect->shaders;
        single->techniques.resize(1);
        single->techniques[0].passes = {effect->techniques[0].passes[index]};
        ks::IntrusivePtr<ks::Material> made = new ks::Material();
        ks::IMaterialInfo info;
        info.effectAsset = single;
        made->initialize(info);
        materials.push_back(made);
        return made.get();
    }

    // A mesh without buffers that draws `indices` indices: a draw tells its model.
    ks::RenderingSubMesh* mesh(uint32_t indices) {
        ks::IntrusivePtr<ks::RenderingSubMesh> made =
            new ks::RenderingSubMesh({}, {}, ks::gfx::PrimitiveMode::TRIANGLE_LIST);
        ks::gfx::DrawInfo draw;
        draw.indexCount = indices;
        made->setDrawInfo(draw);
        meshes.push_back(made);
        return made.get();
    }

    ks::scene::RenderWindow* window() { return root->getMainWindow(); }
    RecordingCommandBuffer& recorded() {
        return static_cast<RecordingCommandBuffer&>(*backend->getCommandBuffer());
    }
    // The backend object behind an agent's texture.
    static const ks::gfx::Texture* actor(ks::gfx::Texture* texture) {
        auto* wrapped = dynamic_cast<ks::gfx::TextureAgent*>(texture);
        return wrapped ? wrapped->getActor() : texture;
    }
    const ks::gfx::Texture* actorOf(const char* resource) {
        const auto v = pipe->resourceGraph().findVertex(resource);
        return v == ks::render::kNullVertex ? nullptr : actor(pipe->resourceGraph().textureOf(v));
    }

    void declareResources() {
        pipe->addStorageTexture("st", ks::gfx::Format::RGBA8, 16, 16, 2);
        pipe->addRenderTarget("rt", ks::gfx::Format::RGBA8, 64, 32, 2);
        pipe->addRenderWindow("window", ks::gfx::Format::BGRA8, 64, 32, window(), "");
    }
    // A compute pass whose dispatch writes the storage texture.
    void addCompute() {
        std::unique_ptr<ks::render::ComputePassBuilder> pass(pipe->addComputePass("compute"));
        ASSERT_NE(pass, nullptr);
        pass->addStorageImage("st", kWrite, "img");
        std::unique_ptr<ks::render::ComputeQueueBuilder> queue(pass->addQueue("default"));
        ASSERT_NE(queue, nullptr);
        queue->addDispatch(8, 4, 1, computeMaterial, 0);
    }
    // A raster pass of the given size sampling `sampled` that draws the scene's opaque and
    // blended models into `target`; its queue's phase set samples `phaseTexture` when given.
    void addRaster(const char* sampled, const char* target, uint32_t width = 64,
                   uint32_t height = 32, ks::gfx::Texture* phaseTexture = nullptr) {
        std::unique_ptr<ks::render::RenderPassBuilder> pass(
            pipe->addRenderPass(width, height, "default"));
        ASSERT_NE(pass, nullptr);
        pass->addRenderTarget(target);
        pass->addTexture(sampled, "mainTexture");
        std::unique_ptr<ks::render::RenderQueueBuilder> queue(pass->addQueue(0, "default"));
        ASSERT_NE(queue, nullptr);
        if (phaseTexture) queue->setTexture("phaseTexture", phaseTexture);
        std::unique_ptr<ks::render::SceneBuilder> drawn(queue->addScene(camera, 0x5));
        ASSERT_NE(drawn, nullptr);
    }
    ks::gfx::Texture* suppliedTexture() {
        ks::gfx::TextureInfo info;
        info.width = 4;
        info.height = 4;
        info.format = ks::gfx::Format::RGBA8;
        info.usage = ks::gfx::TextureUsageBit::SAMPLED;
        return supplied.emplace_back(agent->createTexture(info)).get();
    }
    void addBlit(const char* source) {
        ksstd::pmr::vector<ks::render::CopyPair> copies;
        copies.push_back({str(source), str("window"), 1, 1, 0, 0, 0, 0, 0, 0});
        pipe->addCopyPass(copies);
    }

    // One frame as the render root runs it; the backend calls of the frame, in order.
    std::vector<ks::gfx::test::Call> frame() {
        drainRenderThread();
        CallLog::clear();
        recorded().commands.clear();
        recorded().setBinds.clear();
        recorded().copies.clear();
        recorded().barriers.clear();
        ks::gfx::Swapchain* swapchain = window()->getSwapchain();
        agent->acquire(&swapchain, 1);
        pipe->render({camera});
        agent->present();
        drainRenderThread();
        return CallLog::snapshot();
    }

    // How many objects the backend made so far.
    uint32_t backendObjects() const {
        uint32_t total = 0;
        for (uint32_t k = 0; k != ks::gfx::test::RecordingDevice::OBJECT_KINDS; ++k) {
            total += backend->createdCount(static_cast<ks::gfx::ObjectType>(k));
        }
        return total;
    }

    std::shared_ptr<ks::render::NativeProgramLibrary> library;
    ks::IntrusivePtr<ks::EffectAsset> effect;
    std::vector<ks::IntrusivePtr<ks::Material>> materials;
    std::vector<ks::IntrusivePtr<ks::RenderingSubMesh>> meshes;
    std::vector<ks::IntrusivePtr<ks::gfx::Texture>> supplied;
    std::unique_ptr<ks::render::NativePipeline> pipe;
    ks::scene::Camera* camera{nullptr};
    ks::Material* computeMaterial{nullptr};
};

bool onMainThread(const ks::gfx::test::Call& call) {
    return call.thread == std::this_thread::get_id();
}

// What a draw of `indices` indices records after its state: the material's set, the model's
// set, its geometry.
void appendDraw(Commands& stream, uint32_t indices) {
    for (const char* c : {"bindPipelineState", "bindDescriptorSet set=1", "bindDescriptorSet set=2",
                          "bindInputAssembler"}) {
        stream.emplace_back(c);
    }
    stream.push_back("draw vertices=0 firstVertex=0 indices=" + std::to_string(indices) +
                     " firstIndex=0 vertexOffset=0 instances=0 firstInstance=0");
}

// Compute into a storage texture, a raster pass sampling it with opaque and blended draws into
// an owned target, the target copied into the window's colour, then the device's present. The
// backend runs it all on the render thread; the command buffer's commands run only at the
// frame's flush, after every set the frame filled has reached the backend.
TEST_F(NativeAgentFrameTest, FrameRunsOnTheRenderThreadInOrder) {
    declareResources();
    addCompute();
    addRaster("st", "rt");
    addBlit("rt");
    const auto calls = frame();

    Commands expected{"begin subpass=0",
                      // compute: the storage texture's front barrier, the material's compute
                      // state and set, the dispatch
                      "pipelineBarrier general=0 buffers=0 textures=1", "bindPipelineState",
                      "bindDescriptorSet set=1", "dispatch 8x4x1",
                      // raster: the storage texture becomes sampled; the blocks of the pass's
                      // and the scene's sets are written before the pass begins; the pass's
                      // set, the queue's phase set, the scene's set
                      "pipelineBarrier general=0 buffers=0 textures=1", "updateBuffer 16",
                      "updateBuffer 16",
                      "beginRenderPass area=0,0,64x32 depth=0.000000 stencil=0 secondaries=0",
                      "setViewport 0,0,64x32", "bindDescriptorSet set=0", "bindDescriptorSet set=3",
                      "bindDescriptorSet set=0"};
    appendDraw(expected, kOpaqueIndices); // placed second and farther, drawn first
    appendDraw(expected, kBlendedIndices);
    for (const char* c : {"endRenderPass",
                          // copy: the window becomes a copy target, then presentable
                          "pipelineBarrier general=0 buffers=0 textures=1", "copyTexture 1",
                          "pipelineBarrier general=0 buffers=0 textures=1", "end"}) {
        expected.emplace_back(c);
    }
    EXPECT_EQ(recorded().commands, expected);

    // Everything reached the backend on the render thread. The frame's set work (made and
    // bound at once) all ran before its first command: the commands waited for the flush, then
    // ran as one block, followed by the submit and the present.
    for (const auto& call : calls) EXPECT_FALSE(onMainThread(call)) << call.what;
    const auto isCommand = [](const ks::gfx::test::Call& call) {
        return call.what.rfind("Cmd.", 0) == 0;
    };
    const auto block = std::find_if(calls.begin(), calls.end(), isCommand);
    ASSERT_NE(block, calls.end());
    const auto blockEnd = std::find_if_not(block, calls.end(), isCommand);
    EXPECT_EQ(static_cast<size_t>(blockEnd - block), expected.size());
    EXPECT_EQ(block->what, "Cmd.begin");
    const auto setCalls = [](auto from, auto to) {
        return std::count_if(from, to, [](const ks::gfx::test::Call& call) {
            return call.what.rfind("DescriptorSet.", 0) == 0;
        });
    };
    EXPECT_GT(setCalls(calls.begin(), block), 0);
    EXPECT_EQ(setCalls(block, calls.end()), 0);
    std::vector<std::string> tail;
    for (auto it = blockEnd; it != calls.end(); ++it) tail.push_back(it->what);
    EXPECT_EQ(tail, (Commands{"Queue.submit 1", "Device.present"}));

    // The barriers and the copy name the backend's own textures.
    const auto* storage = actorOf("st");
    const auto* target = actorOf("rt");
    const auto* windowColor = actor(window()->getSwapchain()->getColorTexture());
    ASSERT_NE(storage, nullptr);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(actorOf("window"), windowColor);
    std::vector<const ks::gfx::Texture*> barriered;
    for (const auto& barrier : recorded().barriers) {
        for (const auto& [texture, what] : barrier.textures) barriered.push_back(texture);
    }
    EXPECT_EQ(barriered,
              (std::vector<const ks::gfx::Texture*>{storage, storage, windowColor, windowColor}));
    ASSERT_EQ(recorded().copies.size(), 1U);
    const auto& copy = recorded().copies[0];
    EXPECT_EQ(copy.src, target);
    EXPECT_EQ(copy.dst, windowColor);
    ASSERT_EQ(copy.regions.size(), 1U);
    EXPECT_EQ(copy.regions[0].extent.width, 64U);
    EXPECT_EQ(copy.regions[0].extent.height, 32U);
    // The raster pass reads the storage texture through its own set (binding 1).
    const auto passSet = std::find_if(recorded().setBinds.begin(), recorded().setBinds.end(),
                                      [](const auto& bind) { return bind.index == 0; });
    ASSERT_NE(passSet, recorded().setBinds.end());
    EXPECT_EQ(passSet->contents.textures, (std::vector<const ks::gfx::Texture*>{nullptr, storage}));
}

// The first four floats a recording buffer holds.
std::vector<float> leadingFloats(const ks::gfx::Buffer* buffer) {
    const auto* recordedBuffer = dynamic_cast<const ks::gfx::test::RecordingBuffer*>(buffer);
    if (!recordedBuffer || recordedBuffer->contents.size() < 4 * sizeof(float)) return {};
    std::vector<float> values(4);
    std::memcpy(values.data(), recordedBuffer->contents.data(), 4 * sizeof(float));
    return values;
}

// Two raster passes of one layout, of different sizes, sample different textures through
// their per-pass sets, and their queues different textures through their phase sets. Sets are
// filled and bound at once but read when the frame is flushed, so each pass and queue needs a
// set (and a block buffer) of its own: one filled again by the later pass would show the later
// values in both. Repeated frames take their sets from the pools again.
TEST_F(NativeAgentFrameTest, PassesOfOneLayoutEachReadTheirOwnSets) {
    declareResources();
    pipe->addRenderTarget("rt2", ks::gfx::Format::RGBA8, 64, 32, 2);
    addCompute();
    ks::gfx::Texture* firstPhase = suppliedTexture();
    ks::gfx::Texture* secondPhase = suppliedTexture();
    addRaster("st", "rt", 64, 32, firstPhase);
    addRaster("rt", "rt2", 32, 16, secondPhase);
    addBlit("rt2");
    using Held = std::vector<const ks::gfx::Texture*>;
    std::vector<uint32_t> created;
    for (int round = 0; round != 3; ++round) {
        SCOPED_TRACE(round);
        frame();
        created.push_back(backendObjects());
        const auto* storage = actorOf("st");
        const auto* first = actorOf("rt");
        ASSERT_NE(storage, nullptr);
        ASSERT_NE(first, nullptr);
        // Per pass at index 0: its own set, then its scene's; at index 3 its queue's phase set.
        std::vector<Held> passSets;
        std::vector<Held> phaseSets;
        std::vector<std::vector<float>> passBlocks;
        for (const auto& bind : recorded().setBinds) {
            if (bind.index == 3) phaseSets.push_back(bind.contents.textures);
            if (bind.index != 0) continue;
            passSets.push_back(bind.contents.textures);
            if (passSets.size() % 2 == 1 && !bind.contents.buffers.empty()) {
                passBlocks.push_back(leadingFloats(bind.contents.buffers[0]));
            }
        }
        EXPECT_EQ(passSets,
                  (std::vector<Held>{
                      {nullptr, storage}, {nullptr, storage}, {nullptr, first}, {nullptr, first}}));
        EXPECT_EQ(phaseSets, (std::vector<Held>{{actor(firstPhase)}, {actor(secondPhase)}}));
        // "ks_screenSize" of each pass.
        EXPECT_EQ(passBlocks,
                  (std::vector<std::vector<float>>{{64.0F, 32.0F, 1.0F / 64, 1.0F / 32},
                                                   {32.0F, 16.0F, 1.0F / 32, 1.0F / 16}}));
    }
}

} // namespace
} // namespace kstest
