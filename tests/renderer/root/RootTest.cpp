/*
 * Drives ks::Root against a recording device and fake system windows, and checks what it builds,
 * keeps and lets go. A pipeline template that notes the calls it receives lets tests compare
 * activation, state changes, rendering and destruction in order. The bridge tests wrap such a
 * pipeline directly and open no device. The root tests share a fixture that opens the device
 * first, then tears down the root, the queued objects, the render core and the device in that
 * order. Builds without NDEBUG add death tests that use the root from a worker thread.
 */
#include "kestrel/renderer/root/Root.h"

#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/gfx/base/GFXRenderPass.h"
#include "kestrel/gfx/base/GFXSwapchain.h"
#include "kestrel/platform/interfaces/modules/ISystemWindow.h"
#include "kestrel/render-2d/Batcher2d.h"
#include "kestrel/render-runtime/RenderSettings.h"
#include "kestrel/render-runtime/ShaderBindings.h"
#include "kestrel/renderer/pipeline/classic/RenderPipeline.h"
#include "kestrel/renderer/pipeline/classic/deferred/DeferredPipeline.h"
#include "kestrel/renderer/pipeline/common/DebugView.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/renderer/pipeline/common/RenderCore.h"
#include "kestrel/renderer/render-graph/interface/RenderGraphInterfaces.h"
#include "kestrel/scene-graph/KSObject.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/RenderWindow.h"
#include "kestrel/scene/Shadows.h"
#include "tests/renderer/render-graph/layout/LayoutArchiveWriter.h"
#include "tests/support/LogLines.h"
#include "tests/support/WrongThread.h"
#include "tests/support/gfx/RecordingDevice.h"
#include "tests/support/render/SystemWindows.h"
#include "tests/support/render/TestPipeline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using ks::IntrusivePtr;
using ks::scene::Camera;
using testing::ElementsAre;

// Records what the bridge forwards.
template <typename Base>
class Counting : public Base {
public:
    // Does not call the base, so no real swapchain is needed and a null one is accepted. The
    // result comes from activateResult, which lets a test play a pipeline that refuses to start.
    bool activate(ks::gfx::Swapchain* swapchain) override {
        calls.push_back("activate");
        activatedWith = swapchain;
        return activateResult;
    }
    // Unlike the other overrides, this one goes on to the base, so the base pipeline's own
    // tear-down still runs once the call is noted.
    bool destroy() override {
        calls.push_back("destroy");
        return Base::destroy();
    }
    // The camera count becomes part of the log text, so two cameras read as "render 2". The
    // pointers are copied but not followed, which is why a test may pass null entries.
    void render(const std::vector<ks::scene::Camera*>& cameras) override {
        calls.push_back("render " + std::to_string(cameras.size()));
        rendered = cameras;
        if (onRender) onRender();
    }
    void onGlobalPipelineStateChanged() override { calls.push_back("stateChanged"); }
    std::vector<std::string> calls;
    // Holds the cameras of the latest render only, without owning them; a later render overwrites
    // the list.
    std::vector<ks::scene::Camera*> rendered;
    // Empty unless a test sets it. It runs inside render, so a test can place the pipeline's
    // rendering among the root's events.
    std::function<void()> onRender;
    ks::gfx::Swapchain* activatedWith{nullptr};
    // Must be set to false before the pipeline is handed to the root, because activation happens
    // inside setRenderPipeline.
    bool activateResult{true};
};
using CountingPipeline = Counting<kstest::TestPipeline>;
using DeferredCountingPipeline = Counting<ks::pipeline::DeferredPipeline>;

// A bridge around a recording classic pipeline. Tests act on one side and look at the other to see
// whether the two share state or the bridge answers by itself.
class RenderPipelineBridgeTest : public ::testing::Test {
protected:
    // Declared before the bridge because the bridge's initialiser uses it. Members go in reverse
    // order, so the bridge is also destroyed while this reference still holds the pipeline.
    IntrusivePtr<CountingPipeline> classic{new CountingPipeline()};
    std::unique_ptr<ks::render::PipelineRuntime> bridge{ks::createRenderPipelineBridge(classic)};
};

// The order of the steps matters: the reads of absent names come first, so the emptiness check can
// show that reading does not add entries.
TEST_F(RenderPipelineBridgeTest, MacroReadsGiveNeutralValuesAndInsertNothing) {
    EXPECT_EQ(bridge->getMacroString("absent"), "");
    // Addresses are compared, not text: two missing names must give a reference to one and the
    // same string object.
    EXPECT_EQ(&bridge->getMacroString("absent"), &bridge->getMacroString("other")); // shared
    EXPECT_EQ(bridge->getMacroInt("absent"), 0);
    EXPECT_FALSE(bridge->getMacroBool("absent"));
    EXPECT_TRUE(bridge->getMacros().empty());

    // Both writes use the key "M", so the map ends with one entry holding the integer 3, and the
    // string "a" is gone.
    bridge->setMacroString("M", "a");
    bridge->setMacroInt("M", 3); // another kind replaces the value
    EXPECT_EQ(bridge->getMacros().size(), 1U);
    EXPECT_EQ(bridge->getMacroInt("M"), 3);
    // The argument's type picks the stored kind: true is stored as a bool and 7 as an integer,
    // which the mismatched reads below rely on.
    bridge->setValue("B", true);
    bridge->setValue("I", 7);
    EXPECT_TRUE(bridge->getMacroBool("B"));
    // The same address on both sides means that the bridge has no macro map of its own to fall out
    // of step with the pipeline's.
    EXPECT_EQ(&bridge->getMacros(), &classic->getMacros());

    // A read of another kind: the neutral value and a line, never a variant error.
    testing::internal::CaptureStdout();
    EXPECT_EQ(bridge->getMacroString("M"), "");
    EXPECT_FALSE(bridge->getMacroBool("I"));
    EXPECT_EQ(bridge->getMacroInt("B"), 0);
    // Fetching the output also ends the capture. The expected lines stand in the order of the
    // three reads above.
    EXPECT_THAT(kstest::logLines(testing::internal::GetCapturedStdout()),
                testing::ElementsAre("[WARN]: pipeline macro 'M' is not a string",
                                     "[WARN]: pipeline macro 'I' is not a bool",
                                     "[WARN]: pipeline macro 'B' is not an integer"));
}

TEST_F(RenderPipelineBridgeTest, ForwardsToTheClassicPipeline) {
    // The null swapchain reaches the recording pipeline, which only notes it and reports success.
    EXPECT_TRUE(bridge->activate(nullptr));
    bridge->render({nullptr, nullptr});
    bridge->onGlobalPipelineStateChanged();
    EXPECT_THAT(classic->calls, testing::ElementsAre("activate", "render 2", "stateChanged"));
    EXPECT_EQ(bridge->getGlobalDSManager(), classic->getGlobalDSManager());
    EXPECT_EQ(bridge->getPipelineSceneData(), classic->getPipelineSceneData());
    EXPECT_EQ(&bridge->getCommandBuffers(), &classic->getCommandBuffers());
    EXPECT_EQ(bridge->getDescriptorSetLayout(), nullptr); // not activated on a device yet
    // The scale is written through the bridge but lives in the pipeline's scene data, so both
    // sides read the same value. 0.5 is exact as a float, so plain equality will do.
    bridge->setShadingScale(0.5F);
    EXPECT_EQ(classic->getPipelineSceneData()->getShadingScale(), 0.5F);
    EXPECT_EQ(bridge->getShadingScale(), 0.5F);
    EXPECT_EQ(bridge->getGeometryRenderer(), nullptr);
    EXPECT_FALSE(bridge->isOcclusionQueryEnabled());
    // The pipeline's flag is now on, yet the bridge must go on answering false.
    classic->setOcclusionQueryEnabled(true);
    EXPECT_FALSE(bridge->isOcclusionQueryEnabled()); // never consulted
    // Here, unlike with occlusion queries, the flag does cross the bridge, and both sides report
    // the value set.
    bridge->resetRenderQueue(false);
    EXPECT_FALSE(classic->isRenderQueueReset());
    EXPECT_FALSE(bridge->isRenderQueueReset());
    // The getter returns a reference that can be written to, and text assigned through it shows up
    // on the bridge at once.
    classic->getConstantMacros() = "#define X 1\n";
    EXPECT_EQ(bridge->getConstantMacros(), "#define X 1\n");
}

TEST_F(RenderPipelineBridgeTest, TheSameProfilerStaysAlive) {
    IntrusivePtr<ks::scene::Model> model(new ks::scene::Model());
    bridge->setProfiler(model);
    // One reference is the test's own and the other was taken by the pipeline.
    EXPECT_EQ(model->getRefCount(), 2);
    ks::scene::Model* raw = model.get();
    model = nullptr; // only the pipeline holds it now
    // Sets the object that is already set while the pipeline holds its last reference. A setter
    // that released the old pointer before taking the new one would drop the count from 1 to 0 and
    // delete the model in between.
    bridge->setProfiler(raw);
    ASSERT_EQ(bridge->getProfiler(), raw);
    EXPECT_EQ(raw->getRefCount(), 1);
    bridge->setProfiler(nullptr);
    EXPECT_EQ(bridge->getProfiler(), nullptr);
}

// A device, the built-in layouts, and system windows the test sets up.
class RootTest : public ::testing::Test {
protected:
    // The log is cleared last, so the calls made while the device starts up do not appear in what
    // a test reads.
    void SetUp() override {
        ks::pipeline::GlobalDSManager::setDescriptorSetLayout();
        ASSERT_TRUE(device.initialize(ks::gfx::DeviceInfo()));
        ks::gfx::test::CallLog::clear();
    }
    void TearDown() override {
        // Does nothing when a test has already reset the root or has made its own on the stack.
        // Otherwise the root must go while the device and the render core still exist.
        root.reset();
        // The root's tear-down destroys its classic pipeline, which queues it: finish it.
        ks::KSObject::deferredDestroy();
        renderCore.destroy(); // what it keeps for the device goes first
        device.destroy();
    }

    // A root initialised over system window 1 only.
    ks::Root& initializedRoot() {
        // The system window has to exist before _initialize, which makes the render windows from
        // those it finds. The fixture owns the root, so the returned reference holds until root is
        // reset.
        kstest::mainSystemWindow(100.0F, 50.0F);
        root = std::make_unique<ks::Root>(&device);
        root->_initialize();
        return *root;
    }

    // An enabled camera of that priority on the window.
    IntrusivePtr<Camera> camera(ks::scene::RenderWindow* window, uint32_t priority) {
        // The caller should keep the returned pointer for as long as the camera is meant to live.
        // It comes back enabled, since a disabled camera is left out of the frame.
        IntrusivePtr<Camera> made(new Camera(&device));
        ks::scene::ICameraInfo info;
        info.name = "camera";
        info.window = window;
        info.priority = priority;
        made->initialize(info);
        made->setEnabled(true);
        return made;
    }

    // Gives the names logged since the last CallLog::clear, so a test clears the log just before
    // the step it wants to examine.
    static std::vector<std::string> calls() { return ks::gfx::test::CallLog::names(); }

    // The device comes first because renderCore takes its address. Reverse destruction then
    // removes the root, the render core and the device in turn, the same order TearDown follows.
    ks::gfx::test::RecordingDevice device;
    ks::RenderCore renderCore{&device};
    std::unique_ptr<ks::Root> root;
};

TEST_F(RootTest, InitializeMakesAWindowPerSystemWindowAndWindowOneIsMain) {
    kstest::TestSystemWindowManager& windows = kstest::systemWindows();
    // Window 1 is added second on purpose: the main window must be picked by its id, not by being
    // first in the list.
    windows.add(5, 0x5005, 30.0F, 20.0F);
    windows.add(1, 0x1001, 100.9F, 50.2F); // the view size is truncated
    windows.add(2, 0x2002, 40.0F, 40.0F);
    ks::Root root(&device);
    root._initialize();

    ASSERT_EQ(root.getWindows().size(), 3U);
    ASSERT_NE(root.getMainWindow(), nullptr);
    EXPECT_EQ(root.getCurWindow(), root.getMainWindow());
    ks::gfx::Swapchain* main = root.getMainWindow()->getSwapchain();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->getWindowId(), 1U);
    EXPECT_EQ(main->getWindowHandle(), reinterpret_cast<void*>(0x1001));
    EXPECT_EQ(main->getVSyncMode(), ks::gfx::VsyncMode::ON);
    EXPECT_EQ(main->getWidth(), 100U);
    EXPECT_EQ(main->getHeight(), 50U);
    EXPECT_EQ(root.getMainWindow()->getTitle(), "renderWindow_1");
    EXPECT_EQ(root.getMainWindow()->getWidth(), 100U);
    // The window draws straight into the swapchain's colour texture, so its render pass has to use
    // that texture's format as well.
    EXPECT_EQ(root.getMainWindow()->getColorTextures()[0].get(), main->getColorTexture());
    EXPECT_EQ(root.getMainWindow()->getRenderPass()->getColorAttachments()[0].format,
              main->getColorTexture()->getFormat());
    // Three windows give three swapchains, and the root's list and the device's must agree on the
    // number.
    EXPECT_EQ(root.getSwapchains().size(), 3U);
    EXPECT_EQ(device.getSwapchains().size(), 3U);

    ASSERT_NE(root.getDebugView(), nullptr);
    EXPECT_EQ(root.getDebugView()->getSingleMode(), 0U);
    EXPECT_EQ(root.getDebugView()->getCompositeModeValue(), 0xFFFFU);
    EXPECT_TRUE(root.getDebugView()->isLightingWithAlbedo());
    EXPECT_FALSE(root.getDebugView()->isCsmLayerColoration());

    // a null window, id 0 and an unknown id make nothing
    EXPECT_EQ(root.createRenderWindowFromSystemWindow(static_cast<ks::ISystemWindow*>(nullptr)),
              nullptr);
    EXPECT_EQ(root.createRenderWindowFromSystemWindow(0U), nullptr);
    EXPECT_EQ(root.createRenderWindowFromSystemWindow(9U), nullptr);
    EXPECT_EQ(root.getWindows().size(), 3U);
    // Window 2 already has a render window from _initialize. Asking again still gives a window
    // titled by its system id, and the main window must not change.
    ks::scene::RenderWindow* again = root.createRenderWindowFromSystemWindow(2U);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->getTitle(), "renderWindow_2");
    EXPECT_EQ(root.getMainWindow()->getSwapchain()->getWindowId(), 1U);
}

// The expected joint count is (vectors - 74) / 3, limited to 256. With 974 vectors that is 900 / 3
// = 300, cut to 256; with 374 it is 300 / 3 = 100; with 74 nothing is left. For 50 and 0 an
// unsigned subtraction would wrap round, so the result has to be held at 0.
TEST_F(RootTest, JointPaletteFollowsTheVertexUniformVectors) {
    struct Case {
        uint32_t vectors, joints;
    };
    for (const Case& c :
         {Case{74 + 3 * 300, 256}, Case{74 + 3 * 100, 100}, Case{74, 0}, Case{50, 0}, Case{0, 0}}) {
        // Has to be set before _initialize, which sizes the palette from it. The count is read
        // through a static function, so each pass checks the value left by its own root.
        device.capabilities().maxVertexUniformVectors = c.vectors;
        kstest::systemWindows();
        ks::Root root(&device);
        root._initialize();
        // 12 floats per joint; fewer than 74 vectors must not wrap to a huge palette
        EXPECT_EQ(ks::pipeline::UBOSkinning::count(), c.joints * 12) << c.vectors;
    }
}

TEST_F(RootTest, SetRenderPipelineNeedsTheMainWindow) {
    kstest::systemWindows().add(2, 0x2002, 10.0F, 10.0F); // no window 1
    ks::Root root(&device);
    root._initialize();
    IntrusivePtr<CountingPipeline> classic(new CountingPipeline());
    // The refusal must come before the pipeline is touched: the checks below find no recorded
    // call, no batcher and no extra reference.
    EXPECT_THAT(kstest::captureLogLines([&] { EXPECT_FALSE(root.setRenderPipeline(classic)); }),
                ElementsAre("[ERROR]: Root: setRenderPipeline needs the main window (system "
                            "window 1)"));
    EXPECT_EQ(root.getPipeline(), nullptr);
    EXPECT_EQ(root.getBatcher2D(), nullptr);
    EXPECT_TRUE(classic->calls.empty());
    EXPECT_EQ(classic->getRefCount(), 1);
}

TEST_F(RootTest, ClassicPipelineFlagsAndActivation) {
    ks::Root& r = initializedRoot();
    IntrusivePtr<CountingPipeline> failing(new CountingPipeline());
    // A refused activation must leave nothing behind: no pipeline, no classic pipeline, no
    // batcher, and only the test's own reference.
    failing->activateResult = false;
    EXPECT_FALSE(r.setRenderPipeline(failing));
    EXPECT_EQ(r.getPipeline(), nullptr);
    EXPECT_EQ(r.getClassicPipeline(), nullptr);
    EXPECT_EQ(r.getBatcher2D(), nullptr);
    EXPECT_EQ(failing->getRefCount(), 1);

    IntrusivePtr<CountingPipeline> forward(new CountingPipeline());
    // Both flags start on so that the root's clearing of them can be seen.
    forward->clusterEnabled = true;
    forward->bloomEnabled = true;
    EXPECT_TRUE(r.setRenderPipeline(forward));
    ASSERT_NE(r.getPipeline(), nullptr);
    EXPECT_EQ(forward->getPipelineRuntime(), r.getPipeline());
    EXPECT_EQ(forward->getRefCount(), 2);
    // Activation comes first, then one state change, which setRenderPipeline sends without being
    // asked.
    EXPECT_THAT(forward->calls, ElementsAre("activate", "stateChanged"));
    EXPECT_EQ(forward->activatedWith, r.getMainWindow()->getSwapchain());
    EXPECT_FALSE(r.isUsingDeferredPipeline());
    EXPECT_FALSE(forward->clusterEnabled);
    EXPECT_FALSE(forward->bloomEnabled);
    EXPECT_EQ(r.getCustomPipeline(), nullptr);
    // Kept to show that the next change of pipeline reuses this batcher instead of making another.
    ks::Batcher2d* batcher = r.getBatcher2D();
    ASSERT_NE(batcher, nullptr);

    // deferred on a device without feature 4: still no clusters
    IntrusivePtr<DeferredCountingPipeline> deferred(new DeferredCountingPipeline());
    deferred->clusterEnabled = true;
    EXPECT_TRUE(r.setRenderPipeline(deferred));
    EXPECT_TRUE(r.isUsingDeferredPipeline());
    EXPECT_FALSE(deferred->clusterEnabled);
    EXPECT_EQ(r.getBatcher2D(), batcher); // the batcher is kept
    EXPECT_EQ(forward->getRefCount(), 1); // the previous classic pipeline is dropped

    // with feature 4 the clusters stay, and the deferred flag is sticky
    device.setFeature(ks::gfx::Feature::COMPUTE_SHADER, true);
    // The test's own reference kept this pipeline alive after the root dropped it. Its cluster
    // flag was cleared the first time, so it is set again to show that it now survives, while
    // bloom stays off.
    forward->clusterEnabled = true;
    EXPECT_TRUE(r.setRenderPipeline(forward));
    EXPECT_TRUE(r.isUsingDeferredPipeline());
    EXPECT_TRUE(forward->clusterEnabled);
    EXPECT_FALSE(forward->bloomEnabled);
}

TEST_F(RootTest, RenderGraphPipelineComesFromTheFactory) {
    ks::Root& r = initializedRoot();
    IntrusivePtr<CountingPipeline> classic(new CountingPipeline());
    // A working pipeline is put in place first, so the failed switch below has something to take
    // away. Passing null is the request for the factory's pipeline.
    ASSERT_TRUE(r.setRenderPipeline(classic));
    // no render-graph module: the factory makes no pipeline
    EXPECT_FALSE(r.setRenderPipeline(nullptr));
    EXPECT_EQ(r.getPipeline(), nullptr);
    EXPECT_EQ(r.getClassicPipeline(), classic.get());  // kept for a later switch back
    EXPECT_EQ(classic->getPipelineRuntime(), nullptr); // its bridge is gone
}

TEST_F(RootTest, TheFactorysPipelineIsNeverDeleted) {
    ks::render::test::ArchiveWriter archive; // one root stage "forward"
    archive.number(1).number(0).number(1).number(0);
    archive.number(0).number(4294967295.0).string("forward").number(0).number(0).number(0);
    archive.number(0).number(0).number(0).number(0).number(0);
    ks::render::RenderingModule* module = ks::render::Factory::init(
        &device, std::vector<uint8_t>(archive.bytes.begin(), archive.bytes.end()));
    ASSERT_NE(module, nullptr);
    // The factory keeps ownership, so this raw pointer must not be deleted here. Later calls are
    // expected to return this same object.
    ks::render::PipelineRuntime* native = ks::render::Factory::createPipeline();
    ASSERT_NE(native, nullptr);

    {
        ks::Root& r = initializedRoot();
        // a destroyed render-graph pipeline refuses activation: the root destroys it again but
        // does not delete it, and the next request gets the same live object
        native->destroy();
        // Two rounds are needed: the second shows that the object is still usable after the root
        // has already refused and destroyed it once.
        for (int attempt = 0; attempt < 2; ++attempt) {
            kstest::captureLogLines([&] { EXPECT_FALSE(r.setRenderPipeline(nullptr)); });
            EXPECT_EQ(r.getPipeline(), nullptr);
            EXPECT_EQ(ks::render::Factory::createPipeline(), native);
            native->setMacroInt("probe", attempt); // a deleted pipeline would fail here (ASan)
        }
        // The root must still accept a classic pipeline after the failures, and it is then torn
        // down with that one active.
        IntrusivePtr<CountingPipeline> classic(new CountingPipeline());
        ASSERT_TRUE(r.setRenderPipeline(classic));
        root.reset(); // the root's teardown leaves the factory's pipeline alone too
    }
    // The last round stored 1, and it is read back after the root has gone, so the object must
    // have outlived it.
    EXPECT_EQ(native->getMacroInt("probe"), 1);

    // the engine's teardown: the factory lets go of both, then deletes them
    ks::render::Factory::destroy(module);
    ks::render::Factory::deleteAll();
}

TEST_F(RootTest, PropagationNeedsAPipeline) {
    ks::Root& r = initializedRoot();
    EXPECT_THAT(kstest::captureLogLines([&] { r.onGlobalPipelineStateChanged(); }),
                ElementsAre("[WARN]: Root: no pipeline to tell of a pipeline state change"));
    IntrusivePtr<CountingPipeline> classic(new CountingPipeline());
    ASSERT_TRUE(r.setRenderPipeline(classic));
    r.createScene({"scene"});
    r.onGlobalPipelineStateChanged();
    // The first two entries come from setRenderPipeline and the third from the explicit call. The
    // call without a pipeline only warned and left nothing to be delivered later.
    EXPECT_THAT(classic->calls, ElementsAre("activate", "stateChanged", "stateChanged"));
}

TEST_F(RootTest, TheRenderSettingsViewReadsTheActivePipeline) {
    // The fixture has not made a root yet, so there is no current view.
    EXPECT_EQ(ks::render::RenderSettings::current(), nullptr);
    ks::Root& r = initializedRoot();
    ks::render::RenderSettings* view = ks::render::RenderSettings::current();
    // The cast turns the root into its RenderSettings base before comparing, because a base
    // pointer need not have the same address as the whole object.
    ASSERT_EQ(view, static_cast<ks::render::RenderSettings*>(&r));
    EXPECT_EQ(view->getDevice(), &device);
    EXPECT_EQ(view->getDebugView(), r.getDebugView());
    // Without a pipeline there is no scene data to read.
    EXPECT_EQ(view->getPipeline(), nullptr);
    // An empty optional means that there is no pipeline to ask, which a caller can tell apart from
    // a plain false.
    EXPECT_EQ(view->isHDR(), std::nullopt);
    EXPECT_EQ(view->isCSMSupported(), std::nullopt);
    EXPECT_EQ(view->getShadowType(), std::nullopt);

    IntrusivePtr<CountingPipeline> classic(new CountingPipeline());
    ASSERT_TRUE(r.setRenderPipeline(classic));
    EXPECT_EQ(view->getPipeline(), r.getPipeline());
    ks::pipeline::PipelineSceneData* data = classic->getPipelineSceneData();
    ASSERT_NE(data, nullptr);
    // The shadow type is reported only while shadows are on. With type 0 the first case expects no
    // value because shadows are off, and the second expects 0 because they are on.
    struct Case {
        bool hdr, csm, shadowsOn;
        uint32_t type;
        std::optional<uint32_t> shadowType;
    };
    for (const Case& c : {Case{true, true, false, 0, std::nullopt}, Case{false, false, true, 0, 0U},
                          Case{true, false, true, 1, 1U}}) {
        data->setHDR(c.hdr);
        data->setCSMSupported(c.csm);
        // Whatever the two setters log is captured and dropped, since only the values read through
        // the view matter here.
        kstest::captureLogLines([&] {
            data->getShadows()->setEnabled(c.shadowsOn);
            data->getShadows()->setType(c.type);
        });
        EXPECT_EQ(view->isHDR(), c.hdr);
        EXPECT_EQ(view->isCSMSupported(), c.csm);
        EXPECT_EQ(view->getShadowType(), c.shadowType);
    }

    // The second argument becomes the total frame count as given, so a single call reports 7. As
    // this is the first frame, its 0.25 seconds is both the frame time and the running total.
    r.frameMove(0.25F, 7);
    EXPECT_FLOAT_EQ(view->getCumulativeTime(), 0.25F);
    EXPECT_FLOAT_EQ(view->getFrameTime(), 0.25F);
    EXPECT_EQ(view->getTotalFrames(), 7U);

    // The view goes with the root, as the root's instance does.
    root.reset();
    ks::KSObject::deferredDestroy();
    EXPECT_EQ(ks::render::RenderSettings::current(), nullptr);
    EXPECT_EQ(ks::Root::getInstance(), nullptr);
}

// Roots going in any order: the instance (and the render-settings view) is the newest root still
// alive, never a gone one and never null while one lives.
TEST_F(RootTest, ARootThatGoesHandsTheInstanceToTheNewestLeft) {
    struct Case {
        const char* what;
        std::vector<int> goOrder; // indices into three roots made in order 0, 1, 2
    };
    // Take the order 1, 2, 0. When 1 goes, root 2 stays the instance; when 2 goes, the choice must
    // pass over the dead root 1 and land on 0; after 0 it is null. Remembering just the previous
    // root at construction would lead to the dead one.
    const Case cases[] = {
        {"newest first", {2, 1, 0}},
        {"oldest first", {0, 1, 2}},
        {"the middle one first", {1, 2, 0}},
        {"the newest after the oldest", {0, 2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<ks::Root>> roots;
        // These roots are never initialised: construction alone makes a root the current instance.
        for (int i = 0; i < 3; ++i) roots.push_back(std::make_unique<ks::Root>(&device));
        EXPECT_EQ(ks::Root::getInstance(), roots[2].get());
        for (const int gone : c.goOrder) {
            roots[gone].reset();
            // The roots stand in creation order, so the last one still set is the newest. With
            // none left this stays null, which is then the expected answer for the instance and
            // the view alike.
            ks::Root* newest = nullptr;
            for (const auto& left : roots) {
                if (left) newest = left.get();
            }
            EXPECT_EQ(ks::Root::getInstance(), newest) << "after root " << gone;
            EXPECT_EQ(ks::render::RenderSettings::current(),
                      static_cast<ks::render::RenderSettings*>(newest));
        }
    }
}

// Frames are counted until more than one second has passed; the count then becomes the fps and
// starts again at 0. Three steps of 0.3 reach 0.9 and give no fps yet, while the fourth reaches
// 1.2 and gives 4, the plain count, not 4 / 1.2. Two steps of 0.5 make exactly 1.0, which is not
// enough; another 0.25 gives 3.
TEST_F(RootTest, FrameCountersAndFps) {
    struct Case {
        std::vector<float> deltas;
        uint32_t fps, frameCount;
    };
    for (const Case& c : {Case{{0.3F, 0.3F, 0.3F}, 0, 3}, Case{{0.3F, 0.3F, 0.3F, 0.3F}, 4, 0},
                          Case{{0.5F, 0.5F}, 0, 2}, Case{{0.5F, 0.5F, 0.25F}, 3, 0}}) {
        // A new root for each case, so no time or frame count carries over.
        ks::Root r(&device);
        float total = 0.0F;
        for (float delta : c.deltas) {
            r.frameMove(delta, 0);
            total += delta;
        }
        EXPECT_EQ(r.getFps(), c.fps);
        EXPECT_EQ(r.getFrameCount(), c.frameCount);
        // The running total is not cut back when the fps counter starts again: the second case
        // still reports about 1.2 seconds.
        EXPECT_FLOAT_EQ(r.getCumulativeTime(), total);
        EXPECT_FLOAT_EQ(r.getFrameTime(), c.deltas.back());
        r.resetCumulativeTime();
        EXPECT_EQ(r.getCumulativeTime(), 0.0F);
    }
}

TEST_F(RootTest, FrameRendersSortedCamerasBetweenTheEvents) {
    ks::Root& r = initializedRoot();
    IntrusivePtr<CountingPipeline> classic(new CountingPipeline());
    ASSERT_TRUE(r.setRenderPipeline(classic));
    std::vector<std::string> order;
    // Makes a listener that adds its name to order. The name is captured by value because this
    // parameter is gone by the time the event fires, while order outlives the frames. The listener
    // also checks that the event's first argument is the root it was raised on.
    auto log = [&order](const char* name) {
        return [&order, name](ks::Root* target, auto& event) {
            EXPECT_EQ(target, event.template get<0>());
            order.push_back(name);
        };
    };
    r.getBeforeCommitListeners().addEventListener(log("BeforeCommit"));
    r.getBeforeRenderListeners().addEventListener(log("BeforeRender"));
    r.getAfterRenderListeners().addEventListener(log("AfterRender"));
    r.getAfterPresentListeners().addEventListener(log("AfterPresent"));
    classic->onRender = [&order] { order.push_back("render"); };

    // no camera: nothing is acquired, updated, raised or rendered
    classic->calls.clear();
    ks::gfx::test::CallLog::clear();
    r.frameMove(0.016F, 1);
    EXPECT_TRUE(order.empty());
    EXPECT_TRUE(classic->calls.empty());
    EXPECT_THAT(calls(), testing::Not(testing::Contains("Device.present")));

    // A(2), B(1) on the main window, C(2) on a second window, a disabled D(0), and one whose
    // priority only sorts last as an unsigned number
    IntrusivePtr<Camera> a = camera(r.getMainWindow(), 2);
    IntrusivePtr<Camera> b = camera(r.getMainWindow(), 1);
    ks::scene::IRenderWindowInfo offscreen;
    offscreen.width = 4;
    offscreen.height = 4;
    ks::scene::RenderWindow* second = r.createWindow(offscreen);
    IntrusivePtr<Camera> high = camera(second, 0x80000000U);
    IntrusivePtr<Camera> c = camera(second, 2);
    IntrusivePtr<Camera> d = camera(second, 0);
    // With priority 0 it would sort to the front if the root took it in, so a missing check for
    // enabled cameras would show at once.
    d->setEnabled(false);

    ks::gfx::test::CallLog::clear();
    r.frameMove(0.016F, 2);
    EXPECT_THAT(order, ElementsAre("BeforeCommit", "BeforeRender", "render", "AfterRender",
                                   "AfterPresent"));
    // b (1) comes before a (2) though it was made later. a and c tie at 2, with the main window's
    // camera first. As a signed number 0x80000000 would be the lowest of all and lead the list,
    // but it must come last.
    EXPECT_THAT(classic->rendered, ElementsAre(b.get(), a.get(), c.get(), high.get()));
    EXPECT_EQ(r.getCameraList(), classic->rendered);
    // Copied once so that both searches below run over the same vector; iterators from two
    // separate calls() results could not be compared.
    const std::vector<std::string> device_calls = calls();
    const auto acquire = std::find(device_calls.begin(), device_calls.end(), "Device.acquire 1");
    const auto present = std::find(device_calls.begin(), device_calls.end(), "Device.present");
    EXPECT_NE(acquire, device_calls.end()); // the root's one swapchain, in one call
    EXPECT_LT(acquire, present);
}

TEST_F(RootTest, WindowsScenesAndDestroy) {
    ks::Root& r = initializedRoot();
    // Added after _initialize, so the root has no render window for it until one is asked for by
    // id.
    kstest::systemWindows().add(3, 0x3003, 8.0F, 8.0F);
    ks::scene::RenderWindow* third = r.createRenderWindowFromSystemWindow(3U);
    ASSERT_NE(third, nullptr);
    ks::scene::IRenderWindowInfo offscreen;
    offscreen.width = 4;
    offscreen.height = 4;
    ks::scene::RenderWindow* plain = r.createWindow(offscreen);

    // only the windows of that system window resize
    r.resize(20, 10, 3);
    EXPECT_EQ(third->getWidth(), 20U);
    EXPECT_EQ(r.getMainWindow()->getWidth(), 100U);
    EXPECT_EQ(plain->getWidth(), 4U);
    r.resize(30, 30, 42);
    EXPECT_EQ(third->getWidth(), 20U);

    // windows and scenes the root does not hold are ignored
    IntrusivePtr<ks::scene::RenderWindow> stranger(new ks::scene::RenderWindow());
    r.destroyWindow(stranger);
    // The three are the main window, the third and the offscreen one; destroying the offscreen one
    // then leaves two.
    EXPECT_EQ(r.getWindows().size(), 3U);
    r.destroyWindow(plain);
    EXPECT_EQ(r.getWindows().size(), 2U);
    ks::scene::RenderScene* first = r.createScene({"first"});
    ks::scene::RenderScene* second = r.createScene({"second"});
    EXPECT_EQ(first->getName(), "first");
    IntrusivePtr<ks::scene::RenderScene> strangerScene(new ks::scene::RenderScene());
    r.destroyScene(strangerScene);
    r.destroyScene(first);
    ASSERT_EQ(r.getScenes().size(), 1U);
    // With the first scene removed, the second moves down to index 0.
    EXPECT_EQ(r.getScenes()[0].get(), second);

    IntrusivePtr<CountingPipeline> classic(new CountingPipeline());
    ASSERT_TRUE(r.setRenderPipeline(classic));
    // Destroys the root's contents but not the root itself, so the getters can still be called and
    // must show what was let go.
    r.destroy();
    EXPECT_TRUE(r.getScenes().empty());
    EXPECT_EQ(r.getPipeline(), nullptr);
    EXPECT_EQ(r.getClassicPipeline(), nullptr);
    EXPECT_EQ(r.getBatcher2D(), nullptr);
    EXPECT_EQ(r.getDebugView(), nullptr);
    EXPECT_TRUE(r.getSwapchains().empty());
    // the device no longer lists the deleted swapchains
    EXPECT_TRUE(device.getSwapchains().empty());
    EXPECT_EQ(r.getWindows().size(), 2U); // windows stay
    EXPECT_EQ(classic->calls.back(), "destroy");
    // ... without the swapchains and textures just deleted: a camera a script attaches to one
    // afterwards and a later frame read none of them.
    for (const IntrusivePtr<ks::scene::RenderWindow>& window : r.getWindows()) {
        EXPECT_EQ(window->getSwapchain(), nullptr);
        EXPECT_TRUE(window->getColorTextures().empty());
        EXPECT_EQ(window->getFramebuffer(), nullptr);
    }
    IntrusivePtr<Camera> late = camera(r.getMainWindow(), 0);
    r.getMainWindow()->attachCamera(late);
    // No expectation follows. The frame and the resize simply have to get through with windows
    // that no longer have a swapchain, textures or a framebuffer.
    r.frameMove(0.016F, 1);
    r.resize(50, 50, 1);
}

TEST_F(RootTest, SwapchainWindowsTurnWithTheScreen) {
    kstest::TestScreen& screen = kstest::testScreen();
    ks::Root& r = initializedRoot();
    // The orientation is read during resize, so it has to be set before that call; changing it
    // alone does nothing to the swapchain.
    screen.orientation = 90;
    r.resize(100, 50, 1);
    ks::gfx::Swapchain* swapchain = r.getMainWindow()->getSwapchain();
    EXPECT_EQ(swapchain->getSurfaceTransform(), ks::gfx::SurfaceTransform::ROTATE_90);
    // Compared with the swapchain and not with the 100 and 50 passed in, because the window must
    // take whatever size the swapchain settled on.
    EXPECT_EQ(r.getMainWindow()->getWidth(), swapchain->getWidth());
    EXPECT_EQ(r.getMainWindow()->getHeight(), swapchain->getHeight());
    // A turn of -90 degrees is the same as 270, and that is the transform expected.
    screen.orientation = -90;
    r.resize(100, 50, 1);
    EXPECT_EQ(swapchain->getSurfaceTransform(), ks::gfx::SurfaceTransform::ROTATE_270);
    // The screen was obtained by reference, so the change would otherwise outlast this test.
    screen.orientation = 0;
}

TEST_F(RootTest, SystemWindowEventsReachEveryWindow) {
    ks::Root& r = initializedRoot();
    ks::gfx::Swapchain* swapchain = r.getMainWindow()->getSwapchain();
    ks::gfx::test::CallLog::clear();
    ks::events::WindowDestroy::broadcast(7); // another window: nothing
    ks::events::WindowDestroy::broadcast(1);
    // The swapchain object itself survives the loss of its system window; only its handle and
    // surface go, so the pointer taken earlier stays usable.
    EXPECT_EQ(swapchain->getWindowHandle(), nullptr);
    EXPECT_THAT(calls(), ElementsAre("Swapchain.destroySurface"));

    // The window must be registered under its new handle before the event is sent, since the event
    // carries just the id and the swapchain must end up with 0x1111.
    kstest::systemWindows().add(1, 0x1111, 100.0F, 50.0F); // the window came back
    ks::gfx::Framebuffer* before = r.getMainWindow()->getFramebuffer();
    ks::gfx::test::CallLog::clear();
    ks::events::WindowRecreated::broadcast(1);
    EXPECT_EQ(swapchain->getWindowHandle(), reinterpret_cast<void*>(0x1111));
    EXPECT_THAT(calls(), testing::Contains("Swapchain.createSurface"));
    // A new surface brings a new framebuffer, so code must fetch it again after this event and not
    // keep the old pointer.
    EXPECT_NE(r.getMainWindow()->getFramebuffer(), before);

    // after destroy the listeners stay registered but do nothing
    r.destroy();
    ks::gfx::test::CallLog::clear();
    ks::events::WindowDestroy::broadcast(1);
    EXPECT_THAT(calls(), testing::Not(testing::Contains("Swapchain.destroySurface")));
}

// A static call that needs no root. Ids count up from 1, and 0 reports that the manager made no
// window; createRenderWindowFromSystemWindow answers null for that same 0.
TEST_F(RootTest, CreateSystemWindowAsksTheWindowManager) {
    kstest::TestSystemWindowManager& windows = kstest::systemWindows();
    ks::ISystemWindowInfo info;
    info.width = 10;
    info.height = 10;
    EXPECT_EQ(ks::Root::createSystemWindow(info), 1U);
    EXPECT_EQ(ks::Root::createSystemWindow(info), 2U);
    windows.createsWindows = false;
    EXPECT_EQ(ks::Root::createSystemWindow(info), 0U);
}

#ifndef NDEBUG
TEST(RootDeathTest, MakingOrSettingTheRootOnAWorkerFails) {
    // This style runs the test program again in the child process instead of carrying on from a
    // bare fork, which matters once threads are involved.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(kstest::callOnWorker([] { ks::Root root(nullptr); }),
                 kstest::onWorkerFailure("Root::Root"));
    // Made on the test's own thread, where construction is allowed even with a null device, so the
    // death below can only come from the setter.
    ks::Root root(nullptr);
    EXPECT_DEATH(kstest::callOnWorker([&root] { root.setRenderPipeline(nullptr); }),
                 kstest::onWorkerFailure("Root::setRenderPipeline"));
}

TEST(RootDeathTest, AFrameMoveOnAWorkerFails) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ks::Root root(nullptr);
    // The root is again made on the test's thread and only the frame runs on the worker; the
    // expected message names the method that was called there.
    EXPECT_DEATH(kstest::callOnWorker([&root] { root.frameMove(0.016F, 1); }),
                 kstest::onWorkerFailure("Root::frameMove"));
}
#endif

} // namespace
