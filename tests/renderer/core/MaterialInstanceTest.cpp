/*
 * Checks material instances built over a shared three-pass parent: what an instance copies when it
 * is made, how state overrides and macro changes stay with it, and when it reports a rebuild. The
 * fixture registers the effect, initializes the parent and hands out instances whose rebuild
 * callback appends to a shared list. The tests then act on the instance and compare passes, hashes
 * and the list's length with what they expect, so the counts depend on the order of the calls.
 */
#include "kestrel/renderer/core/MaterialInstance.h"

#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/renderer/core/PassInstance.h"
#include "kestrel/scene/Pass.h"
#include "tests/support/render/RenderCoreFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gfx = ks::gfx;
using ks::IntrusivePtr;
using ks::Material;
using ks::MaterialInstance;

namespace {

// A parent material of three passes on program "p" that asks for instancing.
class MaterialInstanceTest : public kstest::RenderCoreTest {
protected:
    void SetUp() override {
        kstest::RenderCoreTest::SetUp();
        effect = new ks::EffectAsset();
        effect->setName("instance-fx");
        effect->shaders = {program()};
        effect->techniques.resize(1);
        effect->techniques[0].passes.resize(3);
        for (auto& pass : effect->techniques[0].passes) {
            pass.program = "p";
            pass.properties.emplace();
            (*pass.properties)["mainColor"].type = 16;
            (*pass.properties)["mainColor"].value = std::vector<float>{1, 1, 1, 1};
        }
        // The effect goes into the program library before the parent is initialized, because the
        // parent's passes name program "p" and need it to be defined when they look for their
        // shader.
        programLib->registerEffect(effect);
        parent = new Material();
        ks::IMaterialInfo info;
        info.effectAsset = effect;
        info.defines = ks::MacroRecord{{"USE_INSTANCING", true}};
        capture([&] { parent->initialize(info); });
    }
    void TearDown() override {
        // The smart pointers are dropped before the base fixture is torn down, so the parent and
        // the effect give up their references while the fixture's services still exist.
        parent = nullptr;
        effect = nullptr;
        kstest::RenderCoreTest::TearDown();
    }

    IntrusivePtr<MaterialInstance> makeInstance() {
        IntrusivePtr<MaterialInstance> instance;
        // The 7 is the index that comes back as the first argument of the rebuild callback, so a
        // test can tell which owner a notification belongs to.
        capture([&] { instance = new MaterialInstance({parent, 7}); });
        instance->setRebuildPSOCallback(
            [this](int32_t index, Material* material) { notified.emplace_back(index, material); });
        return instance;
    }

    ks::scene::Pass* pass(Material* material, size_t i) { return (*material->getPasses())[i]; }

    IntrusivePtr<ks::EffectAsset> effect;
    IntrusivePtr<Material> parent;
    // Grows by one entry per pass rebuilt; the Material pointers are plain and keep nothing alive.
    std::vector<std::pair<int32_t, Material*>> notified;
};

TEST_F(MaterialInstanceTest, StartsFromTheParentsCurrentValues) {
    parent->setPropertyVec4("mainColor", ks::Vec4{1, 0, 0, 1}); // red over the white default
    auto* white = dynamic_cast<ks::TextureBase*>(builtins->getAsset("white-texture"));
    auto* black = dynamic_cast<ks::TextureBase*>(builtins->getAsset("black-texture"));
    // Neighbouring elements differ, so a copy that took just the first texture of the array would
    // fail at index 1, where white is expected.
    parent->setPropertyTextureBaseArray("mainTexture", {black, white, black}, 0);
    EXPECT_EQ(pass(parent, 0)->getBatchingScheme(), 1U);

    IntrusivePtr<MaterialInstance> instance = makeInstance();
    EXPECT_EQ(instance->getParent(), parent.get());
    ASSERT_EQ(instance->getPasses()->size(), 3U);
    auto* first = dynamic_cast<ks::PassInstance*>(pass(instance, 0));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getParent(), pass(parent, 0));
    const auto color = std::get<ks::Vec4>(first->getUniform(first->getHandle("mainColor")));
    EXPECT_EQ(color.y, 0.0F); // red, not the declared white
    EXPECT_EQ(first->getDescriptorSet()->getTexture(2, 0), black->getGFXTexture());
    EXPECT_EQ(first->getDescriptorSet()->getTexture(2, 1), white->getGFXTexture());
    // The textures match but the descriptor set is another object, so a later binding on the
    // instance leaves the parent's set alone.
    EXPECT_NE(first->getDescriptorSet(), pass(parent, 0)->getDescriptorSet());

    // Never instanced, while the parent keeps instancing.
    EXPECT_EQ(first->getBatchingScheme(), 0U);
    EXPECT_EQ(first->getDefines().at("USE_INSTANCING"), ks::MacroValue(false));
    EXPECT_EQ(pass(parent, 0)->getDefines().at("USE_INSTANCING"), ks::MacroValue(true));
    EXPECT_NE(first->getShader(), nullptr);
}

TEST_F(MaterialInstanceTest, StateOverridesAccumulatePerPass) {
    IntrusivePtr<MaterialInstance> instance = makeInstance();
    ks::IPassStates blend;
    blend.blendState.emplace();
    blend.blendState->targets.emplace(1);
    (*blend.blendState->targets)[0].blend = true;
    instance->overridePipelineStates(blend, 2);
    EXPECT_EQ(instance->getStates().size(), 3U);
    EXPECT_EQ(pass(instance, 2)->getBlendState().targets[0].blend, 1U);
    EXPECT_EQ(pass(instance, 0)->getBlendState().targets[0].blend, 0U);
    ASSERT_EQ(notified.size(), 1U);
    EXPECT_EQ(notified[0].first, 7);
    EXPECT_EQ(instance->getHash(), Material::getHashForMaterial(instance));

    ks::IPassStates cull;
    cull.rasterizerState.emplace();
    cull.rasterizerState->cullMode = gfx::CullMode::NONE;
    instance->overridePipelineStates(cull, 2);
    EXPECT_EQ(pass(instance, 2)->getBlendState().targets[0].blend, 1U); // both kept
    EXPECT_EQ(pass(instance, 2)->getRasterizerState().cullMode, gfx::CullMode::NONE);

    // An override resets what a direct change turned off.
    ks::IPassInfoFull noDepth;
    noDepth.depthStencilState.emplace();
    noDepth.depthStencilState->depthTest = false;
    ks::scene::Pass::fillPipelineInfo(pass(instance, 1), noDepth);
    // Without an index the override goes to all three passes: 2 earlier notifications plus 3 make
    // the 5 expected below. The cull state says nothing of depth, yet pass 1 gets depthTest back,
    // because the direct change went round the instance's own accumulated states.
    instance->overridePipelineStates(cull); // every pass
    EXPECT_EQ(pass(instance, 1)->getDepthStencilState().depthTest, 1U);
    EXPECT_EQ(notified.size(), 5U);

    capture([&] { instance->overridePipelineStates(cull, 9); }); // ignored
    EXPECT_EQ(notified.size(), 5U);
    EXPECT_EQ(pass(parent, 2)->getBlendState().targets[0].blend, 0U); // the parent is untouched
}

TEST_F(MaterialInstanceTest, RecompilesOnlyWhenMacrosChange) {
    IntrusivePtr<MaterialInstance> instance = makeInstance();
    ks::scene::Pass* first = pass(instance, 0);
    gfx::Shader* shader = first->getShader();
    // A new instance already holds USE_INSTANCING as false, so this record changes no value, and
    // neither a new shader nor a notification follows.
    instance->recompileShaders({{"USE_INSTANCING", false}}, 0); // equal: nothing
    EXPECT_TRUE(notified.empty());
    EXPECT_EQ(first->getShader(), shader);

    instance->recompileShaders({{"USE_COLOR", true}}, 0);
    EXPECT_NE(first->getShader(), shader);
    EXPECT_EQ(first->getDefines().at("USE_COLOR"), ks::MacroValue(true));
    EXPECT_EQ(notified.size(), 1U);
    EXPECT_EQ(first->getHash(), ks::scene::Pass::getPassHash(first));

    // The silent bracket keeps the hash current but holds the callback back.
    first->beginChangeStatesSilently();
    instance->recompileShaders({{"USE_SECOND", true}}, 0);
    first->endChangeStatesSilently();
    EXPECT_EQ(notified.size(), 1U);
    // Recomputing from the passes gives the stored value, so the hash did follow the macro change
    // made inside the bracket.
    EXPECT_EQ(instance->getHash(), Material::getHashForMaterial(instance));

    EXPECT_TRUE(instance->destroy());
    EXPECT_TRUE(instance->getPasses()->empty());
    EXPECT_EQ(ks::KSObject::getQueuedObjectCount(), 0U); // not queued like an asset
}

} // namespace
