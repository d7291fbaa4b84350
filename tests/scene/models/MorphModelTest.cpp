/*
 * Checks the order in which models merge macro patches: a morph instance's come before the plain
 * model's, and the skinning ones before both. A fake instance returns fixed patches by sub-mesh
 * index and records each index it is asked to adapt, so the tests see the merged list as well as
 * the forwarded call.
 */
#include "kestrel/scene/models/MorphModel.h"

#include "kestrel/assets/MorphRendering.h"
#include "kestrel/scene/models/SkinningModel.h"

#include <gtest/gtest.h>

#include <vector>

using ks::IntrusivePtr;
using ks::scene::IMacroPatch;
using Patches = std::vector<IMacroPatch>;

namespace {

// Patches per sub-mesh index and a count of the descriptor sets it was asked to adapt.
class FakeMorphInstance final : public ks::MorphRenderingInstance {
public:
    void setWeights(uint32_t /*subMeshIndex*/, const std::vector<float>& /*weights*/) override {}
    void adaptPipelineState(uint32_t subMeshIndex, ks::gfx::DescriptorSet* /*set*/) override {
        adapted.push_back(subMeshIndex);
    }
    // Only sub-mesh 0 is morphed; any other index gets an empty list, which must add nothing to
    // the model's patches.
    Patches requiredPatches(uint32_t subMeshIndex) override {
        return subMeshIndex == 0 ? Patches{{"KS_USE_MORPH", true}, {"KS_MORPH_TARGET_COUNT", 2}}
                                 : Patches{};
    }
    void destroy() override {}
    std::vector<uint32_t> adapted;
};

TEST(MorphModel, MorphPatchesGoFirstAndAnEmptyListLeavesTheModelsOwn) {
    ks::scene::Model plain;
    const Patches base = plain.getMacroPatches(0);

    IntrusivePtr<ks::MorphModel> model = new ks::MorphModel();
    EXPECT_EQ(model->getType(), 0U);
    EXPECT_EQ(model->getMacroPatches(0), base); // no instance: a plain model

    // The test holds its own reference, so the instance can still be inspected whatever the model
    // does with its own.
    IntrusivePtr<FakeMorphInstance> instance = new FakeMorphInstance();
    model->setMorphRendering(instance.get());
    Patches expected{{"KS_USE_MORPH", true}, {"KS_MORPH_TARGET_COUNT", 2}};
    expected.insert(expected.end(), base.begin(), base.end());
    EXPECT_EQ(model->getMacroPatches(0), expected);
    EXPECT_EQ(model->getMacroPatches(1), base); // the instance has nothing for sub-mesh 1

    // A null set is fine here because the fake ignores it and records only the index.
    model->updateLocalDescriptors(1, nullptr);
    EXPECT_EQ(instance->adapted, (std::vector<uint32_t>{1}));

    model->destroy();
    // destroy() drops the instance, and the patches fall back to the plain list.
    EXPECT_EQ(model->getMorphRendering(), nullptr);
    EXPECT_EQ(model->getMacroPatches(0), base);
}

TEST(MorphModel, SkinningPatchesGoInFrontOfTheMorphOnes) {
    IntrusivePtr<ks::SkinningModel> model = new ks::SkinningModel();
    IntrusivePtr<FakeMorphInstance> instance = new FakeMorphInstance();
    model->setMorphRendering(instance.get());
    const Patches patches = model->getMacroPatches(0);
    ASSERT_GE(patches.size(), 4U);
    EXPECT_EQ(patches[0], (IMacroPatch{"KS_USE_SKINNING", true}));
    // No skeleton is bound, so the joint texture patch is present but false.
    EXPECT_EQ(patches[1], (IMacroPatch{"KS_USE_REAL_TIME_JOINT_TEXTURE", false}));
    EXPECT_EQ(patches[2], (IMacroPatch{"KS_USE_MORPH", true}));
    EXPECT_EQ(patches[3], (IMacroPatch{"KS_MORPH_TARGET_COUNT", 2}));
    model->destroy();
}

} // namespace
