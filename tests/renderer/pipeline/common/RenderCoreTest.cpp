// The render core's owner across the lives of the pipelines: the forward and the deferred
// pipeline draw with one pipeline-state cache and one set of frame-graph pools, which stay when
// either pipeline is destroyed, in either order, and serve the pipeline made after both are gone.
// They go only with the owner, before the device.

#include "kestrel/renderer/pipeline/common/RenderCore.h"

#include "kestrel/gfx/base/GFXPipelineState.h"
#include "kestrel/renderer/framegraph/DeviceObjectPool.h"
#include "kestrel/renderer/pipeline/classic/deferred/GbufferStage.h"
#include "kestrel/renderer/pipeline/classic/deferred/LightingStage.h"
#include "kestrel/renderer/pipeline/classic/deferred/PostProcessStage.h"
#include "kestrel/renderer/pipeline/classic/forward/ForwardPipeline.h"
#include "kestrel/renderer/pipeline/common/PipelineStateManager.h"
#include "kestrel/renderer/render-graph/NativePipeline.h"
#include "tests/renderer/pipeline/classic/deferred/DeferredFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kstest {
namespace {

using ks::gfx::ObjectType;
using ks::pipeline::PipelineStateManager;
using ks::pipeline::RenderPipeline;
using Outline = std::vector<std::string>;

enum class Kind { FORWARD, DEFERRED };

const char* nameOf(Kind kind) { return kind == Kind::FORWARD ? "forward" : "deferred"; }

class PipelineLivesTest : public DeferredTest {
protected:
    void SetUp() override {
        DeferredTest::SetUp();
        if (HasFatalFailure()) return;
        camera->setEnabled(true);
        camera->setClearFlag(7);
        model({materialOf({{}})}); // one opaque model both pipelines draw
    }
    void TearDown() override {
        if (root) root->setRenderPipeline(new TestPipeline());
        for (auto& made : pipelines) made->destroy();
        pipelines.clear();
        DeferredTest::TearDown();
    }

    // Destroys a pipeline the test made; the root may still hold it, as a script would.
    void destroy(RenderPipeline* pipeline) {
        EXPECT_TRUE(pipeline->destroy());
        std::erase_if(pipelines, [pipeline](const auto& made) { return made.get() == pipeline; });
    }

    // A new initialised pipeline of the kind, active on the root.
    RenderPipeline* make(Kind kind) {
        IntrusivePtr<RenderPipeline> made;
        if (kind == Kind::FORWARD) {
            made = new ks::pipeline::ForwardPipeline();
            made->initialize({});
        } else {
            made = new ks::pipeline::DeferredPipeline();
            made->initialize(
                flowOf({stage<ks::pipeline::GbufferStage>(), stage<ks::pipeline::LightingStage>(),
                        stage<ks::pipeline::PostProcessStage>()}));
        }
        pipelines.push_back(made);
        use(made.get());
        return made.get();
    }
    void use(RenderPipeline* pipeline) {
        capture([&] { EXPECT_TRUE(root->setRenderPipeline(pipeline)); });
        scene->activate(); // the scene takes the active pipeline's octree
    }

    // One frame of the pipeline: its render passes, subpass steps, binds and draws, in order.
    // A bound pipeline state is named by the order in which the test first saw it, so equal
    // outlines bind the very same states.
    Outline frame(RenderPipeline* pipeline) {
        auto& recording = deviceCommands();
        recording.commands.clear();
        recording.bindings.clear();
        capture([&] { pipeline->render({camera.get()}); });
        Outline outline;
        size_t binding = 0;
        for (const std::string& command : recording.commands) {
            if (command.rfind("beginRenderPass", 0) == 0) {
                outline.push_back(command.substr(0, command.find(" depth=")));
            } else if (command == "nextSubpass" || command == "endRenderPass" ||
                       command == "bindInputAssembler") {
                outline.push_back(command);
                if (command == "bindInputAssembler") ++binding;
            } else if (command == "bindPipelineState") {
                outline.push_back("bindPipelineState #" +
                                  std::to_string(stateNumber(recording.bindings[binding++])));
            } else if (command.rfind("bindDescriptorSet set=", 0) == 0) {
                outline.push_back(command.substr(0, command.find(' ', 18)));
            } else if (command.rfind("draw ", 0) == 0) {
                outline.emplace_back("draw");
            }
        }
        return outline;
    }
    size_t stateNumber(const void* bound) {
        const auto* state = static_cast<const ks::gfx::PipelineState*>(bound);
        const auto found = std::find(states.begin(), states.end(), state);
        if (found != states.end()) return static_cast<size_t>(found - states.begin());
        states.push_back(state);
        return states.size() - 1;
    }
    uint32_t statesMade() const { return device->createdCount(ObjectType::PIPELINE_STATE); }

    std::vector<IntrusivePtr<RenderPipeline>> pipelines;
    std::vector<const ks::gfx::PipelineState*> states;
};

// The frames each pipeline records on this scene.
const Outline FORWARD_FRAME{// the opaque queue's one draw
                            "beginRenderPass area=0,0,64x32", "bindDescriptorSet set=0",
                            "bindPipelineState #0", "bindDescriptorSet set=1",
                            "bindDescriptorSet set=2", "bindInputAssembler", "draw",
                            // the global set again before the planar shadows (none here)
                            "bindDescriptorSet set=0", "endRenderPass"};
const Outline DEFERRED_FRAME{
    // G-buffer
    "beginRenderPass area=0,0,64x32", "bindDescriptorSet set=0", "bindPipelineState #1",
    "bindDescriptorSet set=1", "bindDescriptorSet set=2", "bindInputAssembler", "draw",
    // lighting as its next subpass
    "nextSubpass", "bindDescriptorSet set=2", "bindDescriptorSet set=0", "bindPipelineState #2",
    "bindInputAssembler", "bindDescriptorSet set=0", "bindDescriptorSet set=1", "draw",
    "endRenderPass",
    // post-process into the window
    "beginRenderPass area=0,0,64x32", "bindDescriptorSet set=0", "bindPipelineState #3",
    "bindDescriptorSet set=1", "bindInputAssembler", "draw", "endRenderPass"};

TEST_F(PipelineLivesTest, BothPipelinesGoInEitherOrderAndTheNextOneFindsTheirStates) {
    struct Case {
        Kind first;
        Kind second;
    };
    for (const Case& c :
         {Case{Kind::FORWARD, Kind::DEFERRED}, Case{Kind::DEFERRED, Kind::FORWARD}}) {
        SCOPED_TRACE(std::string(nameOf(c.first)) + " destroyed first");
        states.clear();
        PipelineStateManager::destroyAll(); // each order starts from an empty cache
        RenderPipeline* forward = make(Kind::FORWARD);
        EXPECT_EQ(frame(forward), FORWARD_FRAME);
        RenderPipeline* deferred = make(Kind::DEFERRED);
        EXPECT_EQ(frame(deferred), DEFERRED_FRAME);
        const size_t cached = PipelineStateManager::size();
        EXPECT_EQ(cached, 4U);
        const uint32_t made = statesMade();
        RenderPipeline* first = c.first == Kind::FORWARD ? forward : deferred;
        RenderPipeline* second = c.first == Kind::FORWARD ? deferred : forward;
        const Outline& secondFrame = c.second == Kind::FORWARD ? FORWARD_FRAME : DEFERRED_FRAME;

        // The first pipeline goes: the other one still draws with the same states.
        destroy(first);
        EXPECT_EQ(PipelineStateManager::size(), cached);
        use(second);
        EXPECT_EQ(frame(second), secondFrame);

        // The second goes too; a new pipeline of the first kind finds every state it needs.
        destroy(second);
        EXPECT_EQ(PipelineStateManager::size(), cached);
        RenderPipeline* again = make(c.first);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(frame(again), c.first == Kind::FORWARD ? FORWARD_FRAME : DEFERRED_FRAME);
        EXPECT_EQ(statesMade(), made);
        EXPECT_EQ(PipelineStateManager::size(), cached);

        // Nor does the render graph's pipeline empty the cache it shares.
        {
            ks::render::NativePipeline native(ksstd::pmr::get_default_resource());
            EXPECT_TRUE(native.destroy());
        }
        EXPECT_EQ(PipelineStateManager::size(), cached);
        destroy(again);
    }
}

// The owner lets go of every cached state and pooled object when it is destroyed, before its
// device: the states are destroyed, not only dropped, and the pools and present names empty.
TEST_F(PipelineLivesTest, TheOwnerLetsGoOfEveryDeviceObjectItKeeps) {
    RenderPipeline* forward = make(Kind::FORWARD);
    EXPECT_EQ(frame(forward), FORWARD_FRAME);
    ASSERT_EQ(states.size(), 1U);
    const IntrusivePtr<ks::gfx::PipelineState> held(const_cast<ks::gfx::PipelineState*>(states[0]));
    ks::framegraph::DeviceObjectPools& pools = renderCore->getFrameGraphPools();
    EXPECT_GT(pools.size(), 0U);

    renderCore->destroy();
    EXPECT_EQ(PipelineStateManager::size(), 0U);
    EXPECT_EQ(held->getShader(), nullptr); // destroyed, not only dropped
    EXPECT_EQ(held->getRefCount(), 1);     // ours is the last reference
    EXPECT_EQ(pools.size(), 0U);
    EXPECT_TRUE(pools.presentNames.empty());
    EXPECT_EQ(renderCore->getDevice(), device);
}

} // namespace
} // namespace kstest
