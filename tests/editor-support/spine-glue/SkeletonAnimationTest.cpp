/*
 * Plays a small rig through SkeletonAnimation and checks poses, returned entries and the order of
 * notifications. The fixture registers a rig under the key "rig", adds a short "beat" animation
 * with one event, and binds an animation to it; its listeners write lines into a log that takeLog
 * empties between steps. Playback moves in steps through update, but setAnimation and clearTracks
 * can notify inside the call itself, so the moment a listener is attached decides what it sees.
 * The later tests swap the state, its data or the skeleton, partly from inside a listener, and
 * check what survives and who frees it.
 */
#include "kestrel/editor-support/spine-glue/SkeletonAnimation.h"

#include "kestrel/editor-support/spine-glue/SkeletonDataMgr.h"
#include "kestrel/editor-support/spine/AnimationStateData.h"
#include "kestrel/editor-support/spine/Bone.h"
#include "kestrel/editor-support/spine/Event.h"
#include "kestrel/editor-support/spine/EventData.h"
#include "kestrel/editor-support/spine/EventTimeline.h"
#include "kestrel/editor-support/spine/Skeleton.h"
#include "kestrel/editor-support/spine/SkeletonData.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "tests/support/LogLines.h"
#include "tests/support/spine/TexturedRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace spine;

namespace {

// Three steps reach the event of "beat" at 0.05 s and six its end at 0.1 s. The tests take seven,
// because a sum of float steps can land just short of the end.
constexpr float FRAME = 1.0F / 60;

class SkeletonAnimationTest : public testing::Test {
protected:
    void SetUp() override {
        SkeletonData* data = kstest::spine::registerRig("rig", {{1}});
        // "beat": 0.1 s with an event "hit" at 0.05 s.
        auto* hitData = new EventData("hit");
        // The skeleton data takes over the event data and the animation added below, so nothing
        // here deletes them. The Event refers to *hitData, which therefore has to live as long as
        // the timeline.
        data->getEvents().add(hitData);
        auto* events = new EventTimeline(1);
        events->setFrame(0, new Event(0.05F, *hitData));
        Vector<Timeline*> timelines;
        timelines.add(events);
        data->getAnimations().add(new Animation("beat", timelines, 0.1F));
        animation = new SkeletonAnimation();
        animation->initWithUUID("rig");
    }
    void TearDown() override {
        // The animation goes before the manager because it plays from the data the manager holds.
        // The global time scale is static and would otherwise carry over into later tests.
        animation = nullptr;
        SkeletonAnimation::setGlobalTimeScale(1);
        SkeletonDataMgr::destroyInstance();
    }
    // Looked up on each call, since an init can replace the skeleton and leave an older Bone
    // pointer dangling.
    Bone& arm() { return *animation->getSkeleton()->findBone("arm"); }
    // Sets every renderer-wide listener to log "<kind> <animation>".
    void listenRendererWide() {
        animation->setStartListener([this](TrackEntry* e) { note("start", e); });
        animation->setInterruptListener([this](TrackEntry* e) { note("interrupt", e); });
        animation->setEndListener([this](TrackEntry* e) { note("end", e); });
        animation->setDisposeListener([this](TrackEntry* e) { note("dispose", e); });
        animation->setCompleteListenerNative([this](TrackEntry* e) { note("complete", e); });
        animation->setEventListener([this](TrackEntry* e, Event* event) {
            note(std::string("event ") + event->getData().getName().buffer(), e);
        });
    }
    // Sets every track listener of the entry to log "track <kind> <animation>".
    void listenTrack(TrackEntry* entry) {
        // The "track" prefix tells the two levels of listeners apart, so their order can be
        // checked. An entry loses its listeners when it is disposed, so call this again for a new
        // entry.
        animation->setTrackStartListener(entry, [this](TrackEntry* e) { note("track start", e); });
        animation->setTrackInterruptListener(entry,
                                             [this](TrackEntry* e) { note("track interrupt", e); });
        animation->setTrackEndListener(entry, [this](TrackEntry* e) { note("track end", e); });
        animation->setTrackDisposeListener(entry,
                                           [this](TrackEntry* e) { note("track dispose", e); });
        animation->setTrackCompleteListenerNative(
            entry, [this](TrackEntry* e) { note("track complete", e); });
        animation->setTrackEventListener(entry, [this](TrackEntry* e, Event* event) {
            note(std::string("track event ") + event->getData().getName().buffer(), e);
        });
    }
    void note(const std::string& what, TrackEntry* entry) {
        // Runs for dispose as well, so the entry and its animation must still be readable at that
        // point.
        log.push_back(what + " " + entry->getAnimation()->getName().buffer());
    }
    // Leaves the log empty, so the next comparison covers just what happened since.
    std::vector<std::string> takeLog() { return std::exchange(log, {}); }

    // Assigning nullptr drops the fixture's reference, and with it the animation. The log outlives
    // it, so a listener that fires during destruction still has somewhere to write.
    ks::IntrusivePtr<SkeletonAnimation> animation;
    std::vector<std::string> log;
};

// Track time and skeleton time must both move by dt x timeScale x global: 0.1 s at scale 3 gives
// 0.3 s, and 0.2 s at a global 0.25 gives 0.05 s. A paused update moves neither and leaves the
// pose alone.
TEST_F(SkeletonAnimationTest, UpdateAdvancesByTimeScaleTimesGlobalTimeScaleUnlessPaused) {
    struct Case {
        float timeScale, global, dt;
        bool paused;
        float advance;
    };
    const Case cases[] = {
        {1, 1, FRAME, false, FRAME},    {2, 0.5F, FRAME, false, FRAME}, {3, 1, 0.1F, false, 0.3F},
        {1, 0.25F, 0.2F, false, 0.05F}, {2, 0.5F, FRAME, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeScale);
        TrackEntry* entry = animation->setAnimation(0, "move", true);
        // Read after setAnimation, which already poses the arm at the start of "move", so the
        // comparison shows just what update did. The skeleton is not replaced between cases, so
        // its time is compared as a difference.
        const float skeletonTime = animation->getSkeleton()->getTime();
        const float x = arm().getX();
        const float trackTime = entry->getTrackTime();
        animation->setTimeScale(c.timeScale);
        SkeletonAnimation::setGlobalTimeScale(c.global);
        animation->paused(c.paused);
        animation->update(c.dt);
        EXPECT_NEAR(entry->getTrackTime() - trackTime, c.advance, 1e-6F);
        EXPECT_NEAR(animation->getSkeleton()->getTime() - skeletonTime, c.advance, 1e-6F);
        if (c.paused)
            EXPECT_EQ(arm().getX(), x);
        else
            EXPECT_NE(arm().getX(), x);
        animation->paused(false);
    }
}

TEST_F(SkeletonAnimationTest, SetAnimationAppliesAtOnceAndAddAnimationWaits) {
    // An arbitrary value, so that reading 10 afterwards proves setAnimation wrote the pose itself,
    // with no update in between.
    arm().setX(99);
    ASSERT_NE(animation->setAnimation(0, "move", false), nullptr);
    EXPECT_EQ(arm().getX(), 10); // the first frame of "move"
    arm().setRotation(45);
    TrackEntry* queued = animation->addAnimation(1, "turn", false, 0);
    ASSERT_NE(queued, nullptr);
    // Queuing writes no pose even though track 1 is empty: the 45 stays until the next update,
    // which puts the arm where "turn" has it after one frame, at 6 degrees.
    EXPECT_EQ(arm().getRotation(), 45);
    animation->update(FRAME);
    EXPECT_NEAR(arm().getRotation(), 6, 1e-3F);
}

TEST_F(SkeletonAnimationTest, UnknownNamesWarnFromSetAndAddButNotFromMix) {
    const std::vector<std::string> warning{"[WARN]: Spine: Animation not found: nope"};
    // The whole captured output is compared, so the call must log this one line exactly once and
    // return null.
    EXPECT_EQ(kstest::captureLogLines(
                  [&] { EXPECT_EQ(animation->setAnimation(0, "nope", true), nullptr); }),
              warning);
    EXPECT_EQ(kstest::captureLogLines(
                  [&] { EXPECT_EQ(animation->addAnimation(0, "nope", true, 1), nullptr); }),
              warning);
    // An unknown name on either side of the pair is ignored silently. The pair of known names
    // below must reach the state's data.
    EXPECT_TRUE(kstest::captureLogLines([&] {
                    animation->setMix("nope", "move", 0.2F);
                    animation->setMix("move", "nope", 0.2F);
                }).empty());
    animation->setMix("move", "turn", 0.2F);
    EXPECT_FLOAT_EQ(animation->getState()->getData()->getMix(animation->findAnimation("move"),
                                                             animation->findAnimation("turn")),
                    0.2F);
    EXPECT_EQ(animation->findAnimation("nope"), nullptr);
}

TEST_F(SkeletonAnimationTest, EveryKindReachesItsListenerTrackFirst) {
    listenRendererWide();
    TrackEntry* beat = animation->setAnimation(0, "beat", false);
    // The start is delivered inside setAnimation, before the caller has an entry to attach
    // listeners to, so just the renderer-wide listener can report it.
    EXPECT_EQ(takeLog(), std::vector<std::string>{"start beat"});
    listenTrack(beat);
    // The event comes around the third step and the completion around the sixth or seventh. The
    // entry stays on its track after completing, so no end is logged yet.
    for (int i = 0; i < 7; ++i) animation->update(FRAME);
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"track event hit beat", "event hit beat",
                                                   "track complete beat", "complete beat"}));
    TrackEntry* turn = animation->addAnimation(0, "turn", false, 0);
    // "beat" still holds the track, so these listeners are in place before "turn" starts, and its
    // start is logged at both levels.
    listenTrack(turn);
    // "beat" is already past its end, so the queued entry takes over within these steps. No mix
    // time is set, so the end and dispose of "beat" follow without a fade.
    for (int i = 0; i < 3; ++i) animation->update(FRAME);
    EXPECT_EQ(takeLog(),
              (std::vector<std::string>{"track interrupt beat", "interrupt beat",
                                        "track start turn", "start turn", "track end beat",
                                        "end beat", "track dispose beat", "dispose beat"}));
    EXPECT_EQ(beat->getRendererObject(), nullptr);
}

// The record behind getRendererObject holds the track listeners of an entry. The first listener
// creates it, later ones share it, and dispose drops it, so an entry reused from the pool cannot
// call what its former user left.
TEST_F(SkeletonAnimationTest, DisposeDropsTheRecordAndAReusedEntryGetsAFreshOne) {
    TrackEntry* first = animation->setAnimation(0, "move", false);
    int oldCalls = 0;
    animation->setTrackEndListener(first, [&](TrackEntry*) { ++oldCalls; });
    void* record = first->getRendererObject();
    ASSERT_NE(record, nullptr);
    animation->setTrackCompleteListenerNative(first, [](TrackEntry*) {});
    EXPECT_EQ(first->getRendererObject(), record); // one record per entry
    // Ends and disposes the entry within the call, so the count is 1 straight afterwards. The
    // callable refers to a local counter and must be gone before the test returns.
    animation->clearTracks();
    EXPECT_EQ(oldCalls, 1);
    EXPECT_EQ(first->getRendererObject(), nullptr);

    // The pool hands the entry out again: no trace of the old callables.
    TrackEntry* second = animation->setAnimation(0, "turn", false);
    EXPECT_EQ(second->getRendererObject(), nullptr);
    int newCalls = 0;
    animation->setTrackEndListener(second, [&](TrackEntry*) { ++newCalls; });
    EXPECT_NE(second->getRendererObject(), nullptr);
    animation->clearTracks();
    // Still 1: had the old callable survived on the reused entry, this second clear would have
    // raised it to 2.
    EXPECT_EQ(oldCalls, 1);
    EXPECT_EQ(newCalls, 1);
    // Records of entries still playing go with the animation (checked by the leak checker).
    listenTrack(animation->setAnimation(0, "move", true));
}

TEST_F(SkeletonAnimationTest, ClearTracksRestoresTheSetupPose) {
    animation->setAnimation(0, "move", true);
    for (int i = 0; i < 10; ++i) animation->update(FRAME);
    // The arm must have left its setup position, or the check after clearTracks would pass without
    // any reset.
    ASSERT_NE(arm().getX(), 10);
    animation->clearTracks();
    EXPECT_EQ(arm().getX(), 10);
    EXPECT_EQ(animation->getCurrent(0), nullptr);
}

TEST_F(SkeletonAnimationTest, ReplacedStateDataStaysTheCallers) {
    // Created and deleted by the test, because setAnimationStateData uses the object without
    // owning it. The animation has to go first, since its state refers to the data until then.
    auto* data = new AnimationStateData(animation->getSkeleton()->getData());
    data->setDefaultMix(0.3F);
    animation->setAnimationStateData(data);
    EXPECT_EQ(animation->getState()->getData(), data);
    listenRendererWide();
    animation->setAnimation(0, "move", true);
    animation->update(FRAME);
    EXPECT_EQ(takeLog(), std::vector<std::string>{"start move"});
    animation = nullptr;
    EXPECT_FLOAT_EQ(data->getDefaultMix(), 0.3F); // still alive
    delete data;
}

// A second init replaces what the first made: the old skeleton and its state go (the leak
// checker of the sanitized build sees them go), and the new ones play.
TEST_F(SkeletonAnimationTest, ASecondInitReplacesWhatTheFirstMade) {
    ASSERT_NE(animation->setAnimation(0, "beat", true), nullptr);
    animation->update(FRAME);
    animation->initWithUUID("rig");
    EXPECT_EQ(animation->getCurrent(), nullptr) << "a new state";
    EXPECT_NE(animation->setAnimation(0, "beat", true), nullptr);

    // The test does not delete this skeleton: the animation it is handed to must free it.
    auto* own = new Skeleton(animation->getSkeleton()->getData());
    animation->initWithSkeleton(own, true, false, false);
    EXPECT_EQ(animation->getSkeleton(), own);
    EXPECT_NE(animation->setAnimation(0, "beat", false), nullptr);
    animation->update(FRAME);
    // Old and new skeleton are the same object here, so the init must not free the one it is about
    // to use.
    animation->initWithSkeleton(own, true, false, false); // the same skeleton stays
    EXPECT_EQ(animation->getSkeleton(), own);
}

TEST_F(SkeletonAnimationTest, WithoutSkeletonEveryOperationIsANoOp) {
    ks::IntrusivePtr<SkeletonAnimation> empty(new SkeletonAnimation());
    // "absent" was not registered, so the animation ends up without skeleton and state. The calls
    // below must return null or do nothing, including a track listener set on a null entry.
    empty->initWithUUID("absent");
    EXPECT_EQ(empty->getState(), nullptr);
    EXPECT_EQ(empty->setAnimation(0, "move", true), nullptr);
    EXPECT_EQ(empty->addAnimation(0, "move", true), nullptr);
    EXPECT_EQ(empty->setEmptyAnimation(0, 0), nullptr);
    EXPECT_EQ(empty->getCurrent(), nullptr);
    empty->setMix("move", "turn", 1);
    empty->clearTracks();
    empty->update(1);
    empty->setTrackEndListener(nullptr, [](TrackEntry*) {});
}

} // namespace

namespace {

// A listener that replaces the state or the skeleton while the state delivers its notifications:
// the delivery goes on over what it had (the old entries and their animations stay readable),
// and the replacement is what plays afterwards.
TEST_F(SkeletonAnimationTest, AListenerReplacingTheStateOrSkeletonTakesEffectAfterTheDelivery) {
    struct Case {
        const char* name;
        const char* listener; // "complete" (of "beat", alone in its delivery) or "end"
        std::function<void(SkeletonAnimation&)> replace;
        std::vector<std::string> expected;
    };
    // Begins with the renderer-wide line, because "track end beat" comes before the replacement.
    // The dispose lines still have to come from the old state, although the animation has already
    // moved on.
    const std::vector<std::string> afterEnd = {"end beat", "track dispose beat", "dispose beat"};
    const Case cases[] = {
        {"initWithUUID from complete",
         "complete",
         [](SkeletonAnimation& a) { a.initWithUUID("rig"); },
         {"complete beat"}},
        {"initWithUUID from end", "end", [](SkeletonAnimation& a) { a.initWithUUID("rig"); },
         afterEnd},
        {"new state data from end", "end",
         [](SkeletonAnimation& a) {
             a.setAnimationStateData(new AnimationStateData(a.getSkeleton()->getData()));
         },
         afterEnd},
        {"its own state data again from complete",
         "complete",
         [](SkeletonAnimation& a) { a.setAnimationStateData(a.getState()->getData()); },
         {"complete beat"}},
        // The data under the key is replaced (the old data's last holder is this animation)
        // and the skin set again before the animation binds the new data.
        {"skin and data reload from end", "end",
         [](SkeletonAnimation& a) {
             a.setSkin("default");
             SkeletonDataMgr::getInstance()->removeData("rig");
             kstest::spine::registerRig("rig", {{1}});
             a.initWithUUID("rig");
             a.setSkin("default");
         },
         afterEnd},
    };
    std::vector<AnimationStateData*> madeData;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        animation->clearTracks();
        TrackEntry* beat = animation->setAnimation(0, "beat", false);
        for (int i = 0; i < 7; ++i) animation->update(FRAME); // "beat" is over
        listenRendererWide();
        listenTrack(beat);
        // Compared by address further down. The old state is still delivering when the new one is
        // made, so both are alive together and cannot share an address.
        AnimationState* before = animation->getState();
        const Skeleton* skeletonBefore = animation->getSkeleton();
        bool replaced = false;
        auto replaceOnce = [&](TrackEntry* e, const char* kind) {
            note(kind, e);
            // Later notifications of the same kind are logged but must not replace again.
            if (replaced) return;
            replaced = true;
            c.replace(*animation);
            // The replacement is in place at once: this listener plays on it.
            animation->setAnimation(1, "move", true);
        };
        if (std::string(c.listener) == "complete") {
            animation->setCompleteListenerNative(
                [&](TrackEntry* e) { replaceOnce(e, "complete"); });
            // The completion of the first "beat" has already passed, so a fresh one is played to
            // its end. takeLog discards the lines this preparation produces.
            animation->clearTrack(0);
            beat = animation->setAnimation(0, "beat", false);
            listenTrack(beat);
            takeLog();
            for (int i = 0; i < 7; ++i) animation->update(FRAME);
        } else {
            animation->setEndListener([&](TrackEntry* e) { replaceOnce(e, "end"); });
            takeLog();
            // An end needs a successor: "turn" interrupts the finished "beat", whose end then
            // triggers the replacement.
            animation->addAnimation(0, "turn", false, 0);
            for (int i = 0; i < 3; ++i) animation->update(FRAME);
        }
        ASSERT_TRUE(replaced);
        std::vector<std::string> got = takeLog();
        // Only what the old state delivered from the replacing notification on.
        const std::string first = std::string(c.listener) + " beat";
        // In an end case this cuts everything up to "track end beat", including the start of
        // "turn". Lines about "move" come from the replacement and are filtered out next.
        got.erase(got.begin(), std::find(got.begin(), got.end(), first));
        got.erase(std::remove_if(got.begin(), got.end(),
                                 [](const std::string& line) {
                                     return line.find("move") != std::string::npos;
                                 }),
                  got.end());
        EXPECT_EQ(got, c.expected);
        ASSERT_NE(animation->getState(), nullptr);
        // Holds even when the state's own data is passed back: the data stays, but the state
        // around it is new.
        EXPECT_NE(animation->getState(), before);
        if (std::string(c.name).find("initWithUUID") != std::string::npos ||
            std::string(c.name).find("reload") != std::string::npos) {
            EXPECT_NE(animation->getSkeleton(), skeletonBefore);
        }
        // What the listener set plays on the new state; the old tracks are gone with the old.
        ASSERT_NE(animation->getCurrent(1), nullptr);
        EXPECT_STREQ(animation->getCurrent(1)->getAnimation()->getName().buffer(), "move");
        EXPECT_EQ(animation->getCurrent(0), nullptr);
        animation->update(FRAME);
        // These callables refer to locals of this iteration, so they must be gone before the init
        // below and the next case.
        animation->setCompleteListenerNative(nullptr);
        animation->setEndListener(nullptr);
        // Data the test supplied stays the test's to delete, so it is collected here and freed
        // once the animation is gone.
        if (std::string(c.name) == "new state data from end")
            madeData.push_back(animation->getState()->getData());
        animation->initWithUUID("rig");
    }
    animation = nullptr;
    for (AnimationStateData* data : madeData) delete data;
}

// A call that delivers the notifications of its state returns no entry when a listener replaced
// that state meanwhile: the entry went with it.
TEST_F(SkeletonAnimationTest, ACallWhoseStateAListenerReplacedReturnsNoEntry) {
    animation->setAnimation(0, "move", false);
    animation->update(FRAME);
    animation->setInterruptListener([this](TrackEntry*) { animation->initWithUUID("rig"); });
    // Setting "turn" over "move" delivers an interrupt inside the call, and the listener swaps the
    // state. The entry made for "turn" belonged to the old state, so null comes back instead of a
    // dangling pointer, and track 0 of the new state is empty.
    EXPECT_EQ(animation->setAnimation(0, "turn", false), nullptr);
    EXPECT_EQ(animation->getCurrent(0), nullptr);
    animation->setInterruptListener(nullptr);
    EXPECT_NE(animation->setAnimation(0, "turn", false), nullptr);
}

} // namespace
