/*
 * Renders two 2D batches through the UI phase and checks that only the one the camera can see is
 * drawn, with the right pass and index range. The batches go into the scene, the phase is
 * activated on the pipeline, and its commands land in the pipeline's first command buffer.
 */
#include "kestrel/renderer/pipeline/classic/UIPhase.h"

#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/renderer/pipeline/classic/RenderPipeline.h"
#include "kestrel/scene/DrawBatch2D.h"
#include "tests/renderer/pipeline/classic/PhaseQueueFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Commands = std::vector<std::string>;

class UIPhaseTest : public kstest::PhaseQueueTest {};

TEST_F(UIPhaseTest, BatchesSharingAVisibilityBitDrawTheirDefaultPasses) {
    // Pass 0 is for another phase, pass 1 draws.
    ks::Material* material = this->material({{"shadow-caster"}, {"default"}});
    ks::gfx::InputAssemblerInfo iaInfo;
    iaInfo.attributes = {{"a_position", ks::gfx::Format::RGB32F}};
    ks::IntrusivePtr<ks::gfx::InputAssembler> ia = device->createInputAssembler(iaInfo);

    ks::scene::DrawBatch2D shown;
    ks::scene::DrawBatch2D hidden;
    for (ks::scene::DrawBatch2D* batch : {&shown, &hidden}) {
        batch->fillPass(material, nullptr, 0, nullptr);
        batch->setInputAssembler(ia);
        batch->setFirstIndex(6);
        batch->setIndexCount(12);
    }
    // 0110 & 0100 leaves a bit, so the first batch shows; 0110 & 1001 is 0, so the second does
    // not.
    camera->setVisibility(0b0110);
    shown.setVisFlags(0b0100);
    hidden.setVisFlags(0b1001);
    // The hidden batch comes first, so skipping it must not end the loop.
    scene->appendBatch2D(&hidden);
    scene->appendBatch2D(&shown);

    ks::pipeline::RenderPipeline* classic = pipeline();
    ASSERT_NE(classic, nullptr);
    // The recording buffer is put in front for the phase to use and taken out again afterwards.
    classic->getCommandBuffers().insert(classic->getCommandBuffers().begin(), commandBuffer.get());
    ks::pipeline::UIPhase phase;
    phase.activate(classic);
    phase.render(camera, renderPass);
    classic->getCommandBuffers().erase(classic->getCommandBuffers().begin());
    scene->removeBatches();

    EXPECT_EQ(commandBuffer->commands,
              (Commands{"bindPipelineState", "bindDescriptorSet set=1", "bindInputAssembler",
                        "bindDescriptorSet set=2",
                        "draw vertices=0 firstVertex=0 indices=12 firstIndex=6 vertexOffset=0 "
                        "instances=0 firstInstance=0"}));
}

} // namespace
