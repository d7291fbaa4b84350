// Ten identical frames of the native pipeline, each built through the builders as scripts build
// it and then rendered on the Empty device, under a counting operator new. The first frame warms
// the builder pool, the graph's arena and the per-thread buffers; after it the setup (beginSetup
// and every builder call) must not reach the heap, and the render must allocate no more on one
// frame than on the one before (its dispatcher still takes a fixed number of blocks per pass
// from the heap: render-pass descriptions, ordered attachment sets and the walks' stacks). The
// hook counts the test thread's allocations only, so this program's other tests and threads are
// not disturbed.

#include "kestrel/renderer/pipeline/custom/LayoutGraphTypes.h"
#include "kestrel/renderer/pipeline/custom/NativeBuilders.h"
#include "kestrel/renderer/pipeline/custom/NativePipeline.h"
#include "kestrel/renderer/pipeline/custom/NativeProgramLibrary.h"

#include "kestrel/assets/Material.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/foundation/math/Vec4.h"
#include "kestrel/renderer/gfx-null/EmptyDevice.h"
#include "kestrel/renderer/pipeline/GlobalDescriptorSetManager.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/RenderScene.h"

#include "tests/support/LogLines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

thread_local bool countingOn = false;
thread_local uint64_t countedAllocations = 0;

void* countedNew(size_t size) {
    if (countingOn) ++countedAllocations;

    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

} // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) { return countedNew(size); }
void* operator new[](size_t size) { return countedNew(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace ks::render {
namespace {

constexpr uint32_t kPasses = 6;
constexpr uint32_t kPersistent = 2;

std::vector<std::string> names(const char* prefix, uint32_t count) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i != count; ++i) out.push_back(prefix + std::to_string(i));
    return out;
}

class FrameAllocations : public ::testing::Test {
protected:
    void SetUp() override {
        pipeline::GlobalDSManager::setDescriptorSetLayout();
        ASSERT_TRUE(device.initialize(gfx::DeviceInfo()));
        auto& lg = library.layoutGraph;
        const auto stage =
            lg.addStage(ksstd::pmr::string("forward"), 0, {}, LayoutStage{}, kNullVertex);
        lg.addPhase(ksstd::pmr::string("default"), 0, {}, LayoutPhase{}, stage);
        uint32_t id = 0;
        for (const std::string& name : uniforms) lg.valueIndex.emplace(name.c_str(), id++);
        pipe = std::make_unique<NativePipeline>(ksstd::pmr::get_default_resource());
        pipe->programLibrary = &library;
        ASSERT_TRUE(pipe->activate(nullptr));
        scene = new scene::RenderScene();
        node = new Node("eye");
        camera = new scene::Camera(&device);
        scene::ICameraInfo info;
        info.name = "eye";
        info.node = node;
        info.projection = scene::Camera::PROJECTION_PERSPECTIVE;
        camera->initialize(info);
        camera->attachToScene(scene);
        material = new Material();
        pipe->beginSetup();
        for (uint32_t i = 0; i != kPasses; ++i) {
            pipe->addRenderTarget(colors[i], gfx::Format::RGBA8, 64, 64, kPersistent);
            pipe->addDepthStencil(depths[i], gfx::Format::DEPTH_STENCIL, 64, 64, kPersistent);
        }
    }
    void TearDown() override {
        pipe->beginSetup();
        camera->destroy();
        pipe.reset();
        device.destroy();
    }

    // What a script's frame does: the setup through the builders.
    void setup() {
        NativePipeline& p = *pipe;
        p.beginSetup();
        for (uint32_t i = 0; i != kPasses; ++i) {
            std::unique_ptr<RenderPassBuilder> pass(p.addRenderPass(64, 64, "forward"));
            pass->addRenderTarget(colors[i], gfx::LoadOp::CLEAR, gfx::StoreOp::STORE, {});
            pass->addDepthStencil(depths[i], gfx::LoadOp::CLEAR, gfx::StoreOp::STORE, 1.0F, 0, 6);
            pass->setVec4(uniforms[0], Vec4(static_cast<float>(i), 0.0F, 0.0F, 1.0F));
            pass->setMat4(uniforms[1], Mat4());
            std::unique_ptr<RenderQueueBuilder> queue(pass->addQueue(0, "default", ""));
            queue->setFloat(uniforms[2], 0.5F);
            std::unique_ptr<SceneBuilder> sceneBuilder(
                queue->addScene(camera, 0x1, nullptr, nullptr));
            queue->addFullscreenQuad(nullptr, 0, 0);
        }
    }

    gfx::EmptyDevice device;
    NativeProgramLibrary library;
    std::unique_ptr<NativePipeline> pipe;
    IntrusivePtr<scene::RenderScene> scene;
    IntrusivePtr<Node> node;
    IntrusivePtr<scene::Camera> camera;
    IntrusivePtr<Material> material;
    std::vector<std::string> colors = names("color", kPasses);
    std::vector<std::string> depths = names("depth", kPasses);
    std::vector<std::string> uniforms = names("u", 3);
};

uint64_t counted(const std::function<void()>& action) {
    countedAllocations = 0;
    countingOn = true;
    action();
    countingOn = false;
    return countedAllocations;
}

TEST_F(FrameAllocations, SteadySetupThroughTheBuildersReachesNoHeap) {
    std::vector<uint64_t> setups;
    std::vector<uint64_t> renders;
    const auto lines = kstest::captureLogLines([&] {
        for (int i = 0; i != 10; ++i) {
            setups.push_back(counted([this] { setup(); }));
            renders.push_back(counted([this] { pipe->render({}); }));
        }
    });
    EXPECT_EQ(kstest::withoutInfoLines(lines), std::vector<std::string>{});
    EXPECT_EQ(pipe->renderGraph.numVertices(), kPasses * 4);
    ASSERT_EQ(setups.size(), 10U);
    EXPECT_GT(setups[0], 0U); // the hook sees the warm-up frame's allocations
    for (size_t i = 1; i != setups.size(); ++i) {
        EXPECT_EQ(setups[i], 0U) << "setup of frame " << i;
        if (i >= 2) {
            EXPECT_LE(renders[i], renders[i - 1]) << "render of frame " << i;
        }
    }
    RecordProperty("render_allocations_per_steady_frame", static_cast<int>(renders.back()));
}

} // namespace
} // namespace ks::render
