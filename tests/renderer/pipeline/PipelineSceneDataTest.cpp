/*
 * Constructs a scene data object and checks the values it starts with: first its own flags and
 * shading scale, then the shadow, fog, ambient and post settings objects that it hands out without
 * any set-up call.
 */
#include "kestrel/renderer/pipeline/PipelineSceneData.h"

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/scene/Ambient.h"
#include "kestrel/scene/Fog.h"
#include "kestrel/scene/PostSettings.h"
#include "kestrel/scene/Shadows.h"

#include <gtest/gtest.h>

using ks::Color;
using ks::Vec2;
using ks::Vec3;
using ks::Vec4;

TEST(PipelineSceneData, StartsWithItsSettings) {
    ks::IntrusivePtr<ks::pipeline::PipelineSceneData> data = new ks::pipeline::PipelineSceneData();
    EXPECT_TRUE(data->isHDR());
    EXPECT_TRUE(data->getCSMSupported());
    EXPECT_EQ(data->getShadingScale(), 1.0F);

    const ks::scene::Shadows* shadows = data->getShadows();
    // ASSERT rather than EXPECT: a null pointer has to end the test here, since the next lines
    // dereference it.
    ASSERT_NE(shadows, nullptr);
    EXPECT_FALSE(shadows->isEnabled());
    EXPECT_EQ(shadows->getType(), 2U);
    EXPECT_EQ(shadows->getPlaneBias(), 1.0F);
    EXPECT_EQ(shadows->getMaxReceived(), 4U);
    EXPECT_EQ(shadows->getShadowMapSize(), Vec2(1024.0F, 1024.0F));
    EXPECT_EQ(shadows->getNormal(), Vec3(0, 1, 0));
    EXPECT_EQ(shadows->getShadowColor(), Color(0, 0, 0, 76));
    // The float colour isn't the byte colour divided by 255: 76 / 255 is about 0.298, and this
    // exact comparison expects 0.29999998.
    EXPECT_EQ(shadows->getShadowColor4f(), Vec4(0.0F, 0.0F, 0.0F, 0.29999998F));
    EXPECT_EQ(shadows->getSphere()._radius, 0.01F);
    EXPECT_EQ(shadows->getMatLight(), ks::Mat4());
    EXPECT_EQ(shadows->getMaterial(), nullptr);

    const ks::scene::Fog* fog = data->getFog();
    ASSERT_NE(fog, nullptr);
    EXPECT_FALSE(fog->isEnabled());
    EXPECT_EQ(fog->getType(), 0U);
    EXPECT_EQ(fog->getFogColor(), Color(200, 200, 200, 255));
    // Held apart from the byte colour above, as 200 / 255 would be about 0.78 and not 0.2.
    EXPECT_EQ(fog->getColorArray(), Vec4(0.2F, 0.2F, 0.2F, 1.0F));
    EXPECT_EQ(fog->getFogEnd(), 300.0F);

    const ks::scene::Ambient* ambient = data->getAmbient();
    ASSERT_NE(ambient, nullptr);
    EXPECT_EQ(ambient->getSkyIllumHDR(), 0.0F);
    EXPECT_EQ(ambient->getSkyIllumLDR(), 0.0F);
    EXPECT_EQ(ambient->getSkyColorHDR(), Vec4(0.2F, 0.5F, 0.8F, 1.0F));
    EXPECT_EQ(ambient->getMipmapCount(), 1);
    EXPECT_FALSE(ambient->isEnabled());

    ASSERT_NE(data->getPostSettings(), nullptr);
    EXPECT_EQ(data->getPostSettings()->getToneMappingType(), 0U);
}
