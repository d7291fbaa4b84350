/*
 * Drives addBuiltinReflectionProbePass against real scene objects and reads back the render graph
 * and resource graph it fills. The fixture builds a native pipeline, a viewer camera on the root's
 * main window and a list of planar or cube probes; a test then adds probes, calls the pass builder
 * with the viewer and checks vertices, targets and load operations. Graph vertices are addressed
 * by number, so the checks rely on the order in which passes, queues and draws are added.
 * beginSetup opens a frame: SetUp calls it once, and a test that records a further frame calls it
 * again before adding passes.
 */
#include "kestrel/renderer/render-graph/NativePipeline.h"

#include "kestrel/assets/RenderTexture.h"
#include "kestrel/renderer/render-graph/NativeProgramLibrary.h"
#include "kestrel/renderer/render-graph/layout/LayoutGraphUtils.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/ReflectionProbe.h"
#include "kestrel/scene/RenderScene.h"

#include "tests/support/CountingMemoryResource.h"
#include "tests/support/scene/PipelineRoot.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ks::render {
namespace {

using scene::ReflectionProbe;

// Planar probes on the root's windows, and a native pipeline beside the root's own.
class ReflectionProbePass : public kstest::PipelineRootTest {
protected:
    void SetUp() override {
        // The base fixture goes first because root, which supplies the camera and its window
        // below, comes from it.
        kstest::PipelineRootTest::SetUp();
        library.layoutGraph.addStage(ksstd::pmr::string("default"), 0, {}, LayoutStage{},
                                     kNullVertex);
        native = std::make_unique<NativePipeline>(&resource);
        native->useProgramLibrary(&library);
        native->beginSetup();
        renderScene = new scene::RenderScene();
        viewer = root->createCamera();
        nodes.emplace_back(new Node("viewer"));
        scene::ICameraInfo info;
        info.name = "viewer";
        info.node = nodes.back();
        info.projection = scene::Camera::PROJECTION_PERSPECTIVE;
        info.window = root->getMainWindow();
        viewer->initialize(info);
        viewer->attachToScene(renderScene);
    }
    void TearDown() override {
        // The pipeline goes before the probes and the viewer because the scene draws in its graph
        // refer to both.
        native.reset();
        for (auto& probe : probes) probe->destroy();
        probes.clear();
        viewer->destroy();
        kstest::PipelineRootTest::TearDown();
    }

    // Builds an enabled probe and keeps ownership in probes until TearDown. The returned pointer
    // survives later calls, since the vector holds unique_ptrs and growing it moves only those.
    // The constructor argument is the probe's position among all probes, cube ones included, so it
    // can differ from the number in the pass name.
    ReflectionProbe* addProbe(uint32_t type, bool needRender, uint32_t width, uint32_t height,
                              uint32_t clearFlags) {
        auto probe = std::make_unique<ReflectionProbe>(static_cast<uint32_t>(probes.size()));
        nodes.emplace_back(new Node("probe"));
        nodes.emplace_back(new Node("probeCamera"));
        // Two nodes were just appended, so size - 2 is the probe's node and back() the camera's.
        // With the viewer's node at index 0, the first probe takes 1 and 2.
        probe->initialize(nodes[nodes.size() - 2].get(), nodes.back().get());
        probe->setProbeType(type);
        probe->setNeedRender(needRender);
        probe->getRealtimePlanarTexture()->resize(width, height);
        probe->getCamera()->setClearFlag(clearFlags);
        // A distinctive value, read back later as clearColor.x of the depth attachment.
        probe->getCamera()->setClearDepth(0.5F);
        probe->enable();
        probes.push_back(std::move(probe));
        return probes.back().get();
    }
    RenderGraph& graph() { return native->renderGraph(); }
    ResourceGraph& resources() { return native->resourceGraph(); }
    std::string nameOf(uint32_t v) {
        return {graph().names.at(v).data(), graph().names.at(v).size()};
    }

    // Declared ahead of native, which holds pointers to library and resource, so both outlive it
    // under reverse destruction too.
    NativeProgramLibrary library;
    kstest::CountingMemoryResource resource;
    std::unique_ptr<NativePipeline> native;
    std::vector<IntrusivePtr<Node>> nodes;
    IntrusivePtr<scene::RenderScene> renderScene;
    IntrusivePtr<scene::Camera> viewer;
    std::vector<std::unique_ptr<ReflectionProbe>> probes;
};

// Each probe misses one condition: the first is planar but needs no rendering, the second needs
// rendering but is a cube.
TEST_F(ReflectionProbePass, NothingWithoutAPlanarProbeThatNeedsRendering) {
    addProbe(ReflectionProbe::PROBE_TYPE_PLANAR, false, 256, 128, 0x7);
    addProbe(ReflectionProbe::PROBE_TYPE_CUBE, true, 256, 128, 0x7);
    const auto resourceCount = resources().numVertices();
    native->addBuiltinReflectionProbePass(viewer);
    EXPECT_EQ(graph().numVertices(), 0U);
    EXPECT_EQ(resources().numVertices(), resourceCount);
}

TEST_F(ReflectionProbePass, PlanarProbeRendersItsViewersSceneIntoItsOwnTargets) {
    ReflectionProbe* probe = addProbe(ReflectionProbe::PROBE_TYPE_PLANAR, true, 256, 128, 0x7);
    native->addBuiltinReflectionProbePass(viewer);

    const auto color = resources().findVertex("reflectionProbePassColorCamera0");
    const auto depth = resources().findVertex("reflectionProbePassDSCamera0");
    ASSERT_NE(color, kNullVertex);
    ASSERT_NE(depth, kNullVertex);
    EXPECT_EQ(resources().descs.at(color).width, 256U);
    EXPECT_EQ(resources().descs.at(color).height, 128U);
    EXPECT_EQ(resources().descs.at(depth).width, 256U);
    EXPECT_EQ(resources().traits.at(depth), 3U);
    EXPECT_EQ(resources().vertices.at(depth).first.size(), 2U); // its depth and stencil views

    // Pass, queue, scene: one chain, the pass alone in the pass list.
    ASSERT_EQ(graph().numVertices(), 3U);
    EXPECT_EQ(nameOf(0), "ReflectionProbePass0");
    EXPECT_EQ(graph().sortedVertices, ksstd::pmr::vector<uint32_t>{0});
    const auto& pass = graph().get<RasterPass>(0);
    EXPECT_EQ(pass.width, 256U);
    EXPECT_EQ(pass.height, 128U);
    EXPECT_EQ(pass.viewport.width, 256U);
    EXPECT_EQ(pass.viewport.height, 128U);
    const auto& target =
        pass.attachmentViews.at(ksstd::pmr::string("reflectionProbePassColorCamera0"));
    EXPECT_EQ(target.loadOp, 1U);
    EXPECT_EQ(target.attachmentType, 0U);
    const auto& ds = pass.attachmentViews.at(ksstd::pmr::string("reflectionProbePassDSCamera0"));
    EXPECT_EQ(ds.attachmentType, 1U);
    EXPECT_EQ(ds.loadOp, 1U);
    // The depth stencil view carries the camera's flags unchanged, and its depth clear value
    // travels in the x component of clearColor.
    EXPECT_EQ(ds.clearFlags, 0x7U);
    EXPECT_EQ(ds.clearColor.x, 0.5F);

    EXPECT_EQ(nameOf(1), "reflect-map");
    EXPECT_EQ(graph().get<RenderQueue>(1).hint, 1U);
    EXPECT_EQ(nameOf(2), "Camera");
    const auto& draw = graph().get<SceneDraw>(2);
    EXPECT_EQ(draw.flags, 0x2001U);
    // The draw takes the viewer's camera rather than the probe's own; the probe itself travels in
    // the light field, whose light stays null.
    EXPECT_EQ(draw.camera.get(), viewer.get());
    EXPECT_EQ(draw.light.probe, probe);
    EXPECT_EQ(draw.light.light, nullptr);

    // The next frame refreshes the targets instead of adding them again.
    const auto resourceCount = resources().numVertices();
    // A new setup empties the render graph but keeps the resource graph, so the second recording
    // gives 3 vertices again, not 6.
    native->beginSetup();
    native->addBuiltinReflectionProbePass(viewer);
    EXPECT_EQ(resources().numVertices(), resourceCount);
    EXPECT_EQ(graph().numVertices(), 3U);
}

TEST_F(ReflectionProbePass, CameraClearFlagsPickWhichAttachmentsClear) {
    struct Case {
        uint32_t clearFlags;
        uint32_t colorLoad;
        uint32_t depthLoad;
    };
    // Colour gets load value 1 in the rows that carry 0x1 or 0x8, depth in those that carry 0x4.
    // For example 0x6 clears depth alone, and 0x2 by itself clears neither.
    const Case cases[] = {{0x7, 1, 1}, {0x2, 0, 0}, {0x8, 1, 0}, {0x6, 0, 1}, {0x0, 0, 0}};
    ReflectionProbe* probe = addProbe(ReflectionProbe::PROBE_TYPE_PLANAR, true, 32, 16, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clearFlags);
        probe->getCamera()->setClearFlag(c.clearFlags);
        // Without a fresh frame, vertex 0 would still be the pass of the first round, and later
        // rows would check stale load values.
        native->beginSetup();
        native->addBuiltinReflectionProbePass(viewer);
        const auto& views = graph().get<RasterPass>(0).attachmentViews;
        EXPECT_EQ(views.at(ksstd::pmr::string("reflectionProbePassColorCamera0")).loadOp,
                  c.colorLoad);
        EXPECT_EQ(views.at(ksstd::pmr::string("reflectionProbePassDSCamera0")).loadOp, c.depthLoad);
    }
}

TEST_F(ReflectionProbePass, EachPlanarProbeGetsItsOwnTargetsAndPassName) {
    addProbe(ReflectionProbe::PROBE_TYPE_PLANAR, true, 64, 32, 0x7);
    addProbe(ReflectionProbe::PROBE_TYPE_CUBE, true, 64, 32, 0x7); // not counted
    addProbe(ReflectionProbe::PROBE_TYPE_PLANAR, true, 48, 24, 0x7);
    native->addBuiltinReflectionProbePass(viewer);

    // A planar probe adds three vertices, pass, queue and draw, so the first fills 0 to 2 and the
    // second starts at 3. The cube probe between them takes no vertex and no number, which is why
    // the second name ends in 1.
    EXPECT_EQ(graph().sortedVertices, (ksstd::pmr::vector<uint32_t>{0, 3}));
    EXPECT_EQ(nameOf(0), "ReflectionProbePass0");
    EXPECT_EQ(nameOf(3), "ReflectionProbePass1");
    EXPECT_EQ(graph().get<RasterPass>(3).width, 48U);
    const auto second = resources().findVertex("reflectionProbePassColorCamera1");
    ASSERT_NE(second, kNullVertex);
    EXPECT_EQ(resources().descs.at(second).width, 48U);
    EXPECT_EQ(resources().descs.at(resources().findVertex("reflectionProbePassColorCamera0")).width,
              64U);
    EXPECT_NE(resources().findVertex("reflectionProbePassDSCamera1"), kNullVertex);
}

} // namespace
} // namespace ks::render
