/*
 * Checks how sky and ground lighting values travel from an AmbientInfo, which holds the edits, to
 * an Ambient resource that activate links to it. Both keep an HDR and an LDR form of the values,
 * and the scene data's HDR flag picks the form that the unsuffixed accessors use. Edits made
 * before activate wait in the info and are copied over by it; later ones through the unsuffixed
 * setters go straight on to the resource. The last test runs without the pipeline fixture, where
 * no flag can be read.
 */
#include "kestrel/scene/Ambient.h"

#include "tests/support/LogLines.h"
#include "tests/support/scene/PipelineRoot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

using ks::Color;
using ks::IntrusivePtr;
using ks::Vec4;
using ks::scene::Ambient;
using ks::scene::AmbientInfo;
using testing::HasSubstr;

namespace {

using AmbientTest = kstest::PipelineRootTest;

} // namespace

TEST_F(AmbientTest, TheModeChoosesTheFormOnInfoAndResource) {
    Ambient resource;
    IntrusivePtr<AmbientInfo> info = new AmbientInfo();
    info->activate(&resource);

    sceneData().setHDR(true);
    info->setSkyIllum(5000.0F);
    info->setSkyColor(Vec4(1, 2, 3, 4));
    info->setGroundAlbedo(Vec4(5, 6, 7, 8));
    EXPECT_EQ(info->getSkyIllumHDR(), 5000.0F);
    EXPECT_EQ(resource.getSkyIllumHDR(), 5000.0F);
    EXPECT_EQ(resource.getSkyColorHDR(), Vec4(1, 2, 3, 4));
    EXPECT_EQ(resource.getGroundAlbedoHDR(), Vec4(5, 6, 7, 8));
    // The LDR forms keep what activate copied.
    EXPECT_EQ(info->getSkyIllumLDR(), 20000.0F);
    EXPECT_EQ(resource.getSkyIllumLDR(), 20000.0F);
    EXPECT_EQ(resource.getSkyColorLDR(), Vec4(0.2F, 0.5F, 0.8F, 1.0F));
    EXPECT_EQ(resource.getGroundAlbedoLDR(), Vec4(0.2F, 0.2F, 0.2F, 1.0F));
    EXPECT_EQ(info->getSkyIllum(), 5000.0F);
    EXPECT_EQ(resource.getSkyColor(), Vec4(1, 2, 3, 4));

    // Changing the flag converts nothing: both sides now answer from their LDR fields, still at
    // the 20000 that activate copied.
    sceneData().setHDR(false);
    EXPECT_EQ(info->getSkyIllum(), 20000.0F);
    EXPECT_EQ(resource.getSkyIllum(), 20000.0F);
    EXPECT_EQ(resource.getGroundAlbedo(), Vec4(0.2F, 0.2F, 0.2F, 1.0F));
    // Bytes become floats by plain division by 255, with no gamma step: 51 / 255 = 0.2. In LDR
    // mode the HDR colour stays at (1, 2, 3, 4).
    info->setSkyLightingColor(Color(255, 0, 51, 255));
    EXPECT_EQ(info->getSkyColorLDR(), Vec4(1.0F, 0.0F, 0.2F, 1.0F));
    EXPECT_EQ(resource.getSkyColorLDR(), Vec4(1.0F, 0.0F, 0.2F, 1.0F));
    EXPECT_EQ(resource.getSkyColorHDR(), Vec4(1, 2, 3, 4));
    // Alpha is stored as given, here 0, although the conversion back to a display colour gives 255
    // whatever the stored alpha.
    info->setGroundLightingColor(Color(0, 255, 0, 0));
    EXPECT_EQ(resource.getGroundAlbedoLDR(), Vec4(0.0F, 1.0F, 0.0F, 0.0F));
}

// Channels are divided by the largest one only when it exceeds 1, then multiplied by 255 and
// truncated. For a stored red of 2, the blue 0.5 becomes 0.25, and 63.75 is cut to 63.
TEST(AmbientColor, DisplayColourFitsTheBrightestChannel) {
    struct Case {
        Vec4 stored;
        Color shown;
    };
    const Case cases[] = {
        {{2.0F, 1.0F, 0.5F, 1.0F}, {255, 127, 63, 255}},  // scaled by 1/2
        {{0.5F, 0.25F, 0.0F, 1.0F}, {127, 63, 0, 255}},   // truncated, not rounded
        {{1.0F, 1.0F, 1.0F, 0.0F}, {255, 255, 255, 255}}, // alpha is always opaque
        {{0.0F, 0.0F, 0.0F, 1.0F}, {0, 0, 0, 255}},       // black is not blown up
        {{0.0F, 8.0F, 4.0F, 1.0F}, {0, 255, 127, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.shown.r));
        EXPECT_EQ(AmbientInfo::toDisplayColor(c.stored), c.shown);
    }
}

// Each getter call gives its own colour: a result held by the caller stays as it was when a
// later call converts another colour.
TEST_F(AmbientTest, ColourGettersReturnIndependentValues) {
    // Must hold at compile time: with a returned reference to shared storage, the second getter
    // call below could overwrite the first result.
    static_assert(
        !std::is_reference_v<decltype(std::declval<AmbientInfo>().getSkyLightingColor())>);
    IntrusivePtr<AmbientInfo> info = new AmbientInfo();
    info->setSkyColor(Vec4(2.0F, 1.0F, 0.5F, 1.0F));
    info->setGroundAlbedo(Vec4(0.5F, 0.25F, 0.0F, 1.0F));
    // Binding a returned temporary to a const reference extends its life to the end of the scope,
    // so both colours can be compared after both calls.
    const Color& sky = info->getSkyLightingColor();
    const Color& ground = info->getGroundLightingColor();
    EXPECT_EQ(sky, Color(255, 127, 63, 255));
    EXPECT_EQ(ground, Color(127, 63, 0, 255));
}

TEST_F(AmbientTest, ActivateCopiesEditsMadeBeforeIt) {
    Ambient resource;
    resource.setMipmapCount(7);
    resource.setEnabled(true);
    IntrusivePtr<AmbientInfo> info = new AmbientInfo();
    // The flag must be set before setSkyIllum, which picks its field by it. The two suffixed
    // setters that follow name their form and ignore the flag.
    sceneData().setHDR(true);
    info->setSkyIllum(100.0F);
    info->setSkyColorLDR(Vec4(9, 9, 9, 9));
    info->setGroundAlbedoHDR(Vec4(3, 3, 3, 3));
    EXPECT_EQ(resource.getSkyIllumHDR(), 0.0F); // not linked yet

    info->activate(&resource);
    EXPECT_EQ(info->getResource(), &resource);
    EXPECT_EQ(resource.getSkyIllumHDR(), 100.0F);
    EXPECT_EQ(resource.getSkyIllumLDR(), 20000.0F);
    EXPECT_EQ(resource.getSkyColorLDR(), Vec4(9, 9, 9, 9));
    EXPECT_EQ(resource.getGroundAlbedoHDR(), Vec4(3, 3, 3, 3));
    EXPECT_EQ(resource.getSkyColorHDR(), Vec4(0.2F, 0.5F, 0.8F, 1.0F));
    // The skybox's and the script's fields are not the info's.
    EXPECT_EQ(resource.getMipmapCount(), 7);
    EXPECT_TRUE(resource.isEnabled());

    // Underscore access does not reach the resource.
    info->setSkyIllumHDR(1.0F);
    EXPECT_EQ(resource.getSkyIllumHDR(), 100.0F);
}

TEST(AmbientWithoutPipeline, StoresNothingAndReadsTheLDRForm) {
    Ambient resource;
    IntrusivePtr<AmbientInfo> info = new AmbientInfo();
    info->activate(&resource);
    // With no pipeline to give the mode, the unsuffixed setter logs and drops the value, so both
    // forms keep 20000 on both sides.
    const std::vector<std::string> lines =
        kstest::captureLogLines([&] { info->setSkyIllum(5.0F); });
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines[0], HasSubstr("Ambient: no render pipeline"));
    EXPECT_EQ(info->getSkyIllumHDR(), 20000.0F);
    EXPECT_EQ(info->getSkyIllumLDR(), 20000.0F);
    EXPECT_EQ(resource.getSkyIllumHDR(), 20000.0F);
    EXPECT_EQ(resource.getSkyIllumLDR(), 20000.0F);
    // A suffixed setter needs no mode and still stores. The colour getter falls back to the LDR
    // form: 0.5 * 255 = 127.5, cut to 127.
    info->setSkyColorLDR(Vec4(0.5F, 0.25F, 0.0F, 1.0F));
    EXPECT_EQ(info->getSkyLightingColor(), Color(127, 63, 0, 255));
}
