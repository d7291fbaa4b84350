#include "kestrel/renderer/render-graph/NativePipeline.h"

#include "kestrel/renderer/render-graph/layout/LayoutGraphUtils.h"
#include "tests/renderer/render-graph/executor/queues/QueueFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kstest {
namespace {

using Commands = std::vector<std::string>;

// The whole frame through the native pipeline: a pass, its queue and a scene of opaque and
// blended sub-models, recorded on the device's own command buffer.
class FrameDrawStreamTest : public QueueTest {
protected:
    void SetUp() override {
        QueueTest::SetUp();
        if (HasFatalFailure()) return;
        // The fixture's stages and phases again, in its order, so the phase ids agree.
        auto& lg = library.layoutGraph;
        const auto stage = lg.addStage(ksstd::pmr::string("default"), 0, {},
                                       ks::render::LayoutStage{}, ks::render::kNullVertex);
        ASSERT_EQ(
            lg.addPhase(ksstd::pmr::string("default"), 0, {}, ks::render::LayoutPhase{}, stage),
            defaultPhase);
        pipe->useProgramLibrary(&library);
        ASSERT_TRUE(pipe->activate(nullptr));
    }

    std::vector<std::string>& frameCommands() {
        return static_cast<ks::gfx::test::RecordingCommandBuffer&>(*device->getCommandBuffer())
            .commands;
    }

    uint32_t createdTotal() const {
        uint32_t total = 0;
        for (uint32_t k = 0; k != ks::gfx::test::RecordingDevice::OBJECT_KINDS; ++k) {
            total += device->createdCount(static_cast<ks::gfx::ObjectType>(k));
        }
        return total;
    }

    uint32_t createdBarriers() const {
        return device->createdCount(ks::gfx::ObjectType::GENERAL_BARRIER) +
               device->createdCount(ks::gfx::ObjectType::TEXTURE_BARRIER) +
               device->createdCount(ks::gfx::ObjectType::BUFFER_BARRIER);
    }

    ks::render::NativeProgramLibrary library;
};

TEST_F(FrameDrawStreamTest, PassQueueSceneDrawsOpaqueThenBlended) {
    place({{phasedPass(defaultPhase), phasedPass(defaultPhase, true)}}, -10.0F, 10);
    place({{phasedPass(defaultPhase), phasedPass(defaultPhase, true)}}, -20.0F, 20);
    pipe->addRenderTarget("rt", ks::gfx::Format::RGBA8, 64, 32, 2);
    auto& g = pipe->renderGraph();
    ks::render::RasterPass pass;
    pass.width = 64;
    pass.height = 32;
    ks::render::AttachmentView view;
    view.slotName = "color";
    view.accessType = 2;
    view.loadOp = 1;
    pass.attachmentViews.emplace(ksstd::pmr::string("rt"), view);
    const auto p = ks::render::addPassVertexInOrder("pass", "default", std::move(pass),
                                                    ks::render::kNullVertex, g);
    ks::render::RenderQueue queue;
    queue.phaseID = defaultPhase;
    const auto q = ks::render::addPassVertex("queue", "", queue, p, g);
    ks::render::SceneDraw draw;
    draw.scene = renderScene.get();
    draw.camera = camera;
    draw.flags = 0x5;
    ks::render::addPassVertex("scene", "", draw, q, g);

    // Opaque front to back, then blended back to front; each draw with its state, the
    // material's set, the model's set and its geometry.
    Commands expected{"begin subpass=0",
                      "beginRenderPass area=0,0,64x32 depth=0.000000 stencil=0 secondaries=0",
                      "setViewport 0,0,64x32"};
    for (const uint32_t tag : {10U, 20U, 20U, 10U}) {
        for (const char* c : {"bindPipelineState", "bindDescriptorSet set=1",
                              "bindDescriptorSet set=2", "bindInputAssembler"}) {
            expected.emplace_back(c);
        }
        expected.push_back("draw vertices=0 firstVertex=0 indices=" + std::to_string(tag) +
                           " firstIndex=0 vertexOffset=0 instances=0 firstInstance=0");
    }
    expected.emplace_back("endRenderPass");
    expected.emplace_back("end");

    // The second frame's barriers leave the first frame's last access: only barrier objects
    // may be new then; the third frame makes nothing.
    std::vector<uint32_t> created;
    std::vector<uint32_t> barriers;
    for (int frame = 0; frame != 3; ++frame) {
        SCOPED_TRACE(frame);
        frameCommands().clear();
        pipe->render({camera});
        EXPECT_EQ(frameCommands(), expected);
        created.push_back(createdTotal());
        barriers.push_back(createdBarriers());
    }
    EXPECT_EQ(created[1] - barriers[1], created[0] - barriers[0]);
    EXPECT_EQ(created[2], created[1]);
}

} // namespace
} // namespace kstest
