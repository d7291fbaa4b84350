// The deferred pipeline's test effects load into materials with the pass layout and bindings
// the deferred stages rely on.

#include "kestrel/assets/Material.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXDescriptorSetLayout.h"
#include "kestrel/scene/Pass.h"
#include "tests/support/render/DeferredEffects.h"
#include "tests/support/render/RenderCoreFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using ks::IntrusivePtr;
using ks::gfx::DescriptorType;

// The fixture keeps every material it makes and the handles of the registered effects, so the raw
// pointers handed to a test stay valid until TearDown.
class DeferredEffectsTest : public kstest::RenderCoreTest {
protected:
    void SetUp() override {
        kstest::RenderCoreTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the next line would dereference programLib after a failed setup.
        if (HasFatalFailure()) return;
        effects = kstest::registerDeferredEffects(*programLib);
    }
    void TearDown() override {
        // The materials are released first, while the effects and the base fixture's state still
        // exist. GoogleTest also calls TearDown after a fatal failure in SetUp, in which case the
        // list is simply empty.
        materials.clear();
        kstest::removeDeferredEffects(effects);
        kstest::RenderCoreTest::TearDown();
    }

    // Returns a borrowed pointer whose reference is held by `materials`. A null `defines` leaves
    // the info's own default in place.
    ks::Material* material(const std::string& effect, const ks::MacroRecord* defines = nullptr) {
        IntrusivePtr<ks::Material> made = new ks::Material();
        ks::IMaterialInfo info;
        info.effectName = effect;
        if (defines) info.defines = *defines;
        capture([&] { made->initialize(info); });
        materials.push_back(made);
        return made.get();
    }
    // Reduces the pass's layout to pairs of binding number and type in the layout's own order, so
    // comparing the result checks the order as well as the content. The pass must have a
    // descriptor set, as the chain is followed without a check.
    static std::vector<std::pair<uint32_t, DescriptorType>> bindings(ks::scene::Pass* pass) {
        std::vector<std::pair<uint32_t, DescriptorType>> result;
        for (const auto& binding : pass->getDescriptorSet()->getLayout()->getBindings()) {
            result.emplace_back(binding.binding, binding.descriptorType);
        }
        return result;
    }

    kstest::DeferredEffects effects;
    std::vector<IntrusivePtr<ks::Material>> materials;
};

TEST_F(DeferredEffectsTest, PassesFollowTheLayoutTheSceneDataReads) {
    struct Row {
        const char* effect;
        std::vector<std::string> programs;
    };
    const Row rows[] = {
        {"pipeline/deferred-lighting", {"deferred-lighting"}},
        // Pass 0 prefilter, 3 combine; i + 1 down-samples and i + 2 up-samples for i 0..5.
        {"pipeline/bloom",
         {"bloom-prefilter", "bloom-downsample", "bloom-upsample", "bloom-combine",
          "bloom-downsample", "bloom-upsample", "bloom-downsample", "bloom-upsample"}},
        {"pipeline/post-process", {"post-process"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.effect);
        ks::Material* made = material(row.effect);
        // Fatal because the loop below dereferences the list.
        ASSERT_NE(made->getPasses(), nullptr);
        std::vector<std::string> programs;
        for (ks::scene::Pass* pass : *made->getPasses()) {
            programs.push_back(pass->getProgram());
            EXPECT_NE(pass->getDescriptorSet(), nullptr);
        }
        // Comparing whole vectors makes a missing, extra or swapped pass fail, which matters
        // because stages pick passes by index.
        EXPECT_EQ(programs, row.programs);
    }
}

TEST_F(DeferredEffectsTest, MaterialSetsHoldTheBindingsTheStagesFill) {
    const auto SAMPLER = DescriptorType::SAMPLER_TEXTURE;
    const auto STORAGE = DescriptorType::STORAGE_BUFFER;
    const auto UNIFORM = DescriptorType::UNIFORM_BUFFER;
    // G-buffer at 0-3 and the cluster buffers at 4-6.
    EXPECT_EQ(bindings((*material("pipeline/deferred-lighting")->getPasses())[0]),
              (std::vector<std::pair<uint32_t, DescriptorType>>{{0, SAMPLER},
                                                                {1, SAMPLER},
                                                                {2, SAMPLER},
                                                                {3, SAMPLER},
                                                                {4, STORAGE},
                                                                {5, STORAGE},
                                                                {6, STORAGE}}));
    // Pass 1 is a down-sample with one input texture, while pass 3 is the combine and reads two.
    ks::Material* bloom = material("pipeline/bloom");
    EXPECT_EQ(bindings((*bloom->getPasses())[1]),
              (std::vector<std::pair<uint32_t, DescriptorType>>{{0, UNIFORM}, {1, SAMPLER}}));
    EXPECT_EQ(bindings((*bloom->getPasses())[3]), (std::vector<std::pair<uint32_t, DescriptorType>>{
                                                      {0, UNIFORM}, {1, SAMPLER}, {2, SAMPLER}}));
    const ks::MacroRecord antiAlias{{"ANTIALIAS_TYPE", 1}};
    ks::scene::Pass* post = (*material("pipeline/post-process", &antiAlias)->getPasses())[0];
    EXPECT_EQ(bindings(post), (std::vector<std::pair<uint32_t, DescriptorType>>{{0, SAMPLER}}));
    // Fatal so that at() is not reached with a key that is absent.
    ASSERT_EQ(post->getDefines().count("ANTIALIAS_TYPE"), 1U);
    EXPECT_EQ(post->getDefines().at("ANTIALIAS_TYPE"), ks::MacroValue(1));
}

TEST_F(DeferredEffectsTest, ShortBloomEffectsKeepTheirPrefix) {
    // The effects from SetUp go first, so each round below looks up the bloom effect it has just
    // registered under the same name.
    kstest::removeDeferredEffects(effects);
    // With 0 passes the material is still expected to give a pass list, non-null but empty.
    for (const uint32_t passes : {0U, 4U}) {
        SCOPED_TRACE(passes);
        effects.bloom = kstest::registerBloomEffect(*programLib, passes);
        ks::Material* made = material("pipeline/bloom");
        ASSERT_NE(made->getPasses(), nullptr);
        EXPECT_EQ(made->getPasses()->size(), passes);
        // Each round unregisters its effect before the next one reuses the name. The round's
        // material stays in `materials`, so it outlives that registration until TearDown.
        ks::EffectAsset::remove(effects.bloom.get());
        effects.bloom = nullptr;
    }
}

} // namespace
