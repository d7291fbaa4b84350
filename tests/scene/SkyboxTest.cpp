/*
 * Checks how settings objects drive the skin and the sky they are activated on. Two cases run on
 * their own, one on plain skins and one on a sky without a render pipeline. The fixture then
 * installs a pipeline that counts state changes and registers the sky effect, which has to happen
 * before a sky activates because the sky looks the effect up at that point. From there a case sets
 * up the shared info, activates it on a sky, usually the one in the pipeline's scene data, and
 * reads the outcome from the macros, the global bindings, the sky's model or the captured log
 * lines.
 */
#include "kestrel/scene/Skybox.h"

#include "kestrel/assets/Material.h"
#include "kestrel/assets/Mesh.h"
#include "kestrel/assets/Texture2D.h"
#include "kestrel/assets/TextureCube.h"
#include "kestrel/renderer/core/MaterialInstance.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/renderer/render-graph/interface/RenderGraphInterfaces.h"
#include "kestrel/scene/Ambient.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/Skin.h"
#include "kestrel/scene/SubModel.h"
#include "tests/support/LogLines.h"
#include "tests/support/render/RenderCoreFixture.h"
#include "tests/support/render/SkyboxEffect.h"
#include "tests/support/scene/PipelineRoot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

using ks::IntrusivePtr;
using ks::TextureCube;
using ks::scene::Skybox;
using ks::scene::SkyboxInfo;
using testing::HasSubstr;

namespace {

// A setter on the info compares the new value with the info's own copy, not with the skin's. The
// two can therefore drift apart when the skin is changed directly, and setting the info to what it
// already holds does not bring them back together.
TEST(Skin, DefaultsAndForwardingOfChangedValuesOnly) {
    ks::scene::Skin skin;
    IntrusivePtr<ks::scene::SkinInfo> info(new ks::scene::SkinInfo());
    EXPECT_TRUE(info->isEnabled());
    EXPECT_FLOAT_EQ(info->getBlurRadius(), 0.01F);
    EXPECT_FLOAT_EQ(info->getSSSIntensity(), 3.0F);
    // No skin is attached yet, so 0.5 is only stored. The activation on the next line has to carry
    // it over.
    info->setBlurRadius(0.5F);
    info->activate(&skin);
    EXPECT_FLOAT_EQ(skin.getBlurRadius(), 0.5F);
    EXPECT_TRUE(skin.isEnabled());

    skin.setEnabled(false);
    info->setEnabled(true); // the info's own value: nothing reaches the skin
    EXPECT_FALSE(skin.isEnabled());
    // Passing through false makes both calls real changes for the info, so the final true is
    // forwarded.
    info->setEnabled(false);
    info->setEnabled(true);
    EXPECT_TRUE(skin.isEnabled());
    info->setSSSIntensity(2.0F);
    EXPECT_FLOAT_EQ(skin.getSSSIntensity(), 2.0F);

    // A skin can also take its values from an info directly, without being activated by it. It
    // sees the latest intensity, 2.0, not the default 3.0.
    ks::scene::Skin copy;
    copy.initialize(*info);
    EXPECT_FLOAT_EQ(copy.getSSSIntensity(), 2.0F);
}

// ElementsAre asks for exactly one line, so a second message would fail the case too. The sky
// gives up before it builds a model, and it does not count as activated.
TEST(SkyboxWithoutRoot, ActivateWithoutAPipelineWritesNothing) {
    Skybox sky;
    const auto lines = kstest::captureLogLines([&] { sky.activate(); });
    EXPECT_THAT(lines, testing::ElementsAre(HasSubstr("Skybox: no render pipeline")));
    EXPECT_EQ(sky.getModel(), nullptr);
    EXPECT_FALSE(sky.isActivated());
}

// A root whose classic pipeline counts state changes, the "pipeline/skybox" effect and cube
// maps of nine levels (RGBE when asked).
class SkyboxTest : public kstest::RenderCoreTest {
protected:
    // A fatal failure in the base set-up ends only that function, so it is checked here before
    // root and programLib are used. Each case gets a new info with default settings.
    void SetUp() override {
        kstest::RenderCoreTest::SetUp();
        if (HasFatalFailure()) return;
        classic = new kstest::StateCountingPipeline();
        ASSERT_TRUE(root->setRenderPipeline(classic));
        effect = kstest::registerSkyboxEffect(*programLib);
        info = new SkyboxInfo();
    }
    // Lets go of the info, the cubes and the effect before the base tear-down runs, so nothing
    // held here outlives it. The effect is null when a case has already removed it or when set-up
    // stopped early, hence the guard.
    void TearDown() override {
        info = nullptr;
        cubes.clear();
        if (effect) ks::EffectAsset::remove(effect.get());
        effect = nullptr;
        kstest::RenderCoreTest::TearDown();
    }

    // Nine levels are the full chain of a 256 texel face: 256, 128, 64 and so on down to 1. The
    // returned plain pointer stays valid until tear-down because the fixture's list keeps a
    // reference.
    TextureCube* cube(bool isRGBE = false) {
        IntrusivePtr<TextureCube> made(new TextureCube());
        ks::ITexture2DCreateInfo create;
        create.width = 256;
        create.height = 256;
        create.mipmapLevel = 9;
        made->reset(create);
        made->isRGBE = isRGBE;
        cubes.push_back(made);
        return made.get();
    }

    // Looked up through the root on each call, so a pipeline must be set first.
    Skybox& sky() { return *root->getPipeline()->getPipelineSceneData()->getSkybox(); }
    ks::MacroRecord& macros() { return root->getPipeline()->getMacros(); }
    // An absent macro comes back as nullopt and so differs from one holding false or 0. Using find
    // also avoids adding the name to the record, which operator[] would do and which would spoil
    // checks for absent macros.
    std::optional<ks::MacroValue> macro(const std::string& name) {
        const auto it = macros().find(name);
        if (it == macros().end()) return std::nullopt;
        return it->second;
    }
    ks::pipeline::GlobalDSManager& globals() { return *root->getPipeline()->getGlobalDSManager(); }
    TextureCube* defaultCube() {
        return dynamic_cast<TextureCube*>(builtins->getAsset("default-cube-texture"));
    }
    // The log lines of the activation are dropped here. A case that needs them calls capture
    // itself.
    void activate() {
        capture([&] { info->activate(&sky()); });
    }

    // A plain pointer that this fixture does not delete, kept to read stateChanges.
    kstest::StateCountingPipeline* classic{nullptr};
    IntrusivePtr<ks::EffectAsset> effect;
    IntrusivePtr<SkyboxInfo> info;
    std::vector<IntrusivePtr<TextureCube>> cubes;
};

// Follows one environment map and one diffuse map from the info to what the renderer reads: the
// pass defines, the macros and the global bindings.
TEST_F(SkyboxTest, EnabledSkyDrawsABoxWithTheSkyEffectAndWritesTheLightingMacros) {
    TextureCube* env = cube(true);
    TextureCube* diffuse = cube();
    info->setEnabled(true);
    // Written straight to the fields, so the activation has to pick the maps up. The lighting type
    // is set afterwards and so goes through the path for an active sky.
    info->_envmapHDR = env;
    info->_diffuseMapHDR = diffuse;
    activate();
    capture([&] { info->setEnvLightingType(2); });
    info->setDiffuseMap(diffuse);

    ks::scene::Model* model = sky().getModel();
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->getSubModels().size(), 1U);
    ks::scene::SubModel* sub = model->getSubModels()[0].get();
    ASSERT_NE(sub->getPass(0), nullptr);
    EXPECT_EQ(sub->getPass(0)->getProgram(), "skybox");
    // The define follows the isRGBE flag of the environment map. std::get would throw if it were
    // stored as another kind than bool.
    EXPECT_EQ(std::get<bool>(sub->getPass(0)->getDefines().at("USE_RGBE_CUBEMAP")), true);
    ASSERT_NE(sky().getMesh(), nullptr);
    EXPECT_EQ(sky().getMesh()->getRenderingSubMeshes().size(), 1U);
    // The same pointer is expected: the model draws the mesh's own sub-mesh, not a copy.
    EXPECT_EQ(sub->getSubMesh(), sky().getMesh()->getRenderingSubMeshes()[0].get());

    // With an RGBE environment map the value is 2; the default cube, which is not RGBE, gives 1 in
    // the macro case further down. KS_USE_DIFFUSEMAP is 2 here too, although the diffuse cube is
    // not flagged RGBE.
    EXPECT_EQ(macro("KS_USE_IBL"), ks::MacroValue(int32_t{2}));
    EXPECT_EQ(macro("KS_USE_DIFFUSEMAP"), ks::MacroValue(int32_t{2}));
    EXPECT_EQ(macro("KS_USE_HDR"), ks::MacroValue(true));
    EXPECT_EQ(macro("KS_IBL_CONVOLUTED"), ks::MacroValue(false));
    EXPECT_EQ(globals().getBoundTexture(5), env->getGFXTexture());
    EXPECT_EQ(globals().getBoundTexture(7), diffuse->getGFXTexture());
    EXPECT_NE(globals().getBoundSampler(5), nullptr);
    // The nine levels made by cube() arrive in the ambient settings through the environment map.
    EXPECT_EQ(root->getPipeline()->getPipelineSceneData()->getAmbient()->getMipmapCount(), 9);

    // Nothing changed: nothing is reported.
    const int before = classic->stateChanges;
    sky().updatePipeline();
    EXPECT_EQ(classic->stateChanges, before);
}

// The sky is in no scene, so nothing else commits its sub-model's set: the set it draws with
// (the last one made) is updated after its local block is bound.
TEST_F(SkyboxTest, TheSetTheSkyDrawsWithIsCommittedAfterItsBinds) {
    info->setEnabled(true);
    // Drops the calls logged during set-up, so that the last set found below belongs to the
    // activation.
    ks::gfx::test::CallLog::clear();
    activate();
    const std::vector<std::string> calls = ks::gfx::test::CallLog::names();
    // The log is searched from its end, so the first hit is the latest call and a range up to a
    // hit holds only later calls. For init, bindBuffer, update the reversed order is update,
    // bindBuffer, init: the bind is found before made, and the update before bound. Were the
    // update logged ahead of the bind, the last search would stop at bound and the check would
    // fail.
    const auto made = std::find(calls.rbegin(), calls.rend(), "DescriptorSet.init");
    ASSERT_NE(made, calls.rend());
    const auto bound = std::find(calls.rbegin(), made, "DescriptorSet.bindBuffer");
    ASSERT_NE(bound, made) << "the sky's set had no block bound";
    EXPECT_NE(std::find(calls.rbegin(), bound, "DescriptorSet.update"), bound)
        << "the sky's set was never committed after its last bind";
}

TEST_F(SkyboxTest, MacrosAreWrittenWhenAbsentOrChangedAndOtherKindsAreLeftAlone) {
    // The first activation fills the record. The edits below then give three starting points: a
    // missing macro, an integer with a stale value and a macro holding a bool where the sky writes
    // an integer.
    activate();
    macros().erase("KS_USE_HDR");
    macros()["KS_USE_IBL"] = int32_t{7};
    macros()["KS_USE_DIFFUSEMAP"] = true; // another kind
    const int before = classic->stateChanges;
    sky().setUseIBL(true);
    EXPECT_EQ(macro("KS_USE_IBL"), ks::MacroValue(int32_t{1})); // the default cube is no RGBE map
    EXPECT_EQ(macro("KS_USE_HDR"), ks::MacroValue(true));
    EXPECT_EQ(macro("KS_USE_DIFFUSEMAP"), ks::MacroValue(true));
    // Two macros were written, KS_USE_HDR and KS_USE_IBL, but the pipeline is told once for the
    // whole update.
    EXPECT_EQ(classic->stateChanges, before + 1);
    // The environment binding falls back to the default cube.
    EXPECT_EQ(globals().getBoundTexture(5), defaultCube()->getGFXTexture());
    EXPECT_EQ(globals().getBoundTexture(7), defaultCube()->getGFXTexture());
}

TEST_F(SkyboxTest, LightingTypeFallsBackWhenItsMapsAreMissing) {
    // The lambdas capture the fixture and read info when they are called, not when the table is
    // built. They therefore work on the object that the loop makes for their case.
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::function<void()> act;
        uint32_t type;
        const char* warning;
    };
    // Warning 15001 goes with the loss of image lighting, type 0; 15000 goes with losing only the
    // diffuse map, type 1. In the last case the LDR slots are complete, so type 2 holds until HDR
    // is turned on, where only an environment map is present.
    const Case cases[] = {
        {"image lighting without an envmap", [] {}, [this] { info->setEnvLightingType(1); }, 0,
         "warn 15001"},
        {"HDR off with only HDR maps",
         [this] {
             info->_envmapHDR = cube();
             info->setEnvLightingType(1);
         },
         [this] { info->setUseHDR(false); }, 0, "warn 15001"},
        {"HDR on, diffuse lighting, no HDR diffuse map",
         [this] {
             info->setUseHDR(false);
             info->_envmapLDR = cube();
             info->_diffuseMapLDR = cube();
             info->_envmapHDR = cube();
             info->setEnvLightingType(2);
         },
         [this] { info->setUseHDR(true); }, 1, "warn 15000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new info for each case, so that maps left by one case cannot satisfy the next.
        info = new SkyboxInfo();
        info->setUseHDR(true);
        // Arranged before the activation and outside the capture, so the checked lines come from
        // the act step alone.
        c.arrange();
        activate();
        const auto lines = capture(c.act);
        EXPECT_EQ(info->getEnvLightingType(), c.type);
        EXPECT_THAT(lines, testing::Contains(HasSubstr(c.warning)));
    }
}

// With HDR off, both the setter and the getter of the diffuse map use the LDR slot, and the sky
// receives the map in its LDR slot. The HDR slot stays empty.
TEST_F(SkyboxTest, InfoSettersTouchOnlyTheCurrentModesSlot) {
    activate();
    capture([&] { info->setUseHDR(false); });
    TextureCube* diffuse = cube();
    info->setDiffuseMap(diffuse);
    EXPECT_EQ(info->_diffuseMapLDR.get(), diffuse);
    EXPECT_EQ(info->_diffuseMapHDR, nullptr);
    EXPECT_EQ(sky().getDiffuseMapLDR(), diffuse);
    EXPECT_EQ(info->getDiffuseMap(), diffuse);
}

TEST_F(SkyboxTest, MaterialPropertiesReachOnlyAnEnabledSky) {
    activate(); // disabled: the material exists but is left alone
    ks::MaterialInstance* material = sky().getSkyboxMaterial();
    ASSERT_NE(material, nullptr);
    // Unwraps the property step by step and gives null when it is absent, is not a single property
    // or holds no texture. A mismatch then shows up as a failed comparison instead of a thrown
    // exception.
    const auto heldTexture = [&]() -> ks::TextureBase* {
        const ks::MaterialPropertyVariant* held = material->getProperty("environmentMap");
        const auto* value = held ? std::get_if<ks::MaterialProperty>(held) : nullptr;
        const auto* texture = value ? std::get_if<IntrusivePtr<ks::TextureBase>>(value) : nullptr;
        return texture ? texture->get() : nullptr;
    };
    ks::TextureBase* before = heldTexture();
    TextureCube* ignored = cube();
    info->setMaterialProperty("environmentMap",
                              ks::MaterialProperty(IntrusivePtr<ks::TextureBase>(ignored)));
    EXPECT_EQ(heldTexture(), before);
    EXPECT_NE(heldTexture(), ignored);

    TextureCube* other = cube();
    // Enabling happens after the material pointer was fetched, and heldTexture still reads through
    // that pointer. The case thus relies on the sky keeping the same material instance when it is
    // turned on.
    capture([&] { info->setEnabled(true); });
    info->setMaterialProperty("environmentMap",
                              ks::MaterialProperty(IntrusivePtr<ks::TextureBase>(other)));
    EXPECT_EQ(heldTexture(), other);
}

// The sky still makes a model when its effect is gone, but the model gets no sub-models, so there
// is nothing to draw.
TEST_F(SkyboxTest, AMissingSkyEffectKeepsNoMaterialAndDrawsNothing) {
    ks::EffectAsset::remove(effect.get());
    effect = nullptr;
    info->setEnabled(true);
    const auto lines = capture([&] { info->activate(&sky()); });
    EXPECT_THAT(lines, testing::Contains(HasSubstr("\"pipeline/skybox\"")));
    EXPECT_EQ(sky().getSkyboxMaterial(), nullptr);
    ASSERT_NE(sky().getModel(), nullptr);
    EXPECT_TRUE(sky().getModel()->getSubModels().empty());
}

// The sky's effect matters only to a sky that is drawn: a scene with the sky off says nothing
// of it, and a drawn sky says it once however often the scenes activate it.
TEST_F(SkyboxTest, AMissingSkyEffectIsToldOnceAndOnlyForASkyThatIsOn) {
    ks::EffectAsset::remove(effect.get());
    effect = nullptr;
    const std::string warning =
        "Skybox: effect \"pipeline/skybox\" not found, the sky is not drawn";
    struct Case {
        const char* what;
        bool enabledAtStart;
        bool turnedOnLater;
        size_t warnings;
    };
    // The last row makes five calls that could warn: three activations while off, the switch to on
    // and one more activation. One warning is expected in total.
    const Case cases[] = {
        {"off", false, false, 0},
        {"on", true, false, 1},
        {"off, then on", false, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new sky and new settings for each row, so that a warning already given in one row
        // cannot silence the next.
        Skybox skybox;
        IntrusivePtr<SkyboxInfo> settings(new SkyboxInfo());
        settings->setEnabled(c.enabledAtStart);
        std::vector<std::string> lines;
        const auto collect = [&lines](const std::vector<std::string>& more) {
            lines.insert(lines.end(), more.begin(), more.end());
        };
        for (int scene = 0; scene < 3; ++scene) {
            collect(capture([&] { settings->activate(&skybox); }));
        }
        if (c.turnedOnLater) {
            collect(capture([&] { settings->setEnabled(true); }));
            collect(capture([&] { settings->activate(&skybox); }));
        }
        // count_if returns a signed difference, so the expected size_t is cast to compare like
        // with like.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& line) {
                                    return line.find(warning) != std::string::npos;
                                }),
                  static_cast<std::ptrdiff_t>(c.warnings))
            << testing::PrintToString(lines);
        EXPECT_EQ(skybox.getSkyboxMaterial(), nullptr);
        // A missing effect does not stop the activation, unlike a missing pipeline, which leaves
        // the sky not activated.
        EXPECT_TRUE(skybox.isActivated());
    }
}

} // namespace
