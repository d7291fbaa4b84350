/*
 * Drives materials from their description to built passes, uniforms and bound textures, using an
 * effect that the fixture registers anew for each test. Property tests set a value on the material
 * and then read it in two places, the material's store and the pass's uniform, because the two can
 * differ. Rebuilding replaces the passes inside a list that callers may already share, so pass
 * pointers have to be fetched again after an update. Log output is captured around calls that may
 * warn, and compared where the warning matters.
 */
#include "kestrel/assets/Material.h"

#include "kestrel/assets/Texture2D.h"
#include "kestrel/foundation/DebugMessage.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/scene/Pass.h"
#include "tests/support/render/RenderCoreFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gfx = ks::gfx;
using ks::IntrusivePtr;
using ks::Material;
using ks::MaterialProperty;

namespace {

// An effect of three passes on program "p": pass 1 needs USE_SECOND, pass 2 shares pass 0's
// properties.
class MaterialTest : public kstest::RenderCoreTest {
protected:
    // The base set-up runs first because makeEffect registers with programLib; TearDown goes in
    // the opposite order.
    void SetUp() override {
        kstest::RenderCoreTest::SetUp();
        effect = makeEffect("mat-fx");
    }
    void TearDown() override {
        // The effect registry is reached through static calls and is not part of the fixture, so
        // each effect is removed by hand before the references are dropped. Otherwise an effect
        // could still be found by the next test.
        for (auto& e : effects) ks::EffectAsset::remove(e.get());
        effects.clear();
        effect = nullptr;
        kstest::RenderCoreTest::TearDown();
    }

    IntrusivePtr<ks::EffectAsset> makeEffect(const std::string& name) {
        IntrusivePtr<ks::EffectAsset> fx(new ks::EffectAsset());
        fx->setName(name);
        fx->shaders = {program()};
        fx->techniques.resize(1);
        auto& passes = fx->techniques[0].passes;
        passes.resize(3);
        for (auto& pass : passes) pass.program = "p";
        passes[0].properties.emplace();
        ks::PassPropertyMap& props = *passes[0].properties;
        // Indexing the map creates the entry. Neither tint nor scale gets a value here, while
        // mainColor and mainTexture declare defaults that later tests expect to return.
        props["tint"].type = 16;
        props["tint"].linear = false; // present: the value is converted whatever it says
        props["mainColor"].type = 16;
        props["mainColor"].value = std::vector<float>{1, 1, 1, 1};
        props["scale"].type = 13;
        props["mainTexture"].type = 28;
        props["mainTexture"].value = std::string("white");
        passes[1].switch_ = "USE_SECOND";
        // Pass 2 has no properties of its own and points at those of pass 0, so values stored for
        // pass 0 are also found through pass 2.
        passes[2].propertyIndex = 0;
        programLib->registerEffect(fx);
        ks::EffectAsset::registerAsset(fx);
        // Keeping every effect made here lets TearDown unregister those that a test adds itself,
        // such as builtin-unlit.
        effects.push_back(fx);
        return fx;
    }

    // Takes the info by value so that the fixture's effect can be filled in when neither an asset
    // nor a name is given. Messages logged by initialize are captured and dropped, so a test that
    // checks them must call initialize itself.
    IntrusivePtr<Material> makeMaterial(ks::IMaterialInfo info = {}) {
        IntrusivePtr<Material> material(new Material());
        if (!info.effectAsset && !info.effectName) info.effectAsset = effect;
        capture([&] { material->initialize(info); });
        return material;
    }

    static ks::Vec4 uniform(ks::scene::Pass* pass, const std::string& name) {
        // std::get throws if the uniform is not a Vec4, so a wrong type fails the test instead of
        // giving a wrong number.
        return std::get<ks::Vec4>(pass->getUniform(pass->getHandle(name)));
    }

    IntrusivePtr<ks::EffectAsset> effect;
    std::vector<IntrusivePtr<ks::EffectAsset>> effects;
};

TEST_F(MaterialTest, PassesFollowTheTechniqueAndItsSwitches) {
    IntrusivePtr<Material> material = makeMaterial();
    const Material::PassList& passes = *material->getPasses();
    ASSERT_EQ(passes.size(), 2U);
    EXPECT_EQ(passes[0]->getPassIndex(), 0U);
    // Pass 1 is skipped because USE_SECOND is not defined. List positions and technique indices
    // therefore part ways: position 1 holds technique pass 2.
    EXPECT_EQ(passes[1]->getPassIndex(), 2U);
    EXPECT_EQ(passes[1]->getPropertyIndex(), 0U);
    EXPECT_TRUE(material->validate());
    EXPECT_EQ(material->getHash(), passes[0]->getHash() ^ passes[1]->getHash());

    // A second initialize is refused.
    const auto lines = capture([&] { material->initialize({}); });
    EXPECT_THAT(lines, testing::ElementsAre("[WARN]: warn warn 12005, please go to " +
                                            ks::debug::ERROR_MAP_URL + "#12005 to see details."));
    EXPECT_EQ(material->getPasses()->size(), 2U);

    ks::IMaterialInfo withSecond;
    withSecond.defines = ks::MacroRecord{{"USE_SECOND", false}}; // presence is what counts
    EXPECT_EQ(makeMaterial(withSecond)->getPasses()->size(), 3U);

    ks::IMaterialInfo badTechnique;
    // The effect has one technique, so index 4 matches nothing. The material ends up with an empty
    // pass list, not a null one, and does not validate.
    badTechnique.technique = 4;
    IntrusivePtr<Material> none = makeMaterial(badTechnique);
    EXPECT_TRUE(none->getPasses()->empty());
    EXPECT_FALSE(none->validate());
}

TEST_F(MaterialTest, DefinesAndStatesMergePerPass) {
    IntrusivePtr<Material> material(new Material());
    ks::IMaterialInfo info;
    info.effectAsset = effect;
    info.defines = ks::MacroRecord{{"USE_COLOR", true}};
    ks::IPassStates cullFront;
    cullFront.rasterizerState.emplace();
    cullFront.rasterizerState->cullMode = gfx::CullMode::FRONT;
    info.states = cullFront;
    material->fillInfo(info);
    // A single record is spread over all three passes of the technique, including the one that its
    // switch leaves out.
    ASSERT_EQ(material->getDefines().size(), 3U);
    EXPECT_EQ(material->getDefines()[2].at("USE_COLOR"), ks::MacroValue(true));
    EXPECT_EQ(material->getStates()[1].rasterizerState->cullMode, gfx::CullMode::FRONT);

    IntrusivePtr<Material> single(new Material());
    ks::IMaterialInfo perPass;
    perPass.effectAsset = effect;
    perPass.defines = std::vector<ks::MacroRecord>{{{"USE_COLOR", true}}};
    single->fillInfo(perPass);
    // A vector is taken as a per-pass list and keeps its own length; it is not padded to the three
    // passes.
    ASSERT_EQ(single->getDefines().size(), 1U);

    // fillInfo only stores the merged settings; update builds the passes from them.
    material->update();
    EXPECT_EQ((*material->getPasses())[0]->getRasterizerState().cullMode, gfx::CullMode::FRONT);
    EXPECT_EQ((*material->getPasses())[1]->getDefines().at("USE_COLOR"), ks::MacroValue(true));
}

TEST_F(MaterialTest, RebuildsRefillTheSharedListThenSetTheHash) {
    IntrusivePtr<Material> material = makeMaterial();
    const std::shared_ptr<Material::PassList> shared = material->getPasses();
    // Kept only to compare addresses. The rebuild may release this pass, so it is not read through
    // afterwards.
    ks::scene::Pass* old = (*shared)[0];
    const uint32_t before = material->getHash();
    EXPECT_EQ(before, 0U); // two passes of one hash cancel out
    std::vector<uint32_t> seen;
    material->getPassesUpdatedListeners().addEventListener(
        [&seen](Material* m, ks::event::Event<Material::PassesUpdated>&) {
            seen.push_back(m->getHash());
        });
    material->setEffectAsset(effect);
    ks::IPassStates lines;
    lines.primitive = gfx::PrimitiveMode::LINE_LIST;
    ks::IMaterialInfo info;
    // Changing one pass only makes the two pass hashes differ, so their XOR is no longer 0. If
    // both changed alike they would cancel out again, and the old and new hash could not be told
    // apart.
    info.states = std::vector<ks::IPassStates>{lines}; // the first pass alone
    material->fillInfo(info);
    material->update();
    EXPECT_EQ(material->getPasses(), shared);
    EXPECT_NE((*shared)[0].get(), old);
    // One event for the whole sequence: setEffectAsset and fillInfo raise none, only update does.
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(seen[0], before); // the event comes before the new hash
    EXPECT_NE(material->getHash(), before);
    EXPECT_EQ(material->getHash(), Material::getHashForMaterial(material));
    EXPECT_EQ(Material::getHashForMaterial(nullptr), 0U);

    EXPECT_TRUE(material->destroy());
    // The list is emptied in place, so a holder of the shared pointer sees it empty. Destroying
    // also notifies the listener, which makes the second event.
    EXPECT_TRUE(shared->empty());
    EXPECT_EQ(seen.size(), 2U);
    EXPECT_NE(material->getHash(), 0U); // kept until the next rebuild
}

TEST_F(MaterialTest, PropertiesUploadStoreAndRebuild) {
    IntrusivePtr<Material> material = makeMaterial();
    ks::scene::Pass* first = (*material->getPasses())[0];
    ks::scene::Pass* second = (*material->getPasses())[1];

    // Linear colours are squared on upload; the stored value stays as set.
    material->setPropertyVec4("tint", ks::Vec4{0.5F, 0.5F, 0.5F, 0.5F});
    EXPECT_EQ(uniform(first, "tint").x, 0.25F);
    // Only the colour channels are squared: 0.5 becomes 0.25 in x, while alpha stays 0.5.
    EXPECT_EQ(uniform(first, "tint").w, 0.5F);
    const auto* stored = material->getProperty("tint");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(std::get<ks::Vec4>(std::get<MaterialProperty>(*stored)).x, 0.5F);
    material->setPropertyColor("tint", ks::Color{255, 0, 255, 128});
    EXPECT_EQ(uniform(first, "tint").z, 1.0F);
    EXPECT_FLOAT_EQ(uniform(first, "tint").w, 128.0F / 255.0F);
    // A lone float does not fit this four-component property. The uniform reads 0 afterwards,
    // neither the 3 passed in nor the 1 left by the colour before it.
    material->setPropertyFloat32("tint", 3.0F);
    EXPECT_EQ(uniform(first, "tint").x, 0.0F);

    // Pass 2 of the technique shares pass 0's values.
    material->setPropertyVec4("mainColor", ks::Vec4{0.1F, 0.2F, 0.3F, 0.4F}, 0);
    // Index 1 is a position in the built list. That pass uses property index 0, so the lookup
    // reaches the value just stored for pass 0.
    const auto* shared = material->getProperty("mainColor", 1);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(std::get<ks::Vec4>(std::get<MaterialProperty>(*shared)).y, 0.2F);
    EXPECT_EQ(uniform(second, "mainColor").y, 1.0F); // applied to pass 0 only

    const auto warnings = capture([&] {
        material->setPropertyFloat32("nothing", 1.0F);
        // Only two passes were built, so index 2 is out of range even though the technique
        // declares three.
        material->setPropertyFloat32("scale", 1.0F, 2);
        EXPECT_EQ(material->getProperty("scale", 5), nullptr);
    });
    EXPECT_THAT(warnings, testing::ElementsAre("[WARN]: illegal property name: nothing.",
                                               "[WARN]: illegal pass index: 2.",
                                               "[WARN]: illegal pass index: 5."));

    // Stored values survive a reset of the stores and come back with the next rebuild.
    material->resetUniforms(false);
    // The rebuild creates new passes, so the lines below fetch them again instead of using first
    // and second.
    material->update();
    EXPECT_EQ(uniform((*material->getPasses())[0], "mainColor").y, 0.2F);
    // With true the uniforms go back to their declared defaults at once, so 1 is read without
    // another update.
    material->resetUniforms(true);
    EXPECT_EQ(uniform((*material->getPasses())[0], "mainColor").y, 1.0F);
}

TEST_F(MaterialTest, TexturesBindWithTheirSamplers) {
    IntrusivePtr<Material> material = makeMaterial();
    ks::scene::Pass* pass = (*material->getPasses())[0];
    gfx::DescriptorSet* set = pass->getDescriptorSet();
    auto* white = dynamic_cast<ks::TextureBase*>(builtins->getAsset("white-texture"));
    auto* black = dynamic_cast<ks::TextureBase*>(builtins->getAsset("black-texture"));
    // The effect declares the default by the short name "white", which ends up as the
    // white-texture asset.
    EXPECT_EQ(set->getTexture(2, 0), white->getGFXTexture());

    // The middle texture differs from its neighbours, so values shifted by one element would show
    // up. The second argument of getTexture below is the element index.
    material->setPropertyTextureBaseArray("mainTexture", {black, white, black});
    EXPECT_EQ(set->getTexture(2, 0), black->getGFXTexture());
    EXPECT_EQ(set->getTexture(2, 1), white->getGFXTexture());
    EXPECT_EQ(set->getTexture(2, 2), black->getGFXTexture());
    EXPECT_EQ(set->getSampler(2, 1), white->getGFXSampler());

    // The asset pointer is valid, but a texture that was never given an image has no GFX texture
    // to bind. That is the nullptr the warning speaks of.
    IntrusivePtr<ks::Texture2D> empty(new ks::Texture2D());
    material->_uuid = "m-1";
    const auto lines = capture([&] { material->setPropertyTextureBase("mainTexture", empty, 0); });
    char expected[128];
    // The message contains the material's address, so the expected text has to be built at run
    // time.
    std::snprintf(expected, sizeof expected,
                  "[WARN]: Material(%p, m-1)::bindTexture failed, texture is nullptr",
                  static_cast<void*>(material.get()));
    EXPECT_THAT(lines, testing::ElementsAre(expected));
    EXPECT_EQ(set->getTexture(2, 0), black->getGFXTexture()); // left as it was

    material->setPropertyNull("mainTexture", 0); // back to the declared default
    EXPECT_EQ(set->getTexture(2, 0), white->getGFXTexture());
    ASSERT_NE(material->getProperty("mainTexture", 0), nullptr);
    // Setting null leaves an entry under the name rather than erasing it, so getProperty still
    // finds something, holding the variant's first alternative.
    EXPECT_EQ(material->getProperty("mainTexture", 0)->index(), 0U);
}

TEST_F(MaterialTest, AssetsRefuseRuntimeChangesAndDefaultToMagenta) {
    IntrusivePtr<Material> material = makeMaterial();
    // The name appears in both warnings, which tells the user which asset to instantiate.
    material->setName("shared");
    const auto lines = capture([&] {
        material->recompileShaders({{"USE_COLOR", true}});
        material->overridePipelineStates(ks::IPassStates(), 0);
    });
    EXPECT_THAT(
        lines, testing::ElementsAre("[WARN]: Shaders in material asset 'shared' cannot be modified "
                                    "at runtime, please instantiate the material first.",
                                    "[WARN]: Pipeline states in material asset 'shared' cannot be "
                                    "modified at runtime, please instantiate the material first."));

    // initDefault finds its effect by this name, so it must be registered before the call; the
    // fixture's own effect is not used.
    makeEffect("builtin-unlit");
    IntrusivePtr<Material> fallback(new Material());
    capture([&] { fallback->initDefault(std::string("u-default")); });
    EXPECT_TRUE(fallback->isDefault());
    EXPECT_EQ(fallback->getEffectName(), "builtin-unlit");
    ASSERT_FALSE(fallback->getPasses()->empty());
    ks::scene::Pass* pass = (*fallback->getPasses())[0];
    EXPECT_EQ(pass->getDefines().at("USE_COLOR"), ks::MacroValue(true));
    EXPECT_EQ(uniform(pass, "mainColor").x, 1.0F);
    // Green is the telling channel: the effect's declared default is 1 in every component, so 0
    // shows that initDefault set the colour itself.
    EXPECT_EQ(uniform(pass, "mainColor").y, 0.0F);
    EXPECT_EQ(uniform(pass, "mainColor").z, 1.0F);

    IntrusivePtr<Material> copied(new Material());
    // Copying from null is accepted and leaves an empty material that can still be copied into.
    copied->copy(nullptr);
    EXPECT_TRUE(copied->getPasses()->empty());
    copied->copy(fallback);
    EXPECT_EQ(copied->getPasses()->size(), fallback->getPasses()->size());
    // Green is 0 here as well, so the copy carried the property value over and did not just
    // rebuild passes with the default of 1.
    EXPECT_EQ(uniform((*copied->getPasses())[0], "mainColor").y, 0.0F);
}

} // namespace
