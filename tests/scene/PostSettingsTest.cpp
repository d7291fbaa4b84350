/*
 * Checks how a PostSettingsInfo keeps a tone mapping type until activate links it to a
 * PostSettings, and what a write does from then on: it stores the value, sets a macro and reports
 * a state change. The macros and the report count add up over a test, so a test clears the macros
 * or notes the count before the step it measures. The last test has no pipeline fixture, so it
 * looks at the log instead.
 */
#include "kestrel/scene/PostSettings.h"

#include "tests/support/LogLines.h"
#include "tests/support/scene/PipelineRoot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using ks::IntrusivePtr;
using ks::MacroValue;
using ks::scene::PostSettings;
using ks::scene::PostSettingsInfo;
using testing::HasSubstr;

namespace {

using PostSettingsTest = kstest::PipelineRootTest;

} // namespace

TEST_F(PostSettingsTest, StoresUntilActivatedThenWritesEveryTime) {
    PostSettings resource;
    IntrusivePtr<PostSettingsInfo> info = new PostSettingsInfo();
    info->setToneMappingType(1);
    EXPECT_FALSE(macro("KS_TONE_MAPPING_TYPE").has_value());
    EXPECT_EQ(resource.getToneMappingType(), 0U);

    info->activate(&resource);
    EXPECT_EQ(macro("KS_TONE_MAPPING_TYPE"), MacroValue(1));
    EXPECT_EQ(resource.getToneMappingType(), 1U);
    EXPECT_EQ(stateChanges(), 1);

    // The same type again is written and reported again: no comparison with the record.
    macros().clear();
    info->setToneMappingType(1);
    EXPECT_EQ(macro("KS_TONE_MAPPING_TYPE"), MacroValue(1));
    resource.setToneMappingType(1);
    // One report came from activate. The info's setter, which passes the value on to the linked
    // resource, and the direct setter add one each, which makes 3.
    EXPECT_EQ(stateChanges(), 3);

    // A fresh initialize stops the reports until the next activate.
    resource.initialize(*info);
    resource.setToneMappingType(2);
    EXPECT_EQ(macro("KS_TONE_MAPPING_TYPE"), MacroValue(2));
    EXPECT_EQ(stateChanges(), 3);
}

TEST_F(PostSettingsTest, ActivateWithNullOnlyUnlinks) {
    PostSettings resource;
    IntrusivePtr<PostSettingsInfo> info = new PostSettingsInfo();
    info->activate(&resource);
    const int before = stateChanges();
    macros().clear();

    info->activate(nullptr);
    EXPECT_EQ(info->getResource(), nullptr);
    // With the link gone the 3 stays in the info, so the resource keeps its 0.
    info->setToneMappingType(3);
    EXPECT_EQ(resource.getToneMappingType(), 0U);
    EXPECT_TRUE(macros().empty());
    EXPECT_EQ(stateChanges(), before);
}

TEST(PostSettingsWithoutPipeline, WritesNothingAndLogs) {
    PostSettings resource;
    IntrusivePtr<PostSettingsInfo> info = new PostSettingsInfo();
    info->setToneMappingType(2);
    const std::vector<std::string> lines =
        kstest::captureLogLines([&] { info->activate(&resource); });
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_THAT(lines[0], HasSubstr("PostSettings: no render pipeline"));
    // A missing pipeline stops only the macro: the value is still stored and the activation still
    // counts.
    EXPECT_EQ(resource.getToneMappingType(), 2U);
    EXPECT_TRUE(resource.isActivated());
}
