/*
 * Runs the classic pipeline's reflection probe flow on probes made by the fixture and checks the
 * render passes it records. The probe helper makes an enabled probe that is flagged for rendering,
 * and renderProbes clears the recorded commands and runs the flow once for the scene camera. Tests
 * then compare the passes, the probe's flag and the state left in the stage. Cube probes lose
 * their flag after a run, while planar probes keep it.
 */
#include "kestrel/renderer/pipeline/classic/ReflectionProbeFlow.h"
#include "kestrel/renderer/pipeline/classic/ReflectionProbeStage.h"

#include "kestrel/assets/RenderTexture.h"
#include "kestrel/renderer/pipeline/classic/PipelineUBO.h"
#include "kestrel/scene/ReflectionProbe.h"
#include "kestrel/scene/ReflectionProbeManager.h"
#include "kestrel/scene/RenderWindow.h"
#include "tests/renderer/pipeline/classic/ForwardFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using ks::IntrusivePtr;
using ks::scene::ReflectionProbe;

class ReflectionProbeFlowTest : public kstest::ForwardTest {
protected:
    void SetUp() override {
        ForwardTest::SetUp();
        if (HasFatalFailure()) return;
        // Flow and stage are picked by position and cast without a check, so the probe flow has to
        // stay second in the pipeline and its stage first in the flow.
        flow = static_cast<ks::pipeline::ReflectionProbeFlow*>(forward->getFlows()[1].get());
        stage = static_cast<ks::pipeline::ReflectionProbeStage*>(flow->getStages()[0].get());
    }
    void TearDown() override {
        // Probes are destroyed while the pipeline and device of the base fixture are still up.
        for (auto& probe : probes) probe->destroy();
        probes.clear();
        ForwardTest::TearDown();
    }

    // An enabled probe flagged for rendering, its camera 3 units above the origin.
    ReflectionProbe* probe(uint32_t type, uint32_t resolution = 16) {
        // Ids start at 1 and follow the number of probes made so far, so they are unique within a
        // test.
        auto made = std::make_unique<ReflectionProbe>(static_cast<uint32_t>(probes.size() + 1));
        made->setProbeType(type);
        capture([&] {
            made->setResolution(resolution);
            IntrusivePtr<ks::Node> cameraNode = new ks::Node("probeCamera");
            cameraNode->setPosition(0.0F, 3.0F, 0.0F);
            made->initialize(new ks::Node("probe"), cameraNode);
        });
        made->enable();
        made->setNeedRender(true);
        probes.push_back(std::move(made));
        // The vector owns the probe through a unique_ptr, so this pointer stays valid when later
        // calls make the vector grow.
        return probes.back().get();
    }
    void renderProbes() {
        // Drops what creating the probes and earlier runs recorded, so the lists hold the commands
        // of this run only.
        commands().clear();
        capture([&] { flow->render(camera); });
    }
    std::vector<std::string> passAreas() const { return only({"beginRenderPass"}); }

    ks::pipeline::ReflectionProbeFlow* flow{nullptr};
    ks::pipeline::ReflectionProbeStage* stage{nullptr};
    std::vector<std::unique_ptr<ReflectionProbe>> probes;
};

std::string area(uint32_t w, uint32_t h) {
    return "beginRenderPass area=0,0," + std::to_string(w) + "x" + std::to_string(h);
}

// Cuts each pass from " depth" onwards, which leaves the text that area builds. When that part is
// missing, find returns npos and the whole string is kept.
std::vector<std::string> cut(const std::vector<std::string>& passes) {
    std::vector<std::string> result;
    for (const std::string& pass : passes) result.push_back(pass.substr(0, pass.find(" depth")));
    return result;
}

TEST_F(ReflectionProbeFlowTest, ACubeProbeWithoutBakedTexturesRendersNoFace) {
    ReflectionProbe* cube = probe(ReflectionProbe::PROBE_TYPE_CUBE);
    renderProbes();
    EXPECT_TRUE(passAreas().empty());
    // The flag is cleared even though nothing was drawn, so the probe does not come up again each
    // frame.
    EXPECT_FALSE(cube->needRender());

    // A probe given fewer than six targets renders those faces and never reads past them.
    capture([&] { cube->initBakedTextures(); });
    // The list of two is complete before the call, so it can be built from the textures that it
    // replaces.
    cube->setBakedCubeTextures({cube->getBakedCubeTextures()[0], cube->getBakedCubeTextures()[1]});
    cube->setNeedRender(true);
    renderProbes();
    EXPECT_EQ(cut(passAreas()), (std::vector<std::string>{area(16, 16), area(16, 16)}));
    EXPECT_FALSE(cube->needRender());
}

TEST_F(ReflectionProbeFlowTest, FlaggedCubeProbesRenderSixFacesEachInListOrderOnce) {
    ReflectionProbe* small = probe(ReflectionProbe::PROBE_TYPE_CUBE, 16);
    ReflectionProbe* large = probe(ReflectionProbe::PROBE_TYPE_CUBE, 32);
    ReflectionProbe* idle = probe(ReflectionProbe::PROBE_TYPE_CUBE, 8);
    for (ReflectionProbe* p : {small, large, idle}) capture([&] { p->initBakedTextures(); });
    // The idle probe has its textures like the others, which leaves the flag as the only reason
    // for it to be skipped.
    idle->setNeedRender(false);
    // The list order, not the creation order, decides.
    small->disable();
    // Enabling again puts the small probe at the end, so the list reads large, idle, small and the
    // 32 x 32 faces come first.
    small->enable();

    renderProbes();
    std::vector<std::string> expected(6, area(32, 32));
    expected.insert(expected.end(), 6, area(16, 16));
    EXPECT_EQ(cut(passAreas()), expected);
    EXPECT_FALSE(small->needRender());
    EXPECT_FALSE(large->needRender());
    // The last face drew into the last baked texture's window.
    EXPECT_EQ(stage->getFramebuffer(),
              small->getBakedCubeTextures()[5]->getWindow()->getFramebuffer());
    // Each face binds the global set with the camera offset and ends its pass.
    EXPECT_EQ(only({"bindDescriptorSet set=0"}).size(), 12U);
    EXPECT_EQ(only({"endRenderPass"}).size(), 12U);

    renderProbes();
    EXPECT_TRUE(passAreas().empty()) << "a rendered cube probe waits for the next request";
}

TEST_F(ReflectionProbeFlowTest, APlanarProbeRendersEveryFrameWhileFlagged) {
    ReflectionProbe* planar = probe(ReflectionProbe::PROBE_TYPE_PLANAR);
    ASSERT_NE(planar->getRealtimePlanarTexture(), nullptr);
    for (int frame = 0; frame < 2; ++frame) {
        renderProbes();
        // The area is 64 x 32 and not the probe's resolution of 16, which sizes only cube faces
        // here.
        EXPECT_EQ(cut(passAreas()), (std::vector<std::string>{area(64, 32)})) << frame;
        EXPECT_TRUE(planar->needRender());
    }
    EXPECT_EQ(stage->getFramebuffer(),
              planar->getRealtimePlanarTexture()->getWindow()->getFramebuffer());
    EXPECT_EQ(stage->getProbe(), planar);
}

TEST_F(ReflectionProbeFlowTest, TheProbeCameraClearsColourOnlyWithItsColourBit) {
    ReflectionProbe* planar = probe(ReflectionProbe::PROBE_TYPE_PLANAR);
    ks::scene::Camera* probeCamera = planar->getCamera();
    ASSERT_NE(probeCamera, nullptr);
    probeCamera->setClearColor({0.1F, 0.2F, 0.3F, 0.4F});
    const ks::gfx::Color previous{0.9F, 0.8F, 0.7F, 0.6F};

    // Seeds the stage with a colour unlike the probe camera's, so that an unwanted overwrite would
    // show.
    stage->getClearColors()[0] = previous;
    probeCamera->setClearFlag(6); // depth and stencil only
    renderProbes();
    EXPECT_FLOAT_EQ(stage->getClearColors()[0].x, previous.x);
    EXPECT_FLOAT_EQ(stage->getClearColors()[0].w, previous.w);

    // 7 is 6 plus the colour bit 1, so now the camera's own colour has to reach the stage.
    probeCamera->setClearFlag(7);
    renderProbes();
    EXPECT_FLOAT_EQ(stage->getClearColors()[0].x, 0.1F);
    EXPECT_FLOAT_EQ(stage->getClearColors()[0].w, 0.4F);
}

TEST_F(ReflectionProbeFlowTest, TheRenderedCameraBlockIsRestoredAfterAProbe) {
    ReflectionProbe* planar = probe(ReflectionProbe::PROBE_TYPE_PLANAR);
    ks::pipeline::PipelineUBO* ubo = forward->getPipelineUBO();
    const size_t floats = ks::pipeline::PipelineUBO::CAMERA_BYTES / 4;
    std::vector<float> own(floats);
    std::vector<float> probeView(floats);
    // The static fill writes the expected blocks to local arrays and leaves the pipeline's own
    // camera data alone.
    ks::pipeline::PipelineUBO::fillCameraBlock(forward.get(), own.data(), camera, scene);
    ks::pipeline::PipelineUBO::fillCameraBlock(forward.get(), probeView.data(), planar->getCamera(),
                                               scene);
    // If both cameras produced the same block, the comparison after the run would pass without any
    // restoring.
    ASSERT_NE(own, probeView) << "the probe must see from elsewhere for this test";

    renderProbes();
    const std::vector<float>& data = ubo->getCameraData();
    ASSERT_GE(data.size(), floats);
    EXPECT_EQ(std::vector<float>(data.begin(), data.begin() + static_cast<long>(floats)), own);
    // The probe's block was uploaded before its pass, the camera's after it.
    EXPECT_EQ(
        only({"updateBuffer", "beginRenderPass", "endRenderPass"}).back().rfind("updateBuffer", 0),
        0U);
}

} // namespace
