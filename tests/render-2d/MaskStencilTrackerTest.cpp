/*
 * Checks how a mask level count and a stage turn into a stencil state, and how those states are
 * cached. Opening and closing levels moves the tracker's count; stateFor combines that count with
 * the requested stage and optional depth settings, and hands back a pointer that stays the same
 * for equal inputs. The tests therefore compare pointers as well as fields. The remaining tests
 * follow the current stage as levels close, and the stages chosen for normal and inverted masks.
 */
#include "kestrel/render-2d/MaskStencilTracker.h"
#include "kestrel/render-2d/RenderEntity.h"

#include <gtest/gtest.h>

#include <iterator>
#include <vector>

namespace {

using ks::MaskStencilStage;
using ks::MaskStencilTracker;
using ks::gfx::ComparisonFunc;
using ks::gfx::DepthStencilState;
using ks::gfx::StencilOp;

// Each level owns one stencil bit, 1 << (levels - 1), so at level 2 the write, erase and clear
// patterns touch only the value 2. TEST_LEVELS instead reads all open bits, (1 << levels) - 1:
// with three levels open it compares against 7, while its write mask stays at the top bit, 4.
TEST(MaskStencilTracker, StagePatternsByLevel) {
    struct Case {
        uint32_t levels;
        MaskStencilStage stage;
        bool test;
        ComparisonFunc func;
        // The writing stages use NEVER, so the stencil test fails for every fragment and the fail
        // operation is what changes the buffer: REPLACE sets the level's bit, ZERO clears it.
        StencilOp fail;
        uint32_t read, write, ref;
    };
    constexpr Case CASES[] = {
        {0, MaskStencilStage::OFF, false, ComparisonFunc::ALWAYS, StencilOp::KEEP, 0xFFFF, 0xFFFF,
         1},
        {1, MaskStencilStage::CLEAR_LEVEL, true, ComparisonFunc::NEVER, StencilOp::ZERO, 1, 1, 1},
        {1, MaskStencilStage::FILL_LEVEL, true, ComparisonFunc::NEVER, StencilOp::REPLACE, 1, 1, 1},
        {2, MaskStencilStage::WRITE_LEVEL, true, ComparisonFunc::NEVER, StencilOp::REPLACE, 2, 2,
         2},
        {2, MaskStencilStage::ERASE_LEVEL, true, ComparisonFunc::NEVER, StencilOp::ZERO, 2, 2, 2},
        {2, MaskStencilStage::TEST_LEVELS, true, ComparisonFunc::EQUAL, StencilOp::KEEP, 3, 2, 3},
        {3, MaskStencilStage::TEST_LEVELS, true, ComparisonFunc::EQUAL, StencilOp::KEEP, 7, 4, 7},
    };
    for (const Case& c : CASES) {
        // A new tracker per case starts the count at zero, so the loop below opens exactly
        // c.levels.
        MaskStencilTracker tracker;
        for (uint32_t i = 0; i < c.levels; ++i) tracker.openLevel();
        // The cast gives the null a type, because stateFor is also called with a DepthStencilState
        // pointer and a bare nullptr would not say which is meant.
        const DepthStencilState* s =
            tracker.stateFor(c.stage, static_cast<const ks::Material*>(nullptr));
        // Fatal on purpose: the lines below dereference s.
        ASSERT_NE(s, nullptr);
        const int stage = static_cast<int>(c.stage);
        EXPECT_EQ(s->depthTest, 0U) << stage;
        EXPECT_EQ(s->depthWrite, 0U) << stage;
        EXPECT_EQ(s->depthFunc, ComparisonFunc::LESS) << stage;
        EXPECT_EQ(s->stencilTestFront, c.test ? 1U : 0U) << stage;
        EXPECT_EQ(s->stencilFuncFront, c.func) << stage;
        EXPECT_EQ(s->stencilFailOpFront, c.fail) << stage;
        EXPECT_EQ(s->stencilZFailOpFront, StencilOp::KEEP) << stage;
        EXPECT_EQ(s->stencilPassOpFront, StencilOp::KEEP) << stage;
        EXPECT_EQ(s->stencilReadMaskFront, c.read) << stage;
        EXPECT_EQ(s->stencilWriteMaskFront, c.write) << stage;
        EXPECT_EQ(s->stencilRefFront, c.ref) << stage;
        // Both faces alike.
        EXPECT_EQ(s->stencilFuncBack, c.func) << stage;
        EXPECT_EQ(s->stencilReadMaskBack, c.read) << stage;
        EXPECT_EQ(s->stencilWriteMaskBack, c.write) << stage;
        EXPECT_EQ(s->stencilRefBack, c.ref) << stage;
        EXPECT_EQ(s->stencilFailOpBack, c.fail) << stage;
        // The hash keeps the stage above the low eight bits and the level count in them, so stage
        // value 1 at level 2 gives 0x102.
        EXPECT_EQ(tracker.stateHash(c.stage), (static_cast<uint32_t>(stage) << 8) | c.levels);
        // The current stage is the walk's, not the pattern's.
        EXPECT_EQ(tracker.currentStage(), MaskStencilStage::OFF);
    }
}

TEST(MaskStencilTracker, EachDistinctStateIsMadeOnce) {
    MaskStencilTracker tracker;
    const ks::Material* none = nullptr;
    DepthStencilState* off = tracker.stateFor(MaskStencilStage::OFF, none);
    EXPECT_EQ(tracker.stateFor(MaskStencilStage::OFF, none), off);
    tracker.openLevel();
    DepthStencilState* clear = tracker.stateFor(MaskStencilStage::CLEAR_LEVEL, none);
    EXPECT_NE(clear, off);
    EXPECT_NE(tracker.stateFor(MaskStencilStage::OFF, none), off); // the level count is keyed

    // Equal depth settings share a state; the depth settings are carried into it.
    DepthStencilState first;
    first.depthTest = 1, first.depthWrite = 0, first.depthFunc = ComparisonFunc::LESS_EQUAL;
    DepthStencilState second = first;
    second.stencilRefFront = 9; // not part of the depth settings
    DepthStencilState* withDepth = tracker.stateFor(MaskStencilStage::CLEAR_LEVEL, &first);
    // first and second are separate objects, so a match here shows the lookup goes by depth values
    // and not by address.
    EXPECT_EQ(tracker.stateFor(MaskStencilStage::CLEAR_LEVEL, &second), withDepth);
    EXPECT_NE(withDepth, clear);
    EXPECT_EQ(withDepth->depthTest, 1U);
    EXPECT_EQ(withDepth->depthWrite, 0U);
    EXPECT_EQ(withDepth->depthFunc, ComparisonFunc::LESS_EQUAL);
    EXPECT_EQ(withDepth->stencilFailOpFront, StencilOp::ZERO);
    second.depthWrite = 1;
    EXPECT_NE(tracker.stateFor(MaskStencilStage::CLEAR_LEVEL, &second), withDepth);
    // The five are OFF at level 0, CLEAR_LEVEL and OFF at level 1, and CLEAR_LEVEL with each of
    // the two depth settings. Repeated requests add nothing.
    EXPECT_EQ(tracker.cachedStateCount(), 5U);
}

// Asked in turn, as panel after panel asks, each setting keeps its own state: a stage at
// another level, with or without depth settings, or a stage value past the known ones.
TEST(MaskStencilTracker, StatesAskedInTurnStayTheirOwn) {
    struct Case {
        uint8_t stage;
        uint32_t levels;
        bool depth;
    };
    constexpr Case CASES[] = {
        {1, 1, true},   {1, 1, false}, {2, 1, true},  {1, 2, true},
        {10, 1, false}, {3, 1, true},  {2, 1, false}, {1, 1, true},
    };
    DepthStencilState depth;
    depth.depthTest = 1;
    MaskStencilTracker tracker;
    std::vector<DepthStencilState*> seen;
    // Round 0 records the pointers; round 1 asks again in the same order, after other settings
    // have come between, and must get the same ones.
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < std::size(CASES); ++i) {
            SCOPED_TRACE(testing::Message() << "round " << round << " case " << i);
            const Case& c = CASES[i];
            while (tracker.levelCount() < c.levels) tracker.openLevel();
            while (tracker.levelCount() > c.levels) tracker.closeLevel();
            DepthStencilState* state = tracker.stateFor(static_cast<MaskStencilStage>(c.stage),
                                                        c.depth ? &depth : nullptr);
            if (round == 0) {
                seen.push_back(state);
                continue;
            }
            EXPECT_EQ(state, seen[i]);
            // Rereading the contents catches a cached state that kept its address but was
            // overwritten by a later request.
            EXPECT_EQ(state->depthTest, c.depth ? 1U : 0U);
        }
    }
    // The last case asks for the first one's again; the others are all different.
    EXPECT_EQ(seen.back(), seen.front());
    // Eight cases with one repeat leave seven states, and the second round adds none.
    EXPECT_EQ(tracker.cachedStateCount(), std::size(CASES) - 1);
}

TEST(MaskStencilTracker, LevelsOpenAndCloseAroundTheTest) {
    MaskStencilTracker tracker;
    tracker.closeLevel(); // nothing open: nothing happens
    EXPECT_EQ(tracker.levelCount(), 0U);
    EXPECT_EQ(tracker.currentStage(), MaskStencilStage::OFF);
    tracker.openLevel();
    tracker.useLevelTest();
    tracker.openLevel();
    EXPECT_EQ(tracker.levelCount(), 2U);
    // Closing the inner level leaves one open, so the stage is TEST_LEVELS; closing the last one
    // returns it to OFF.
    tracker.closeLevel();
    EXPECT_EQ(tracker.currentStage(), MaskStencilStage::TEST_LEVELS);
    tracker.closeLevel();
    EXPECT_EQ(tracker.currentStage(), MaskStencilStage::OFF);
    EXPECT_EQ(tracker.levelCount(), 0U);
}

// An inverted mask swaps the pair: its level is first filled with ones and the mask shape then
// erases its bit, where a normal mask clears first and then writes.
TEST(MaskStencilTracker, InvertedMasksFillAndErase) {
    struct Case {
        ks::MaskKind kind;
        MaskStencilStage clear, write;
    };
    constexpr Case CASES[] = {
        {ks::MaskKind::MASK, MaskStencilStage::CLEAR_LEVEL, MaskStencilStage::WRITE_LEVEL},
        {ks::MaskKind::SUB_MASK, MaskStencilStage::CLEAR_LEVEL, MaskStencilStage::WRITE_LEVEL},
        {ks::MaskKind::MASK_INVERTED, MaskStencilStage::FILL_LEVEL, MaskStencilStage::ERASE_LEVEL},
        {ks::MaskKind::SUB_MASK_INVERTED, MaskStencilStage::FILL_LEVEL,
         MaskStencilStage::ERASE_LEVEL},
    };
    MaskStencilTracker tracker;
    for (const Case& c : CASES) {
        // A new entity per case, so a write stage left by the previous case cannot satisfy the
        // check.
        ks::IntrusivePtr<ks::RenderEntity> entity = new ks::RenderEntity(ks::EntityStorage::LISTED);
        entity->attributes().maskMode = static_cast<uint8_t>(c.kind);
        EXPECT_EQ(tracker.clearStageFor(*entity), c.clear);
        tracker.markWriteStage(*entity);
        EXPECT_EQ(entity->getStencilStage(), static_cast<uint8_t>(c.write));
    }
    // Choosing a clear stage and marking an entity leave the tracker's own stage alone; the write
    // stage is stored on the entity.
    EXPECT_EQ(tracker.currentStage(), MaskStencilStage::OFF);
    EXPECT_EQ(MaskStencilTracker::getInstance(), MaskStencilTracker::getInstance());
}

} // namespace
