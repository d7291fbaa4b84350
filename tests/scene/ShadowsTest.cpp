/*
 * Checks the shadow settings on both sides: the ShadowsInfo record, and the Shadows resource that
 * activate links it to. After activation most setters of the record reach the resource at once,
 * and a change of kind or of enabling shows in the pipeline's KS_SHADOW_TYPE macro. Planar shadows
 * also need materials from a registered effect, so their tests run on a fixture that can register
 * it or leave it out. The remaining tests cover colour, plane and size, and a resource used with
 * no pipeline.
 */
#include "kestrel/scene/Shadows.h"

#include "kestrel/assets/Material.h"
#include "kestrel/gfx/base/GFXShader.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Pass.h"
#include "tests/support/LogLines.h"
#include "tests/support/render/PlanarShadowEffect.h"
#include "tests/support/render/RenderCoreFixture.h"
#include "tests/support/scene/NodeBuilders.h"
#include "tests/support/scene/PipelineRoot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using ks::Color;
using ks::IntrusivePtr;
using ks::MacroValue;
using ks::Material;
using ks::Vec2;
using ks::Vec3;
using ks::Vec4;
using ks::scene::Shadows;
using ks::scene::ShadowsInfo;
using testing::HasSubstr;

namespace {

// Only for a material that has at least one pass, since the list is read without a check.
const ks::MacroRecord& firstPassDefines(const Material* material) {
    return (*material->getPasses())[0]->getDefines();
}

// Planar shadows draw with materials of the "pipeline/planar-shadow" effect: a root with a
// classic pipeline and program library (RenderCoreTest) and, unless a test leaves it out, the
// test tree's planar-shadow effect.
class PlanarShadowsTest : public kstest::RenderCoreTest {
protected:
    // Effects are registered by name outside the fixture, so this one is removed here; otherwise
    // MissingEffectKeepsNoMaterial could find it after another test. The resource is destroyed
    // first, while the base fixture's root and program library still exist.
    void TearDown() override {
        shadows.destroy();
        ks::EffectAsset::remove("pipeline/planar-shadow");
        kstest::RenderCoreTest::TearDown();
    }
    void registerEffect() { effect = kstest::registerPlanarShadowEffect(*programLib); }
    // An absent macro gives nullopt, so a test can tell it from the 0 written for disabled
    // shadows.
    std::optional<MacroValue> shadowType() {
        const ks::MacroRecord& macros = root->getPipeline()->getMacros();
        const auto it = macros.find("KS_SHADOW_TYPE");
        if (it == macros.end()) return std::nullopt;
        return it->second;
    }

    IntrusivePtr<ks::EffectAsset> effect;
    Shadows shadows;
    IntrusivePtr<ShadowsInfo> info{new ShadowsInfo()};
};

using ShadowsTest = kstest::PipelineRootTest;

} // namespace

TEST_F(PlanarShadowsTest, PlanarMakesBothMaterialsAndEachKindItsMacro) {
    registerEffect();
    info->setEnabled(true);
    info->activate(&shadows);
    EXPECT_EQ(shadowType(), MacroValue(1));
    ASSERT_NE(shadows.getMaterial(), nullptr);
    ASSERT_NE(shadows.getInstancingMaterial(), nullptr);
    EXPECT_EQ(shadows.getMaterial()->getEffectAsset(), effect.get());
    EXPECT_EQ(shadows.getInstancingMaterial()->getEffectAsset(), effect.get());
    EXPECT_EQ(firstPassDefines(shadows.getInstancingMaterial()).at("USE_INSTANCING"),
              MacroValue(true));
    EXPECT_FALSE(firstPassDefines(shadows.getMaterial()).contains("USE_INSTANCING"));

    info->setType(1);
    EXPECT_EQ(shadowType(), MacroValue(2));
    info->setEnabled(false);
    EXPECT_EQ(shadowType(), MacroValue(0));
    EXPECT_EQ(shadows.getType(), 1U); // disabling keeps the kind
    // The resource takes no kind while disabled, but the record keeps the 0. Enabling then hands
    // it on, and the macro goes to 1, the value for planar.
    info->setType(0);
    EXPECT_EQ(shadows.getType(), Shadows::TYPE_NONE); // a disabled resource takes no kind
    info->setEnabled(true);
    EXPECT_EQ(shadowType(), MacroValue(1));
}

TEST_F(PlanarShadowsTest, ShadersComeFromTheFirstPassOfEachMaterial) {
    registerEffect();
    ks::gfx::Shader* plain = nullptr;
    ks::gfx::Shader* instanced = nullptr;
    kstest::captureLogLines([&] {
        // activate was not called: asking for a shader is enough to make the material.
        plain = shadows.getPlanarShader({});
        instanced = shadows.getPlanarInstanceShader({});
    });
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(instanced, nullptr);
    EXPECT_NE(plain, instanced); // USE_INSTANCING makes another variant
    EXPECT_EQ(plain, (*shadows.getMaterial()->getPasses())[0]->getShaderVariant({}));
    EXPECT_EQ(shadows.getPlanarShader({}), plain); // made once, kept

    // This reference lets the test look at the material after shadows.destroy(). Its passes are
    // gone at once, while the check that it is destroyed waits until the deferred list has been
    // run.
    IntrusivePtr<Material> held = shadows.getMaterial();
    shadows.destroy();
    EXPECT_EQ(shadows.getMaterial(), nullptr);
    EXPECT_EQ(shadows.getInstancingMaterial(), nullptr);
    EXPECT_TRUE(held->getPasses()->empty());
    ks::KSObject::deferredDestroy();
    EXPECT_TRUE(held->isDestroyed());
}

// Without the effect nothing is kept and nothing draws; the effect arriving later is used.
TEST_F(PlanarShadowsTest, MissingEffectKeepsNoMaterial) {
    std::vector<std::string> lines = capture([&] {
        EXPECT_EQ(shadows.getPlanarShader({}), nullptr);
        EXPECT_EQ(shadows.getPlanarInstanceShader({}), nullptr);
        shadows.setEnabled(true);
        shadows.setType(Shadows::TYPE_PLANAR);
    });
    EXPECT_EQ(shadows.getMaterial(), nullptr);
    EXPECT_EQ(shadows.getInstancingMaterial(), nullptr);
    EXPECT_EQ(shadowType(), MacroValue(1));
    // Several calls in the block need the effect, yet one message is expected: the missing effect
    // is reported once.
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_THAT(lines[0], HasSubstr("Shadows: effect \"pipeline/planar-shadow\" not found"));

    registerEffect();
    capture([&] { EXPECT_NE(shadows.getPlanarShader({}), nullptr); });
    EXPECT_NE(shadows.getMaterial(), nullptr);
}

TEST(ShadowsWithoutPipeline, ActivateDoesNothing) {
    Shadows shadows;
    IntrusivePtr<ShadowsInfo> info = new ShadowsInfo();
    info->setEnabled(true);
    info->activate(&shadows);
    EXPECT_TRUE(shadows.isEnabled());
    EXPECT_EQ(shadows.getType(), 0U);
    EXPECT_EQ(shadows.getMaterial(), nullptr);
    EXPECT_EQ(shadows.getInstancingMaterial(), nullptr);
    ks::KSObject::deferredDestroy(); // the materials made without an effect
}

TEST_F(ShadowsTest, InfoForwardsPlaneColourAndSize) {
    Shadows shadows;
    // The default colour's float form before any colour is set, bit for bit what setting it gives.
    EXPECT_EQ(shadows.getShadowColor4f(), Vec4(0.0F, 0.0F, 0.0F, 76.0F / 255.0F));
    IntrusivePtr<ShadowsInfo> info = new ShadowsInfo();
    info->setType(1); // shadow maps need no material
    info->activate(&shadows);
    EXPECT_EQ(macro("KS_SHADOW_TYPE"), MacroValue(0));
    EXPECT_FLOAT_EQ(shadows.getShadowColor4f().w, 76.0F / 255.0F);
    EXPECT_FALSE(shadows.isShadowMapDirty()); // same size

    info->setPlaneDirection(Vec3(1, 0, 0));
    info->setPlaneHeight(2.0F);
    info->setPlaneBias(0.5F);
    info->setMaxReceived(9);
    info->setShadowColor(Color(255, 0, 51, 255));
    EXPECT_EQ(shadows.getNormal(), Vec3(1, 0, 0));
    EXPECT_EQ(shadows.getDistance(), 2.0F);
    EXPECT_EQ(shadows.getPlaneBias(), 0.5F);
    EXPECT_EQ(shadows.getMaxReceived(), 9U);
    EXPECT_EQ(shadows.getShadowColor(), Color(255, 0, 51, 255));
    // Each channel is divided by 255: 51 / 255 is 0.2 and 255 / 255 is 1.
    EXPECT_EQ(shadows.getShadowColor4f(), Vec4(1.0F, 0.0F, 0.2F, 1.0F));

    // The info's size always marks the map dirty, the same size included.
    info->setShadowMapSize(1024.0F);
    EXPECT_TRUE(shadows.isShadowMapDirty());
    EXPECT_EQ(info->getSize(), Vec2(1024.0F, 1024.0F));

    // initialize re-makes the map only for a change above 0.1.
    struct Case {
        float size;
        bool dirty;
    };
    // The rows build on each other, as the stored size carries over, starting from 1024. 1024.05
    // is 0.05 away and is not taken; 1024.2 is 0.2 from 1024 and is; 1024.25 is then 0.05 from
    // 1024.2 and is not. Measured from 1024 instead, the last row would be dirty.
    for (const Case& c : {Case{1024.05F, false}, Case{1024.2F, true}, Case{1024.25F, false}}) {
        SCOPED_TRACE(c.size);
        shadows.setShadowMapDirty(false);
        info->setSize(Vec2(c.size, c.size));
        shadows.initialize(*info);
        EXPECT_EQ(shadows.isShadowMapDirty(), c.dirty);
    }
    EXPECT_EQ(shadows.getShadowMapSize(), Vec2(1024.2F, 1024.2F));
}

TEST(ShadowsInfo, PlaneFromNodeTouchesOnlyTheInfo) {
    Shadows shadows;
    IntrusivePtr<ShadowsInfo> info = new ShadowsInfo();
    info->activate(&shadows);
    kstest::NodePtr node = kstest::makeNode("plane");
    node->setRotation(1, 0, 0, 0); // 180° about x
    node->setPosition(5, 3, 7);
    // The rotation turns the up direction (0, 1, 0) into (0, -1, 0). The height is that direction
    // dotted with the node's position: 5 * 0 + 3 * -1 + 7 * 0 = -3.
    info->setPlaneFromNode(node);
    EXPECT_NEAR(info->getPlaneDirection().x, 0.0F, 1e-6F);
    EXPECT_NEAR(info->getPlaneDirection().y, -1.0F, 1e-6F);
    EXPECT_NEAR(info->getPlaneDirection().z, 0.0F, 1e-6F);
    EXPECT_NEAR(info->getPlaneHeight(), -3.0F, 1e-5F);
    // The record is linked to shadows, but this setter changes the record alone: the resource
    // keeps its default plane.
    EXPECT_EQ(shadows.getNormal(), Vec3(0, 1, 0));
    EXPECT_EQ(shadows.getDistance(), 0.0F);
}
