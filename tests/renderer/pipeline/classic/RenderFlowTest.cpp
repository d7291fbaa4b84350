/*
 * Drives a RenderFlow through initialize, activate, render and destroy using stages that log each
 * call as a string, so that call order can be compared as an exact list. The fixture brings up a
 * recording device first, because a stage picks its device up when it is constructed. The journal
 * is shared by the stages of a test, so tests clear it between phases to look at one phase alone.
 * Reference counts are read through handles the test keeps, which shows who still holds a stage.
 */
#include "kestrel/renderer/pipeline/classic/RenderFlow.h"

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/renderer/pipeline/classic/RenderStage.h"
#include "tests/support/gfx/RecordingDevice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using ks::IntrusivePtr;
using ks::pipeline::RenderFlow;
using ks::pipeline::RenderFlowInfo;
using ks::pipeline::RenderStage;
using ks::pipeline::RenderStageInfo;
using testing::ElementsAre;
using testing::ElementsAreArray;

namespace {

// A stage that writes what its flow asks of it into a shared journal.
class JournalStage final : public RenderStage {
public:
    explicit JournalStage(std::vector<std::string>* journal) : _journal(journal) {}
    // The base call runs first, so the entry is written only once the stage's own activation is
    // done.
    void activate(ks::pipeline::RenderPipeline* pipeline, RenderFlow* flow) override {
        RenderStage::activate(pipeline, flow);
        _journal->push_back("activate " + getName());
    }
    // Does not call the base and ignores the camera, which is why the tests can render with null.
    void render(ks::scene::Camera* /*camera*/) override {
        _journal->push_back("render " + getName());
    }
    // The name is read after the base teardown, so entries such as "destroy first" rely on the
    // name surviving RenderStage::destroy().
    void destroy() override {
        RenderStage::destroy();
        _journal->push_back("destroy " + getName());
    }

private:
    // Borrowed from the fixture, so it must outlive the stage.
    std::vector<std::string>* _journal;
};

class RenderFlowTest : public testing::Test {
protected:
    // A failed ASSERT in SetUp keeps the test body from running, so no stage is built without a
    // device.
    void SetUp() override { ASSERT_TRUE(device.initialize(ks::gfx::DeviceInfo())); }
    void TearDown() override { device.destroy(); }

    // The caller gets the sole reference to the stage, and the exact counts in the tests build on
    // that.
    IntrusivePtr<RenderStage> stage(const std::string& name, uint32_t priority) {
        IntrusivePtr<RenderStage> made = new JournalStage(&journal);
        RenderStageInfo info;
        info.name = name;
        info.priority = priority;
        made->initialize(info);
        return made;
    }
    // The list is taken by value and moved into a local info. When the info and the caller's
    // temporary list are gone, the flow's own references are the ones left besides the test's
    // handles.
    IntrusivePtr<RenderFlow> flowOf(std::vector<IntrusivePtr<RenderStage>> stages) {
        IntrusivePtr<RenderFlow> flow = new RenderFlow();
        RenderFlowInfo info;
        info.name = "flow";
        info.priority = 3;
        info.tag = 9;
        info.stages = std::move(stages);
        EXPECT_TRUE(flow->initialize(info));
        return flow;
    }

    ks::gfx::test::RecordingDevice device;
    std::vector<std::string> journal;
};

TEST_F(RenderFlowTest, StagesRunInPriorityOrderFixedAtActivation) {
    struct Case {
        std::vector<std::pair<std::string, uint32_t>> given;
        std::vector<std::string> order;
    };
    const Case cases[] = {
        {{{"p20", 20}, {"p0", 0}, {"p10", 10}}, {"p0", "p10", "p20"}},
        // equal priorities keep the order the script gave
        {{{"a", 5}, {"b", 5}, {"c", 1}, {"d", 5}}, {"c", "a", "b", "d"}},
        // unsigned comparison: the largest value sorts last
        {{{"max", 0xFFFFFFFFU}, {"one", 1}}, {"one", "max"}},
    };
    for (const Case& c : cases) {
        journal.clear();
        std::vector<IntrusivePtr<RenderStage>> stages;
        for (const auto& [name, priority] : c.given) stages.push_back(stage(name, priority));
        IntrusivePtr<RenderFlow> flow = flowOf(stages);
        flow->activate(nullptr);
        flow->render(nullptr);
        // All activations come before the first render. The first case expects activate p0, p10,
        // p20 and then render p0, p10, p20.
        std::vector<std::string> expected;
        for (const std::string& name : c.order) expected.push_back("activate " + name);
        for (const std::string& name : c.order) expected.push_back("render " + name);
        EXPECT_THAT(journal, ElementsAreArray(expected));
        for (const auto& s : flow->getStages()) EXPECT_EQ(s->getFlow(), flow.get());
    }

    // A priority changed after activation changes nothing until the next activation.
    journal.clear();
    IntrusivePtr<RenderFlow> flow = flowOf({stage("x", 1), stage("y", 2)});
    flow->activate(nullptr);
    // With priorities 1 and 2 the first stage is x. Raising it to 7 puts it behind y, but only a
    // new sort can show that.
    flow->getStages()[0]->setPriority(7);
    journal.clear();
    flow->render(nullptr);
    EXPECT_THAT(journal, ElementsAre("render x", "render y"));
    // The second activation sorts again, now with y at 2 and x at 7.
    flow->activate(nullptr);
    journal.clear();
    flow->render(nullptr);
    EXPECT_THAT(journal, ElementsAre("render y", "render x"));
}

TEST_F(RenderFlowTest, InitializeCopiesTheInfoAndHoldsTheStages) {
    IntrusivePtr<RenderStage> only = stage("only", 0);
    IntrusivePtr<RenderFlow> flow = flowOf({only});
    EXPECT_EQ(flow->getName(), "flow");
    EXPECT_EQ(flow->getPriority(), 3U);
    EXPECT_EQ(flow->getTag(), 9U);
    EXPECT_EQ(only->getRefCount(), 2); // ours and the flow's

    // re-initialising with the flow's own list keeps the stages
    RenderFlowInfo again;
    again.name = "again";
    // The assignment copies the list, so for a while the stage has three holders: the test, the
    // flow and this info.
    again.stages = flow->getStages();
    EXPECT_TRUE(flow->initialize(again));
    // Drops the third holder. A count of 2 then shows that initialize replaced the list and left
    // no extra reference behind.
    again.stages.clear();
    EXPECT_EQ(flow->getStages().size(), 1U);
    EXPECT_EQ(only->getRefCount(), 2);
}

TEST_F(RenderFlowTest, AStageIsFoundOnlyByItsWholeName) {
    // One name is a prefix of the other and the longer one comes first, so a prefix match would
    // return ForwardStage when asked for Forward.
    IntrusivePtr<RenderFlow> flow = flowOf({stage("ForwardStage", 0), stage("Forward", 1)});
    struct Case {
        const char* name;
        const char* found; // null: none
    };
    const Case cases[] = {
        {"Forward", "Forward"}, {"ForwardStage", "ForwardStage"},
        {"Forw", nullptr},      {"ForwardStageX", nullptr},
        {"", nullptr},          {"forward", nullptr},
    };
    for (const Case& c : cases) {
        RenderStage* found = flow->getRenderstageByName(c.name);
        if (c.found == nullptr) {
            EXPECT_EQ(found, nullptr) << c.name;
        } else {
            // Fatal on null, because the next line dereferences the result.
            ASSERT_NE(found, nullptr) << c.name;
            EXPECT_EQ(found->getName(), c.found);
        }
    }
}

TEST_F(RenderFlowTest, DestroySkipsNullStagesAndLetsEveryStageGo) {
    IntrusivePtr<RenderStage> first = stage("first", 0);
    IntrusivePtr<RenderStage> second = stage("second", 1);
    IntrusivePtr<ks::pipeline::RenderQueueDesc> queue = new ks::pipeline::RenderQueueDesc();
    // The stage now shares the queue description with the local handle; the count of 1 at the end
    // shows that destroy gave this reference up.
    second->getRenderQueueDescriptions().push_back(queue);
    // The null sits between two real stages, so activation and destroy both have to get past it to
    // reach the second one.
    IntrusivePtr<RenderFlow> flow = flowOf({first, nullptr, second});
    flow->activate(nullptr);
    journal.clear();

    flow->destroy();
    EXPECT_THAT(journal, ElementsAre("destroy first", "destroy second"));
    EXPECT_TRUE(flow->getStages().empty());
    // Only the local handles are left, so the flow has released its references as well as calling
    // destroy.
    EXPECT_EQ(first->getRefCount(), 1);
    EXPECT_EQ(second->getRefCount(), 1);
    EXPECT_TRUE(second->getRenderQueueDescriptions().empty());
    EXPECT_EQ(queue->getRefCount(), 1);
}

TEST_F(RenderFlowTest, ABaseStageStartsClearAndRecordsNothing) {
    IntrusivePtr<RenderStage> base = new RenderStage();
    // Checked before initialize, so the device must come from construction.
    EXPECT_EQ(base->getDevice(), &device);
    for (const ks::gfx::Color& color : base->clearColors) {
        EXPECT_EQ(color.x, 0.0F);
        EXPECT_EQ(color.y, 0.0F);
        EXPECT_EQ(color.z, 0.0F);
        EXPECT_EQ(color.w, 0.0F);
    }
    RenderStageInfo info;
    info.name = "base";
    info.priority = 4;
    info.tag = 2;
    EXPECT_TRUE(base->initialize(info));
    EXPECT_EQ(base->getPriority(), 4U);
    EXPECT_EQ(base->getTag(), 2U);

    auto* commandBuffer =
        static_cast<ks::gfx::test::RecordingCommandBuffer*>(device.getCommandBuffer());
    commandBuffer->commands.clear();
    // The call log is shared and may already hold entries, so its length is compared with this
    // baseline rather than with zero.
    const size_t calls = ks::gfx::test::CallLog::snapshot().size();
    base->render(nullptr);
    EXPECT_TRUE(commandBuffer->commands.empty());
    EXPECT_EQ(ks::gfx::test::CallLog::snapshot().size(), calls);
}

} // namespace
