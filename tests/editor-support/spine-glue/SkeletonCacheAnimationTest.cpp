/*
 * Plays rigs from frames baked into a SkeletonCache and checks which frame shows, which listeners
 * fire and which bytes are drawn. The first fixture drives players by hand: update bakes as far as
 * the time reached, and shared players on one key use the same cache, so a change made through one
 * reaches the other. The second fixture enables a paused player and runs MiddlewareManager, whose
 * update and render fill a mesh buffer that the tests read back. Both keep players by raw pointer
 * with one reference each, and tear down from players to caches to skeleton data.
 */
#include "kestrel/editor-support/spine-glue/SkeletonCacheAnimation.h"

#include "kestrel/editor-support/IOTypedArray.h"
#include "kestrel/editor-support/MeshBuffer.h"
#include "kestrel/editor-support/MiddlewareManager.h"
#include "kestrel/editor-support/SharedBufferManager.h"
#include "kestrel/editor-support/spine-glue/SkeletonCache.h"
#include "kestrel/editor-support/spine-glue/SkeletonCacheMgr.h"
#include "kestrel/editor-support/spine-glue/SkeletonDataMgr.h"
#include "kestrel/editor-support/spine/Skeleton.h"
#include "kestrel/editor-support/spine/Slot.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/PendingReleaseList.h"
#include "kestrel/render-2d/RenderDrawInfo.h"
#include "kestrel/render-2d/RenderEntity.h"
#include "tests/bindings/jswrapper/ScriptTestSupport.h"
#include "tests/support/scene/NodeBuilders.h"
#include "tests/support/spine/TexturedRig.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

using namespace spine;
using ks::middleware::MiddlewareManager;
using kstest::spine::RigSlot;

// Its own names: the test programs compile several files as one unit.
namespace skeleton_cache_animation_test {
namespace {

// The tests treat one step of this length as one baked frame.
constexpr float FRAME = 1.0F / 60;

class SkeletonCacheAnimationTest : public testing::Test {
protected:
    void SetUp() override { kstest::spine::registerRig("rig", {{1}, {2}}); }
    void TearDown() override {
        // Players go first because they use the caches, and the skeleton data goes last because
        // the caches are baked from it. Objects with a pending release are let go in between.
        for (SkeletonCacheAnimation* player : players) player->release();
        SkeletonAnimation::setGlobalTimeScale(1);
        SkeletonCacheMgr::destroyInstance();
        ks::PendingReleaseList::releaseAll();
        SkeletonDataMgr::destroyInstance();
    }
    // A player whose listeners log "start move", "end move", "complete move".
    SkeletonCacheAnimation* player(bool share = true, const std::string& uuid = "rig") {
        // The reference is taken by hand and given back in TearDown, so a test can use the raw
        // pointer for its whole length.
        auto* made = new SkeletonCacheAnimation(uuid, share);
        made->addRef();
        made->setStartListener([this](const std::string& name) { log.push_back("start " + name); });
        made->setEndListener([this](const std::string& name) { log.push_back("end " + name); });
        made->setCompleteListener(
            [this](const std::string& name) { log.push_back("complete " + name); });
        players.push_back(made);
        return made;
    }
    // Frame indices after each of n updates of one frame time.
    static std::vector<int32_t> play(SkeletonCacheAnimation* p, int n) {
        std::vector<int32_t> frames;
        for (int i = 0; i < n; ++i) {
            p->update(FRAME);
            frames.push_back(p->getFrameIndex());
        }
        return frames;
    }
    std::vector<std::string> takeLog() { return std::exchange(log, {}); }

    std::vector<SkeletonCacheAnimation*> players;
    std::vector<std::string> log;
};

TEST_F(SkeletonCacheAnimationTest, LoopingRestartsAtFrameZeroWithEndThenCompleteEachPass) {
    SkeletonCacheAnimation* p = player();
    CachedAnimation* turn = p->setAnimation("turn", true);
    ASSERT_NE(turn, nullptr);
    EXPECT_EQ(p->getFrameIndex(), 0);
    EXPECT_FALSE(p->isPlaybackDone());
    // Played apart from the rest, so that the single start does not mix with the end and complete
    // pairs of the passes.
    std::vector<int32_t> frames = play(p, 1);
    EXPECT_EQ(takeLog(), std::vector<std::string>{"start turn"});
    frames = play(p, 80);
    // The number of frames grows while baking goes on, so the last index is valid only once the
    // animation is complete.
    ASSERT_TRUE(turn->isComplete);
    const auto last = int32_t(turn->frames.size()) - 1;
    // Reaching the last frame ends a pass: frame 0 shows instead, after end then complete.
    size_t wraps = 0;
    for (int32_t f : frames) {
        EXPECT_LT(f, last);
        if (f == 0) ++wraps;
    }
    EXPECT_GE(wraps, 4U);
    std::vector<std::string> expected;
    // Ties the log to the frames seen: one end and one complete for each return to frame 0, and
    // nothing else.
    for (size_t i = 0; i < wraps; ++i) {
        expected.push_back("end turn");
        expected.push_back("complete turn");
    }
    EXPECT_EQ(takeLog(), expected);
    EXPECT_FALSE(p->isPlaybackDone());
}

TEST_F(SkeletonCacheAnimationTest, PlayOnceHoldsItsLastFrameAndAQueuedOneStartsNextUpdate) {
    SkeletonCacheAnimation* p = player();
    CachedAnimation* turn = p->setAnimation("turn", false);
    p->addAnimation("move", false);
    std::vector<int32_t> frames;
    while (!p->isPlaybackDone() && frames.size() < 100) frames.push_back(play(p, 1)[0]);
    // The loop above gives up after 100 updates, so playback that does not finish fails the checks
    // here instead of hanging.
    const auto last = int32_t(turn->frames.size()) - 1;
    EXPECT_EQ(frames.back(), last);
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"start turn", "end turn", "complete turn"}));
    // Delay 0: the queued animation starts on the following update, at its first frame.
    p->update(FRAME);
    EXPECT_EQ(p->getAnimationName(), "move");
    EXPECT_EQ(p->getFrameIndex(), 0);
    EXPECT_FALSE(p->isPlaybackDone());
    // The start is reported by the first update after the switch, not by the switching one, so a
    // second update is needed before the log is read.
    p->update(FRAME);
    EXPECT_EQ(takeLog(), std::vector<std::string>{"start move"});
}

TEST_F(SkeletonCacheAnimationTest, WaitingForADelayedQueuedAnimationHoldsTheFinishedLastFrame) {
    SkeletonCacheAnimation* p = player();
    CachedAnimation* turn = p->setAnimation("turn", false);
    p->addAnimation("move", true, 0.5F);
    while (!p->isPlaybackDone()) p->update(FRAME);
    // Drops the start, end and complete of "turn", so that any line logged while waiting counts as
    // a repeat.
    takeLog();
    const auto last = int32_t(turn->frames.size()) - 1;
    // 0.5 s of waiting in frame steps: the finished turn neither replays nor ends again.
    for (int i = 0; i < 29; ++i) {
        p->update(FRAME);
        EXPECT_EQ(p->getFrameIndex(), last) << "update " << i;
        EXPECT_EQ(p->getAnimationName(), "turn");
    }
    EXPECT_TRUE(takeLog().empty());
    // The 29 steps above make 0.483 s and a 30th reaches 0.5 s, but a float sum can fall just
    // short, so up to three are allowed. The loop stops at the switch, before an update can move
    // "move" off frame 0 or report its start.
    for (int i = 0; i < 3 && p->getAnimationName() == "turn"; ++i) p->update(FRAME);
    EXPECT_EQ(p->getAnimationName(), "move");
    EXPECT_EQ(p->getFrameIndex(), 0);
    EXPECT_TRUE(takeLog().empty());
}

TEST_F(SkeletonCacheAnimationTest, TimeScalesMultiplyAndPauseHolds) {
    SkeletonCacheAnimation* p = player();
    p->setAnimation("move", true);
    p->setTimeScale(2);
    SkeletonAnimation::setGlobalTimeScale(1.5F);
    p->update(FRAME * 2.25F); // 6.75 frame times of animation
    EXPECT_EQ(p->getFrameIndex(), 6);
    p->paused(true);
    // A whole second passes while paused, and none of it may be made up later.
    p->update(1);
    EXPECT_EQ(p->getFrameIndex(), 6);
    p->paused(false);
    SkeletonAnimation::setGlobalTimeScale(1);
    p->setTimeScale(1);
    p->update(FRAME * 3.5F);
    // The fraction of a frame survives the pause: 6.75 + 3.5 = 10.25 gives frame 10, whereas
    // restarting from a whole 6 would give 9.
    EXPECT_EQ(p->getFrameIndex(), 10);
}

TEST_F(SkeletonCacheAnimationTest, PlayersOnOneCacheFinishOneAnimationBeforeTheOther) {
    SkeletonCacheAnimation* first = player();
    SkeletonCacheAnimation* second = player();
    ASSERT_EQ(first->getSkeletonCache(), second->getSkeletonCache());
    CachedAnimation* move = first->setAnimation("move", true);
    CachedAnimation* turn = second->setAnimation("turn", true);
    first->update(FRAME * 3.5F);
    // 3.5 frame times need frames 0 to 3, and nothing beyond them is baked yet.
    EXPECT_EQ(move->frames.size(), 4U);
    // The cache bakes one animation at a time, so asking for "turn" first finishes "move". The 1.5
    // frame times then need frames 0 and 1 of "turn".
    second->update(FRAME * 1.5F);
    EXPECT_TRUE(move->isComplete);
    EXPECT_EQ(turn->frames.size(), 2U);
    // The move's frames are its own poses, the turn's start from its own beginning.
    EXPECT_NEAR(move->frames.back()->bones[1].m[12], 40, 1e-3F);
    // m[12] is the x translation of the second bone. "move" leaves it at 40, so a 10 here shows
    // that "turn" was not baked on top of the final pose of "move".
    EXPECT_NEAR(turn->frames[0]->bones[1].m[12], 10, 1e-3F);
    // Finishing "move" for the other player left this one's time alone: 3.5 + 1 = 4.5 gives frame
    // 4.
    first->update(FRAME);
    EXPECT_EQ(first->getFrameIndex(), 4);
}

TEST_F(SkeletonCacheAnimationTest, SkinOrAttachmentChangesResetEveryPlayersFrames) {
    using Change = void (*)(SkeletonCacheAnimation&);
    // The loop applies each change through the second player alone, yet it must empty the frames
    // of both, because they share a cache.
    const std::pair<const char*, Change> changes[] = {
        {"setSkin", [](SkeletonCacheAnimation& p) { p.setSkin("default"); }},
        {"setAttachment",
         [](SkeletonCacheAnimation& p) { EXPECT_TRUE(p.setAttachment("s0", "")); }},
        {"updateAllAnimationCache", [](SkeletonCacheAnimation& p) { p.updateAllAnimationCache(); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        SkeletonCacheAnimation* first = player();
        SkeletonCacheAnimation* second = player();
        CachedAnimation* move = first->setAnimation("move", true);
        CachedAnimation* turn = second->setAnimation("turn", true);
        first->update(FRAME * 40);
        second->update(FRAME * 40);
        ASSERT_FALSE(move->frames.empty());
        ASSERT_FALSE(turn->frames.empty());
        change(*second);
        // The CachedAnimation objects are emptied in place, so pointers taken before the change
        // can still be read and bake again.
        EXPECT_TRUE(move->frames.empty());
        EXPECT_TRUE(turn->frames.empty());
        EXPECT_FALSE(move->isComplete);
        // Playing on bakes afresh.
        first->update(FRAME);
        EXPECT_FALSE(move->frames.empty());
        // Gives the next pair a new shared cache, without, for example, the attachment removed
        // through this one. The players made so far stay alive until TearDown.
        SkeletonCacheMgr::destroyInstance();
    }
    // One animation alone.
    SkeletonCacheAnimation* p = player();
    CachedAnimation* move = p->setAnimation("move", true);
    CachedAnimation* turn = p->getSkeletonCache()->prepareAnimation("turn");
    // Bakes "turn" to its end before "move" is played, so both have frames when "move" alone is
    // reset.
    p->getSkeletonCache()->bakeUntil("turn");
    p->update(FRAME * 5);
    p->updateAnimationCache("move");
    EXPECT_TRUE(move->frames.empty());
    EXPECT_TRUE(turn->isComplete);
}

TEST_F(SkeletonCacheAnimationTest, PrivateCachesAreApartAndUnknownNamesDrawNothing) {
    SkeletonCacheAnimation* a = player(false);
    SkeletonCacheAnimation* b = player(false);
    EXPECT_NE(a->getSkeletonCache(), b->getSkeletonCache());
    // Checked before the shared player below is made: private caches must not bring the manager
    // into being.
    EXPECT_EQ(SkeletonCacheMgr::getInstanceIfExists(), nullptr);
    EXPECT_EQ(a->setAnimation("missing", true), nullptr);
    // The unknown name left no current animation, so update and render have nothing to show and
    // must simply return.
    a->update(FRAME);
    a->render(FRAME);
    EXPECT_EQ(a->getAnimationData(), nullptr);
    SkeletonCacheAnimation* orphan = player(true, "absent");
    EXPECT_EQ(orphan->getSkeleton(), nullptr);
    EXPECT_EQ(orphan->setAnimation("move", true), nullptr);
    orphan->update(FRAME);
}

// ---- drawing -----------------------------------------------------------------------------------

class SkeletonCacheAnimationRenderTest : public kstest::ScriptTest {
protected:
    void SetUp() override {
        kstest::ScriptTest::SetUp();
        node = kstest::makeNode("skeleton");
        entity = new ks::RenderEntity(ks::EntityStorage::LISTED);
        entity->setNode(node.get());
    }
    void TearDown() override {
        for (SkeletonCacheAnimation* player : players) player->release();
        players.clear();
        MiddlewareManager::destroyInstance();
        SkeletonCacheMgr::destroyInstance();
        ks::PendingReleaseList::releaseAll();
        SkeletonDataMgr::destroyInstance();
        // The entity was given a raw pointer to the node, so it lets go of it before the node is
        // freed.
        entity->setNode(nullptr);
        entity = nullptr;
        node = nullptr;
        kstest::ScriptTest::TearDown();
    }
    // A registered player on the rig, held on frame index `frame` of "move".
    SkeletonCacheAnimation* player(const std::vector<RigSlot>& slots, int frame = 0) {
        // The key contains the number of players so far, so a test can make several with different
        // slots and none picks up frames cached for an earlier one.
        kstest::spine::registerRig("rig" + std::to_string(players.size()), slots);
        auto* made = new SkeletonCacheAnimation("rig" + std::to_string(players.size()), true);
        made->addRef();
        players.push_back(made);
        made->setRenderEntity(entity.get());
        made->setAnimation("move", true);
        // Aims at the middle of the wanted frame: index 3 is 3.5 frame times, so rounding cannot
        // tip it into a neighbour. The pause then keeps the manager's update in frame() from
        // moving it on.
        made->update(FRAME * (float(frame) + 0.5F));
        made->paused(true);
        made->onEnable();
        return made;
    }
    // Fills the stages that the helpers below read, so call it before them.
    void frame() {
        MiddlewareManager* manager = MiddlewareManager::getInstance();
        manager->update(FRAME);
        manager->render(FRAME);
    }
    static ks::middleware::MeshBuffer& meshBuffer() {
        // Seven floats make one vertex of 28 bytes, the stride that colorBytes uses.
        return *MiddlewareManager::getInstance()->meshBufferFor(7);
    }
    static std::vector<uint16_t> indices() {
        ks::middleware::IOBuffer& stage = meshBuffer().indexStage();
        // writePosition counts bytes, and an index takes two.
        std::vector<uint16_t> out(stage.writePosition() / 2);
        std::memcpy(out.data(), stage.data(), out.size() * 2);
        return out;
    }
    static std::array<uint8_t, 8> colorBytes(size_t vertex) {
        std::array<uint8_t, 8> out{};
        // The colours follow the first 20 bytes of a vertex: four bytes of light, then four of
        // dark.
        std::memcpy(out.data(), meshBuffer().vertexStage().data() + vertex * 28 + 20, 8);
        return out;
    }

    kstest::NodePtr node;
    ks::IntrusivePtr<ks::RenderEntity> entity;
    std::vector<SkeletonCacheAnimation*> players;
};

TEST_F(SkeletonCacheAnimationRenderTest, UnchangedColourCopiesTheFrameWithRecordsPerSegment) {
    SkeletonCacheAnimation* p = player({{1}, {1}, {2, BlendMode_Additive}}, 3);
    frame();
    const CachedFrame& baked = *p->getAnimationData()->frames[3];
    ks::middleware::IOBuffer& stage = meshBuffer().vertexStage();
    // This is the only player drawn and nothing asks for recolouring, so the stage must equal the
    // baked vertices in size and content.
    ASSERT_EQ(stage.writePosition(), baked.vertices.writePosition());
    EXPECT_EQ(std::memcmp(stage.data(), baked.vertices.data(), stage.writePosition()), 0);
    EXPECT_EQ(indices(),
              (std::vector<uint16_t>{0, 1, 2, 2, 3, 0, 4, 5, 6, 6, 7, 4, 8, 9, 10, 10, 11, 8}));
    const std::vector<ks::RenderDrawInfo*>& records = entity->getDynamicRenderDrawInfos();
    // The first two slots are alike and share one record of 2 x 6 indices. The third differs, so a
    // new record begins at index 12.
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records[0]->getDrawInfoType(), ks::DrawInfoKind::MIDDLEWARE_RANGE);
    EXPECT_EQ(records[0]->getIndexOffset(), 0U);
    EXPECT_EQ(records[0]->getIbCount(), 12U);
    EXPECT_EQ(records[1]->getIndexOffset(), 12U);
    EXPECT_EQ(records[1]->getIbCount(), 6U);
    EXPECT_NE(records[0]->getMaterial(), records[1]->getMaterial());
}

TEST_F(SkeletonCacheAnimationRenderTest, RecolouringTintsFadesAndPremultipliesRoundingHalfAway) {
    struct Case {
        const char* name;
        std::array<float, 4> color; // 0..255
        bool premultiplied;
        float opacity;
        std::array<uint8_t, 8> bytes; // light then dark of a vertex of slot colour (0.5, 1, 1, 1)
    };
    // Opacity alone does not start recolouring, so the second case keeps its baked alpha of 255.
    // Once a tint or premultiplying does, opacity counts as well.
    const Case cases[] = {
        {"white", {255, 255, 255, 255}, false, 1, {128, 255, 255, 255, 0, 0, 0, 0}},
        {"white, opacity ignored",
         {255, 255, 255, 255},
         false,
         0.5F,
         {128, 255, 255, 255, 0, 0, 0, 0}},
        // R.r 0.5 x 128 = 64; R.a is unused; opacity 0.5 x 255 = 127.5 rounds to 128.
        {"tinted and faded", {127.5F, 255, 255, 0}, false, 0.5F, {64, 255, 255, 128, 0, 0, 0, 0}},
        // a = 127.5, w = 0.5: 128 x 0.5 = 64, 255 x 0.5 = 127.5 -> 128, dark alpha 255.
        {"premultiplied", {255, 255, 255, 255}, true, 0.5F, {64, 128, 128, 128, 0, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The slot's red of 0.5 is baked as 127.5 rounded up to 128, the figure the expected bytes
        // start from.
        SkeletonCacheAnimation* p = player({{1, BlendMode_Normal, 0.5F}});
        p->setColor(c.color[0], c.color[1], c.color[2], c.color[3]);
        p->setOpacityModifyRGB(c.premultiplied);
        entity->setOpacity(c.opacity);
        frame();
        for (size_t v = 0; v < 4; ++v) EXPECT_EQ(colorBytes(v), c.bytes) << "vertex " << v;
        // Takes this player out of the drawing, so that the next case's player writes the first
        // four vertices, the ones that are read.
        p->onDisable();
    }
}

TEST_F(SkeletonCacheAnimationRenderTest, ColourRunsStayRightPastThirtyTwoThousandFloats) {
    // 1200 regions x 28 floats: the colours alternate per region well past float 32767.
    std::vector<RigSlot> slots;
    // Neighbouring regions differ in red, so a run that ends in the wrong place shows as a flipped
    // value. Counted from zero, region 1171 starts at float 1171 x 28 = 32788, more than a signed
    // 16-bit offset can hold.
    for (int i = 0; i < 1200; ++i) slots.push_back({1, BlendMode_Normal, i % 2 == 0 ? 1.0F : 0.0F});
    SkeletonCacheAnimation* p = player(slots);
    p->setOpacityModifyRGB(true); // forces recolouring
    frame();
    // 134400 bytes, so all the regions sit in this one buffer before the loop walks through them.
    ASSERT_EQ(meshBuffer().vertexStage().writePosition(), 1200U * 4 * 28);
    for (size_t v = 0; v < 1200 * 4; ++v) {
        const uint8_t expected = (v / 4) % 2 == 0 ? 255 : 0;
        ASSERT_EQ(colorBytes(v)[0], expected) << "vertex " << v;
    }
}

TEST_F(SkeletonCacheAnimationRenderTest, AnEmptyColourRunDoesNotShiftTheNextOne) {
    // A slot whose attachment the clip removes entirely still leaves its colour run, ending
    // where the previous one ends.
    SkeletonCacheAnimation* p = player({{1, BlendMode_Normal, 1}, {1, BlendMode_Normal, 0}});
    // Not const, because the test edits the cached frame itself. The player is paused on frame 0
    // and draws the edited version.
    CachedFrame& baked = *p->getAnimationData()->frames[0];
    ASSERT_EQ(baked.colors.size(), 2U);
    // The copy keeps the end position of the first run, so, inserted right after it, it covers no
    // vertices. Its red of 9 must not appear in the output.
    CachedColor empty = baked.colors[0];
    empty.light = {9, 9, 9, 255};
    baked.colors.insert(baked.colors.begin() + 1, empty);
    // Forces recolouring, which reads the colour runs; a plain copy of the vertices would not
    // touch them.
    p->setOpacityModifyRGB(true);
    frame();
    for (size_t v = 0; v < 8; ++v) EXPECT_EQ(colorBytes(v)[0], v < 4 ? 255 : 0) << "vertex " << v;
}

TEST_F(SkeletonCacheAnimationRenderTest, BatchedVerticesAreInWorldSpaceAndBonesGoToAttachInfo) {
    node->setPosition(100, 50, 0);
    SkeletonCacheAnimation* p = player({{1}});
    p->setBatchEnabled(true);
    p->setAttachEnabled(true);
    frame();
    const float* x = reinterpret_cast<const float*>(meshBuffer().vertexStage().data());
    const CachedFrame& baked = *p->getAnimationData()->frames[0];
    const float* bakedX = reinterpret_cast<const float*>(baked.vertices.data());
    // Batching moves the vertices by the node's position while they are written, so the stage
    // differs from the cached frame by (100, 50) and the cached frame stays in local space.
    EXPECT_FLOAT_EQ(x[0], bakedX[0] + 100);
    EXPECT_FLOAT_EQ(x[1], bakedX[1] + 50);
    ks::middleware::IOTypedArray* attach =
        MiddlewareManager::getInstance()->getAttachInfoMgr()->writer();
    ASSERT_NE(attach, nullptr);
    // The frame's two bone matrices end the attach info.
    ASSERT_GE(attach->writePosition(), 2U * 64);
    float bone[16];
    std::memcpy(bone, attach->data() + attach->writePosition() - 64, 64);
    // Bone matrices go out exactly as baked, without the node's offset that the batched vertices
    // receive.
    EXPECT_EQ(std::memcmp(bone, baked.bones[1].m, 64), 0);
}

} // namespace

} // namespace skeleton_cache_animation_test
