/*
 * Checks how DebugView turns its settings into the integer macro KS_USE_DEBUG_VIEW and when the
 * root hears of a change. The value is 1 while a single mode is set; otherwise it is 2 if one of
 * the low 16 composite bits is off, lighting leaves out albedo or cascades are coloured, and 0
 * when none of these holds. A report follows a change of the macro, not of a setting, so a setting
 * that leaves the value as it was stays silent.
 */
#include "kestrel/renderer/pipeline/common/DebugView.h"

#include "kestrel/renderer/root/Root.h"
#include "tests/support/scene/PipelineRoot.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace {

using ks::pipeline::DebugView;

class DebugViewTest : public kstest::PipelineRootTest {
protected:
    DebugView& view() { return *root->getDebugView(); }
    // Empty while the macro is not defined, which is different from a macro holding 0.
    std::optional<ks::MacroValue> debugMacro() { return macro("KS_USE_DEBUG_VIEW"); }
};

TEST_F(DebugViewTest, TheRootResetsWithoutApplying) {
    ASSERT_NE(root->getDebugView(), nullptr);
    EXPECT_EQ(view().getSingleMode(), 0U);
    // Compares the low 16 bits; the upper ones have no effect on the macro and are masked out.
    EXPECT_EQ(view().getCompositeModeValue() & 0xFFFFU, 0xFFFFU);
    EXPECT_TRUE(view().isLightingWithAlbedo());
    EXPECT_FALSE(view().isCsmLayerColoration());
    EXPECT_FALSE(view().isEnabled());
    EXPECT_EQ(debugMacro(), std::nullopt);
    EXPECT_EQ(stateChanges(), 0);

    // The script reset applies: the macro appears with 0 and the scenes are told once.
    view().reset();
    EXPECT_EQ(debugMacro(), ks::MacroValue(int32_t{0}));
    EXPECT_EQ(stateChanges(), 1);
}

TEST_F(DebugViewTest, SettingsChooseTheMacro) {
    // Sets the macro to 0 first, so that the first step, a second reset, has nothing to report.
    view().reset();
    struct Step {
        const char* what;
        std::function<void(DebugView&)> change;
        int32_t macro;
        bool reported; // a state change reaches the root
        bool enabled;
    };
    // State carries over from step to step. Index 35 lands on bit 35 % 32 = 3, which is why
    // turning 3 back on undoes it. Bit 20, once off, stays off to the end without showing in the
    // macro.
    const Step steps[] = {
        {"reset again", [](DebugView& v) { v.reset(); }, 0, false, false},
        {"composite 3 off", [](DebugView& v) { v.enableCompositeMode(3, false); }, 2, true, true},
        {"composite 3 on", [](DebugView& v) { v.enableCompositeMode(3, true); }, 0, true, false},
        {"composite 35 off clears bit 3", [](DebugView& v) { v.enableCompositeMode(35, false); }, 2,
         true, true},
        {"composite 3 on again", [](DebugView& v) { v.enableCompositeMode(3, true); }, 0, true,
         false},
        {"an upper bit off counts for nothing",
         [](DebugView& v) { v.enableCompositeMode(20, false); }, 0, false, false},
        {"single mode 5", [](DebugView& v) { v.setSingleMode(5); }, 1, true, true},
        {"single mode wins over lighting without albedo",
         [](DebugView& v) { v.setLightingWithAlbedo(false); }, 1, false, true},
        {"single mode off leaves lighting without albedo", [](DebugView& v) { v.setSingleMode(0); },
         2, true, true},
        {"lighting with albedo", [](DebugView& v) { v.setLightingWithAlbedo(true); }, 0, true,
         false},
        {"cascade colouring", [](DebugView& v) { v.setCsmLayerColoration(true); }, 2, true, true},
        {"cascade colouring again", [](DebugView& v) { v.setCsmLayerColoration(true); }, 2, false,
         true},
        {"cascade colouring off", [](DebugView& v) { v.setCsmLayerColoration(false); }, 0, true,
         false},
        {"all composites off", [](DebugView& v) { v.enableAllCompositeMode(false); }, 2, true,
         true},
        {"all composites on", [](DebugView& v) { v.enableAllCompositeMode(true); }, 0, true, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const int before = stateChanges();
        step.change(view());
        EXPECT_EQ(debugMacro(), ks::MacroValue(step.macro));
        EXPECT_EQ(stateChanges() - before, step.reported ? 1 : 0);
        EXPECT_EQ(view().isEnabled(), step.enabled);
    }
}

TEST_F(DebugViewTest, CompositeModesAreBitsModulo32) {
    view().enableCompositeMode(35, false);
    EXPECT_FALSE(view().isCompositeModeEnabled(3));
    EXPECT_FALSE(view().isCompositeModeEnabled(35));
    EXPECT_TRUE(view().isCompositeModeEnabled(4));

    // The upper 16 bits survive both reset and enabling all.
    view().enableCompositeMode(20, true);
    view().reset();
    EXPECT_TRUE(view().isCompositeModeEnabled(20));
    EXPECT_TRUE(view().isCompositeModeEnabled(3));
    view().enableAllCompositeMode(false);
    EXPECT_TRUE(view().isCompositeModeEnabled(20));
    EXPECT_FALSE(view().isCompositeModeEnabled(15));
    // With bit 20 off, enabling all must leave it off: that call changes bits 0 to 15 and no
    // others.
    view().enableCompositeMode(20, false);
    view().enableAllCompositeMode(true);
    EXPECT_FALSE(view().isCompositeModeEnabled(20));
    EXPECT_TRUE(view().isCompositeModeEnabled(0));
}

TEST_F(DebugViewTest, AMacroOfAnotherKindIsReplaced) {
    macros()["KS_USE_DEBUG_VIEW"] = false; // 0 as a boolean is not the integer 0
    view().applyDebugViewMacro();
    EXPECT_EQ(debugMacro(), ks::MacroValue(int32_t{0}));
    // The count starts at 0, because the root's own reset applied nothing.
    EXPECT_EQ(stateChanges(), 1);
}

TEST(DebugViewWithoutRoot, ChangesStayLocal) {
    // Ends the test if a root is alive, since the changes below are meant to run without one.
    ASSERT_EQ(ks::Root::getInstance(), nullptr);
    DebugView view;
    view.resetState();
    view.setSingleMode(2);
    view.enableCompositeMode(1, false);
    EXPECT_TRUE(view.isEnabled());
    // Composite bit 1 is off too, which alone would give 2; the single mode takes precedence.
    EXPECT_EQ(view.getMacroValue(), 1);
}

} // namespace
