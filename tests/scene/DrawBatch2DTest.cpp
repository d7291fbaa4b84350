/*
 * Tests how a 2D draw batch builds its pass and shader lists from a material, and what survives
 * when it is refilled, cleared or lent another batch's lists. fillPass sizes both lists to the
 * material's passes and keeps surplus pass objects aside for a later, larger material. clear drops
 * what belongs to one frame but leaves the batch's own passes and index range. The fixture makes
 * materials whose passes can be told apart by their depth function.
 */
#include "kestrel/scene/DrawBatch2D.h"

#include "kestrel/assets/EffectAsset.h"
#include "kestrel/assets/Material.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/scene/Pass.h"
#include "tests/support/render/RenderCoreFixture.h"

#include <gtest/gtest.h>

namespace {

using ks::IntrusivePtr;
using ks::Material;
using ks::scene::DrawBatch2D;

// Materials of one to three passes on program "p"; pass i tests depth with function i + 1.
class DrawBatch2DTest : public kstest::RenderCoreTest {
protected:
    // Materials and effects are released before the base fixture tears down, because as members
    // they would otherwise live on until after it. Materials go first, as they were initialized
    // from the effects.
    void TearDown() override {
        materials.clear();
        effects.clear();
        kstest::RenderCoreTest::TearDown();
    }

    // Returns a raw pointer that stays valid until TearDown, since the fixture's vector holds the
    // reference. The effect is registered with the program library before the material is
    // initialized from it.
    Material* material(size_t passCount, const std::string& name) {
        IntrusivePtr<ks::EffectAsset> effect = new ks::EffectAsset();
        effect->setName(name);
        effect->shaders = {program()};
        effect->techniques.resize(1);
        effect->techniques[0].passes.resize(passCount);
        for (size_t i = 0; i < passCount; ++i) {
            auto& pass = effect->techniques[0].passes[i];
            pass.program = "p";
            pass.depthStencilState.emplace();
            pass.depthStencilState->depthTest = true;
            // Gives neighbouring passes different functions, 1, 2 and 3 for three passes, so a
            // batch pass that took its state from the wrong material pass is noticed.
            pass.depthStencilState->depthFunc = static_cast<ks::gfx::ComparisonFunc>(i + 1);
        }
        programLib->registerEffect(effect);
        IntrusivePtr<Material> result = new Material();
        ks::IMaterialInfo info;
        info.effectAsset = effect;
        capture([&] { result->initialize(info); });
        effects.push_back(effect);
        materials.push_back(result);
        return result.get();
    }

    std::vector<IntrusivePtr<ks::EffectAsset>> effects;
    std::vector<IntrusivePtr<Material>> materials;
};

TEST_F(DrawBatch2DTest, PassesFollowTheMaterialAndAreKeptForReuse) {
    Material* three = material(3, "three-fx");
    Material* one = material(1, "one-fx");
    ASSERT_EQ(three->getPasses()->size(), 3U);
    DrawBatch2D batch;

    ks::gfx::DepthStencilState stencil;
    // Opposite to the materials, which switch the depth test on: reading 0 back shows that the
    // state passed in replaces the pass's own.
    stencil.depthTest = 0;
    stencil.stencilTestFront = 1;
    stencil.stencilRefFront = 3;
    batch.fillPass(three, &stencil, 0x301, nullptr);
    ASSERT_EQ(batch.getPasses().size(), 3U);
    EXPECT_EQ(batch.getShaders().size(), 3U);
    for (size_t i = 0; i < 3; ++i) {
        const ks::gfx::DepthStencilState& dss = batch.getPasses()[i]->getDepthStencilState();
        EXPECT_EQ(dss.stencilRefFront, 3U) << i;
        EXPECT_EQ(dss.depthTest, 0U) << i;
        EXPECT_NE(batch.getShaders()[i], nullptr) << i;
    }
    // Remembered by address: getting this same object back after the batch has shrunk and grown
    // again proves reuse, not a fresh allocation.
    ks::scene::Pass* kept = batch.getPasses()[2].get();

    // Without the batcher's state each pass takes its material pass's own.
    batch.fillPass(three, nullptr, 0, nullptr);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(batch.getPasses()[i]->getDepthStencilState().depthFunc,
                  static_cast<ks::gfx::ComparisonFunc>(i + 1))
            << i;
    }

    // Fewer material passes: the batch draws as many (an extra pass would be drawn with no
    // shader), and the extra pass objects come back when a material has more again.
    batch.fillPass(one, nullptr, 0, nullptr);
    EXPECT_EQ(batch.getPasses().size(), 1U);
    EXPECT_EQ(batch.getShaders().size(), 1U);
    batch.fillPass(three, nullptr, 0, nullptr);
    ASSERT_EQ(batch.getPasses().size(), 3U);
    EXPECT_EQ(batch.getPasses()[2].get(), kept);
    EXPECT_EQ(batch.getShaders().size(), 3U);
    batch.fillPass(one, nullptr, 0, nullptr);

    // A material without passes leaves the batch as it is.
    IntrusivePtr<Material> empty = new Material();
    batch.fillPass(empty.get(), &stencil, 0, nullptr);
    // The previous fill used the one-pass material, so one shader is what an untouched batch still
    // has.
    EXPECT_EQ(batch.getShaders().size(), 1U);

    // clear keeps the filled lists too; here they stay at one pass and one shader.
    batch.clear();
    EXPECT_EQ(batch.getPasses().size(), 1U);
    EXPECT_EQ(batch.getShaders().size(), 1U);
}

TEST_F(DrawBatch2DTest, ClearForgetsTheFrameButKeepsTheRange) {
    IntrusivePtr<ks::gfx::Buffer> vb = device->createBuffer(
        {ks::gfx::BufferUsageBit::VERTEX, ks::gfx::MemoryUsageBit::DEVICE, 36, 36});
    ks::gfx::InputAssemblerInfo info;
    info.attributes = {{"a_position", ks::gfx::Format::RGB32F}};
    info.vertexBuffers = {vb.get()};
    IntrusivePtr<ks::gfx::InputAssembler> ia = device->createInputAssembler(info);
    ia->setIndexCount(12);
    ia->setFirstIndex(6);

    DrawBatch2D batch;
    EXPECT_EQ(batch.getVisFlags(), 0x800000U);
    batch.setInputAssembler(ia.get());
    // The batch takes over the assembler's range when it is set, so it can be changed on the batch
    // afterwards, as the 30 below does.
    EXPECT_EQ(batch.getIndexCount(), 12U);
    EXPECT_EQ(batch.getFirstIndex(), 6U);
    batch.setFirstIndex(30);
    batch.setVisFlags(1);
    batch.setBatcherLink(&batch);
    // The cast just supplies a non-null pointer. No descriptor set lies behind it, so nothing may
    // dereference it; the batch's own address serves as the link in the same way.
    batch.setDescriptorSet(reinterpret_cast<ks::gfx::DescriptorSet*>(&batch));
    batch.clear();
    EXPECT_EQ(batch.getInputAssembler(), nullptr);
    EXPECT_EQ(batch.getDescriptorSet(), nullptr);
    EXPECT_EQ(batch.getBatcherLink(), nullptr);
    // The flags return to their default instead of 0, unlike the pointers, which become null.
    EXPECT_EQ(batch.getVisFlags(), 0x800000U);
    // The range outlives the assembler it came from. Whoever reuses a cleared batch must set an
    // assembler or a range again, or the old 30 and 12 still apply.
    EXPECT_EQ(batch.getFirstIndex(), 30U);
    EXPECT_EQ(batch.getIndexCount(), 12U);
}

// A batch sharing another's lists draws with them until it is filled again or cleared; its own
// passes stay as they were.
TEST_F(DrawBatch2DTest, SharedPassesLastUntilTheNextFillOrClear) {
    Material* three = material(3, "three-fx");
    Material* one = material(1, "one-fx");
    // Declared before the borrowing batch and so destroyed after it: the borrower refers to the
    // lender's lists instead of copying them.
    DrawBatch2D lender;
    DrawBatch2D batch;
    lender.fillPass(three, nullptr, 0, nullptr);
    batch.fillPass(one, nullptr, 0, nullptr);
    ks::scene::Pass* own = batch.getPasses()[0].get();
    // Compares the pass by address, so a new pass built from the same material would not count as
    // the batch's own.
    const auto drawsOwn = [&] {
        return batch.getPasses().size() == 1 && batch.getPasses()[0].get() == own &&
               batch.getShaders().size() == 1;
    };
    const auto sharing = [&] {
        // Compares the addresses of the lists, not their contents; equal copies would fail.
        return &batch.getPasses() == &lender.getPasses() &&
               &batch.getShaders() == &lender.getShaders();
    };
    batch.sharePassesOf(lender);
    EXPECT_TRUE(sharing());
    batch.fillPass(one, nullptr, 0, nullptr);
    EXPECT_TRUE(drawsOwn());
    batch.sharePassesOf(lender);
    batch.clear();
    EXPECT_TRUE(drawsOwn());
}

} // namespace
