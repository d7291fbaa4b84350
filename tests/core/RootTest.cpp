/*
 * Checks the bridge that puts a classic pipeline behind the runtime interface, and how the root
 * takes on such a pipeline. A recording pipeline sits behind the bridge; tests act on one side and
 * look at the other, expecting either the very same object or a fixed neutral answer. Reference
 * counts show who keeps a profiler or a pipeline alive. Debug builds also check that using the
 * root from a worker thread ends the process.
 */
#include "kestrel/core/Root.h"

#include "kestrel/renderer/pipeline/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/pipeline/PipelineSceneData.h"
#include "kestrel/renderer/pipeline/RenderPipeline.h"
#include "kestrel/renderer/pipeline/custom/RenderInterfaceTypes.h"
#include "kestrel/scene/Model.h"
#include "tests/support/LogLines.h"
#include "tests/support/WrongThread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using ks::IntrusivePtr;

// Records what the bridge forwards.
class CountingPipeline final : public ks::pipeline::RenderPipeline {
public:
    bool activate(ks::gfx::Swapchain* /*swapchain*/) override {
        calls.push_back("activate");
        return activateResult;
    }
    void render(const std::vector<ks::scene::Camera*>& cameras) override {
        calls.push_back("render " + std::to_string(cameras.size()));
    }
    void onGlobalPipelineStateChanged() override { calls.push_back("stateChanged"); }
    std::vector<std::string> calls;
    bool activateResult{true};
};

class RenderPipelineBridgeTest : public ::testing::Test {
protected:
    // Declared before the bridge, whose initializer uses it. Members are destroyed in reverse
    // order, so the bridge goes first.
    IntrusivePtr<CountingPipeline> classic{new CountingPipeline()};
    std::unique_ptr<ks::render::PipelineRuntime> bridge{ks::createRenderPipelineBridge(classic)};
};

TEST_F(RenderPipelineBridgeTest, MacroReadsGiveNeutralValuesAndInsertNothing) {
    EXPECT_EQ(bridge->getMacroString("absent"), "");
    // The getter returns a reference, so the neutral string has to outlive the call. Equal
    // addresses show that one string serves both missing names.
    EXPECT_EQ(&bridge->getMacroString("absent"), &bridge->getMacroString("other")); // shared
    EXPECT_EQ(bridge->getMacroInt("absent"), 0);
    EXPECT_FALSE(bridge->getMacroBool("absent"));
    EXPECT_TRUE(bridge->getMacros().empty());

    bridge->setMacroString("M", "a");
    bridge->setMacroInt("M", 3); // another kind replaces the value
    // The name keeps a single entry: "a" is gone and 3 has taken its place.
    EXPECT_EQ(bridge->getMacros().size(), 1U);
    EXPECT_EQ(bridge->getMacroInt("M"), 3);
    bridge->setValue("B", true);
    bridge->setValue("I", 7);
    EXPECT_TRUE(bridge->getMacroBool("B"));
    // The same address on both sides: the bridge keeps no macro table of its own that could drift
    // from the pipeline's.
    EXPECT_EQ(&bridge->getMacros(), &classic->getMacros());

    // A read of another kind: the neutral value and a line, never a variant error.
    testing::internal::CaptureStdout();
    EXPECT_EQ(bridge->getMacroString("M"), "");
    EXPECT_FALSE(bridge->getMacroBool("I"));
    EXPECT_EQ(bridge->getMacroInt("B"), 0);
    EXPECT_THAT(kstest::logLines(testing::internal::GetCapturedStdout()),
                testing::ElementsAre("[WARN]: pipeline macro 'M' is not a string",
                                     "[WARN]: pipeline macro 'I' is not a bool",
                                     "[WARN]: pipeline macro 'B' is not an integer"));
}

TEST_F(RenderPipelineBridgeTest, ForwardsToTheClassicPipeline) {
    EXPECT_TRUE(bridge->activate(nullptr));
    // Null cameras will do because the recording pipeline only counts them.
    bridge->render({nullptr, nullptr});
    bridge->onGlobalPipelineStateChanged();
    EXPECT_THAT(classic->calls, testing::ElementsAre("activate", "render 2", "stateChanged"));
    EXPECT_EQ(bridge->getGlobalDSManager(), classic->getGlobalDSManager());
    EXPECT_EQ(bridge->getPipelineSceneData(), classic->getPipelineSceneData());
    EXPECT_EQ(&bridge->getCommandBuffers(), &classic->getCommandBuffers());
    EXPECT_EQ(bridge->getDescriptorSetLayout(), nullptr); // not activated on a device yet
    bridge->setShadingScale(0.5F);
    EXPECT_EQ(classic->getPipelineSceneData()->getShadingScale(), 0.5F);
    EXPECT_EQ(bridge->getShadingScale(), 0.5F);
    EXPECT_EQ(bridge->getGeometryRenderer(), nullptr);
    EXPECT_FALSE(bridge->isOcclusionQueryEnabled());
    classic->setOcclusionQueryEnabled(true);
    EXPECT_FALSE(bridge->isOcclusionQueryEnabled()); // never consulted
    bridge->resetRenderQueue(false);
    EXPECT_FALSE(classic->isRenderQueueReset());
    EXPECT_FALSE(bridge->isRenderQueueReset());
    classic->getConstantMacros() = "#define X 1\n";
    EXPECT_EQ(bridge->getConstantMacros(), "#define X 1\n");
}

TEST_F(RenderPipelineBridgeTest, TheSameProfilerStaysAlive) {
    IntrusivePtr<ks::scene::Model> model(new ks::scene::Model());
    bridge->setProfiler(model);
    // One reference is the local pointer's, the other the pipeline's.
    EXPECT_EQ(model->getRefCount(), 2);
    ks::scene::Model* raw = model.get();
    model = nullptr; // only the pipeline holds it now
    // Sets the profiler that is already held, when that is its last reference. Releasing the old
    // one before taking the new one would bring the count from 1 to 0 and destroy the model in
    // between.
    bridge->setProfiler(raw);
    ASSERT_EQ(bridge->getProfiler(), raw);
    EXPECT_EQ(raw->getRefCount(), 1);
    bridge->setProfiler(nullptr);
    EXPECT_EQ(bridge->getProfiler(), nullptr);
}

TEST(Root, ActivatesItsClassicPipelineBehindTheBridge) {
    EXPECT_EQ(ks::Root::getInstance(), nullptr);
    {
        // The inner scope bounds the root's life, so the instance pointer can be checked before,
        // during and after it.
        ks::Root root(nullptr);
        EXPECT_EQ(ks::Root::getInstance(), &root);
        IntrusivePtr<CountingPipeline> failing(new CountingPipeline());
        failing->activateResult = false;
        EXPECT_FALSE(root.setRenderPipeline(failing));
        EXPECT_EQ(root.getPipeline(), nullptr);
        // Only the local pointer is left: a pipeline that fails to activate must not be kept by
        // the root.
        EXPECT_EQ(failing->getRefCount(), 1);

        IntrusivePtr<CountingPipeline> working(new CountingPipeline());
        EXPECT_TRUE(root.setRenderPipeline(working));
        ASSERT_NE(root.getPipeline(), nullptr);
        EXPECT_EQ(working->getPipelineRuntime(), root.getPipeline());
        // The local pointer and one reference held on the root's side.
        EXPECT_EQ(working->getRefCount(), 2);
    }
    EXPECT_EQ(ks::Root::getInstance(), nullptr);
}

#ifndef NDEBUG
TEST(RootDeathTest, MakingOrSettingTheRootOnAWorkerFails) {
    // This style runs the test binary anew for each death check instead of only forking, which
    // suits statements that start a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(kstest::callOnWorker([] { ks::Root root(nullptr); }),
                 kstest::onWorkerFailure("Root::Root"));
    // Built on the test's own thread, so in the second check only the call made on the worker can
    // fail.
    ks::Root root(nullptr);
    EXPECT_DEATH(kstest::callOnWorker([&root] { root.setRenderPipeline(nullptr); }),
                 kstest::onWorkerFailure("Root::setRenderPipeline"));
}
#endif

} // namespace
