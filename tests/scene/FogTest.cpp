/*
 * Covers the way from a FogInfo through its linked Fog to two pipeline macros, one for the fog
 * type and one for the accurate mode. The Fog writes them when they differ from what it wants, and
 * reports a pipeline state change only while activated. A disabled fog shows as type 4, while the
 * info remembers the authored type so that enabling can bring it back. Colour and the numeric
 * settings bypass the macros altogether.
 */
#include "kestrel/scene/Fog.h"

#include "tests/support/LogLines.h"
#include "tests/support/scene/PipelineRoot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using ks::Color;
using ks::IntrusivePtr;
using ks::MacroValue;
using ks::Vec4;
using ks::scene::Fog;
using ks::scene::FogInfo;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

class FogTest : public kstest::PipelineRootTest {
protected:
    // The two fog macros as (type, accurate); -1 for a missing one.
    std::pair<int32_t, int32_t> fogMacros() {
        const auto read = [this](const char* name) {
            const auto value = macro(name);
            // std::get throws if the macro holds another kind of value, such as a bool, so a
            // successful read also proves that it was stored as an int32_t.
            return value ? std::get<int32_t>(*value) : -1;
        };
        return {read("KS_USE_FOG"), read("KS_USE_ACCURATE_FOG")};
    }

    // Declared before info, so it is destroyed after it: the info is linked to this fog by pointer
    // once activated.
    Fog fog;
    IntrusivePtr<FogInfo> info{new FogInfo()};
};

using Macros = std::pair<int32_t, int32_t>;

} // namespace

TEST_F(FogTest, EnablingThroughTheInfoRestoresTheType) {
    info->setType(2);
    info->activate(&fog);
    // The type set beforehand doesn't reach the resource yet, because the info is still disabled.
    EXPECT_EQ(fogMacros(), Macros(4, 0)); // disabled
    EXPECT_EQ(fog.getType(), 4U);
    EXPECT_TRUE(fog.isActivated());
    EXPECT_EQ(stateChanges(), 0); // not activated while it wrote

    info->setEnabled(true);
    EXPECT_EQ(fogMacros(), Macros(2, 0));
    EXPECT_EQ(stateChanges(), 1);

    info->setEnabled(false);
    EXPECT_EQ(fogMacros(), Macros(4, 0));
    EXPECT_EQ(info->getType(), 2U); // the authored type survives

    // The resource's own switch does not know the authored type.
    fog.setEnabled(true);
    // Its type was overwritten with 4 by the disabling, so switching the resource on by itself
    // changes nothing in the macros.
    EXPECT_EQ(fogMacros(), Macros(4, 0));
    EXPECT_EQ(fog.getType(), 4U);
    fog.setEnabled(false);

    info->setEnabled(true);
    EXPECT_EQ(fogMacros(), Macros(2, 0));
    info->setType(1);
    EXPECT_EQ(fogMacros(), Macros(1, 0));
    info->setAccurate(true);
    EXPECT_EQ(fogMacros(), Macros(1, 1));
}

TEST_F(FogTest, SameValuesWriteNothing) {
    info->setEnabled(true);
    info->setType(3);
    info->activate(&fog);
    ASSERT_EQ(fogMacros(), Macros(3, 0));
    const int before = stateChanges();

    // updatePipeline compares before it writes, so repeated calls cost no further state change.
    fog.updatePipeline();
    fog.updatePipeline();
    info->setEnabled(true); // equal: nothing at all
    info->setAccurate(false);
    EXPECT_EQ(stateChanges(), before);

    // One macro off is enough for a rewrite and one report.
    macros()["KS_USE_ACCURATE_FOG"] = false; // the right value of the wrong kind
    // Of the two calls the first rewrites the macros and reports once; the second finds them
    // right. A false held as a bool doesn't count as equal to the integer 0.
    fog.updatePipeline();
    fog.updatePipeline();
    EXPECT_EQ(fogMacros(), Macros(3, 0));
    EXPECT_EQ(stateChanges(), before + 1);

    info->setEnabled(false); // back to false after a repeated true still disables
    EXPECT_EQ(fogMacros(), Macros(4, 0));
}

TEST_F(FogTest, ColourAndNumbersNeverTouchTheMacros) {
    info->activate(&fog);
    // Emptied after activation, so a single macro write by any setter below would leave an entry
    // behind.
    macros().clear();
    const int before = stateChanges();

    info->setFogColor(Color(255, 51, 0, 7));
    EXPECT_EQ(fog.getFogColor(), Color(255, 51, 0, 7));
    const Vec4& linear = fog.getColorArray();
    EXPECT_FLOAT_EQ(linear.x, 1.0F);
    // The linear form is the square of the channel: 51 / 255 = 0.2, and 0.2 * 0.2 = 0.04. The
    // alpha of 7 survives in the stored colour but isn't carried into the linear one.
    EXPECT_FLOAT_EQ(linear.y, 0.04F);
    EXPECT_FLOAT_EQ(linear.z, 0.0F);
    EXPECT_FLOAT_EQ(linear.w, 1.0F); // never written

    info->setFogDensity(1.0F);
    info->setFogStart(2.0F);
    info->setFogEnd(3.0F);
    info->setFogAtten(4.0F);
    info->setFogTop(5.0F);
    info->setFogRange(6.0F);
    EXPECT_EQ(fog.getFogDensity(), 1.0F);
    EXPECT_EQ(fog.getFogStart(), 2.0F);
    EXPECT_EQ(fog.getFogEnd(), 3.0F);
    EXPECT_EQ(fog.getFogAtten(), 4.0F);
    EXPECT_EQ(fog.getFogTop(), 5.0F);
    EXPECT_EQ(fog.getFogRange(), 6.0F);
    EXPECT_TRUE(macros().empty());
    EXPECT_EQ(stateChanges(), before);
}

TEST_F(FogTest, InitializeCopiesTheInfoAndStopsReporting) {
    info->setEnabled(true);
    info->setType(1);
    info->setAccurate(true);
    info->setFogColor(Color(0, 0, 255, 255));
    info->setFogEnd(42.0F);
    // Activated on purpose first, so that the check below shows initialize switching it off again.
    fog.activate();
    fog.initialize(*info);
    EXPECT_FALSE(fog.isActivated());
    EXPECT_TRUE(fog.isEnabled());
    EXPECT_TRUE(fog.isAccurate());
    EXPECT_EQ(fog.getType(), 1U);
    EXPECT_EQ(fog.getColorArray(), Vec4(0, 0, 1, 1));
    EXPECT_EQ(fog.getFogEnd(), 42.0F);
    const int before = stateChanges();
    fog.updatePipeline(); // writes, but reports nothing until activated
    EXPECT_EQ(fogMacros(), Macros(1, 1));
    EXPECT_EQ(stateChanges(), before);
}

// The fog reads the root's pipeline: without one it writes nothing and says so.
TEST(FogWithoutPipeline, WritesNothingAndLogs) {
    for (const bool withRoot : {false, true}) {
        SCOPED_TRACE(withRoot);
        // Declared before the fog and destroyed after it. Both rounds lack a pipeline: the first
        // has no Root, the second a Root without one.
        std::unique_ptr<ks::Root> root;
        if (withRoot) root = std::make_unique<ks::Root>(nullptr);
        Fog fog;
        IntrusivePtr<FogInfo> info = new FogInfo();
        const std::vector<std::string> lines = kstest::captureLogLines([&] {
            info->activate(&fog);
            info->setEnabled(true);
        });
        ASSERT_FALSE(lines.empty());
        EXPECT_THAT(lines[0], HasSubstr("Fog: no render pipeline"));
        // The setting is stored even though no macro could be written.
        EXPECT_TRUE(fog.isEnabled());
    }
}
