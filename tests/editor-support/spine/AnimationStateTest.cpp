/*
 * Drives animation states over a small skeleton built in memory and checks mix lookup, queueing,
 * fading, notification order, track limits and cleanup. A fixture builds the skeleton data; tests
 * lay a data object, a state and often a skeleton over it, so it is declared before them and
 * outlives them. Listeners turn notifications into text and append it to the fixture's list
 * through a shared pointer, so whole sequences can be compared at once. Time moves by hand: update
 * advances the tracks, apply poses the skeleton, and several results depend on the order of the
 * two.
 */
#include "kestrel/editor-support/spine/AnimationState.h"
#include "kestrel/editor-support/spine/AnimationStateData.h"
#include "kestrel/editor-support/spine/Bone.h"
#include "kestrel/editor-support/spine/Event.h"
#include "kestrel/editor-support/spine/EventTimeline.h"
#include "kestrel/editor-support/spine/RotateTimeline.h"
#include "kestrel/editor-support/spine/Skeleton.h"
#include "kestrel/editor-support/spine/TranslateTimeline.h"

#include "tests/support/spine/SkeletonBuilder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace spine;
using kstest::spine::SkeletonBuilder;

namespace {

// Notifications as "who:type:animation" lines ("entry" or "state" for the listener called).
std::vector<std::string>* recorded = nullptr;

// The event type is used directly as an index, so the names must stay in the order of the
// enumerators.
const char* typeName(EventType type) {
    static const char* const names[] = {"start",   "interrupt", "end",
                                        "dispose", "complete",  "event"};
    return names[type];
}

// Copies the animation name into the line, so a recorded line stays valid after the entry is reset
// and pooled. An event adds its own key time with the six decimals of std::to_string: 0.2 becomes
// "0.200000".
std::string describe(const char* who, EventType type, TrackEntry* entry, Event* event) {
    std::string line = std::string(who) + ":" + typeName(type) + ":";
    // A reset entry has a null animation; the "?" keeps such an entry printable.
    line += entry->getAnimation() != nullptr ? entry->getAnimation()->getName().buffer() : "?";
    if (event != nullptr) line += ":" + std::to_string(event->getTime());
    return line;
}

// Does nothing while no fixture is alive, because the pointer is null then.
void stateListener(AnimationState*, EventType type, TrackEntry* entry, Event* event) {
    if (recorded != nullptr) recorded->push_back(describe("state", type, entry, event));
}

void entryListener(AnimationState*, EventType type, TrackEntry* entry, Event* event) {
    if (recorded != nullptr) recorded->push_back(describe("entry", type, entry, event));
}

// A bone "bone" keyed by "a" (x 10), "b" (x 20), "spin" (rotation) and "beats" (events), and
// animations of given durations for the timing cases.
struct Fixture {
    // Declared before the lines, and the whole fixture before any state, so the skeleton data is
    // destroyed after the objects that point into it.
    SkeletonBuilder b;
    std::vector<std::string> lines;
    Fixture() {
        b.bone("root");
        b.bone("bone", "root");
        translate("a", 10, 1);
        translate("b", 20, 1);
        translate("two", 5, 2);
        translate("one", 5, 1);
        auto* spin = new RotateTimeline(2);
        // Index 1 is "bone": "root" was added first and has index 0.
        spin->setBoneIndex(1);
        spin->setFrame(0, 0, 0);
        spin->setFrame(1, 1, 170);
        b.animation("spin", 1, {spin});
        EventData& beat = b.event("beat");
        // Two keys sit just before the end and one near the start, so a single step over the loop
        // point fires keys from both sides of it.
        auto* events = new EventTimeline(3);
        events->setFrame(0, new Event(0.2f, beat));
        events->setFrame(1, new Event(0.9f, beat));
        events->setFrame(2, new Event(0.95f, beat));
        b.animation("beats", 1, {events});
        // There is one global pointer, so fixtures must not overlap in lifetime: the destructor of
        // one would stop the recording of the other. Tests that loop build a new one in each pass.
        recorded = &lines;
    }
    ~Fixture() { recorded = nullptr; }
    // A single key at time 0 holds x for the whole animation, so any other x seen on the bone
    // comes from mixing. The duration is passed separately and does not depend on the key.
    void translate(const char* name, float x, float duration) {
        auto* timeline = new TranslateTimeline(1);
        timeline->setBoneIndex(1);
        timeline->setFrame(0, 0, x, 0);
        b.animation(name, duration, {timeline});
    }
};

} // namespace

TEST(SpineAnimationStateData, PairsMatchByNamesInOneDirection) {
    Fixture f;
    AnimationStateData data(&f.b.data());
    Animation* a = f.b.data().findAnimation("a");
    Animation* b = f.b.data().findAnimation("b");
    data.setDefaultMix(0.1f);
    data.setMix("a", "b", 0.3f);
    data.setMix(a, b, 0.4f); // the same pair: one entry, the later duration
    EXPECT_FLOAT_EQ(data.getMix(a, b), 0.4f);
    // Only a to b was set; the reverse order is a pair of its own and falls back to the default
    // mix.
    EXPECT_FLOAT_EQ(data.getMix(b, a), 0.1f);
    data.setDefaultMix(0.2f);
    // The default is looked up at each call, so changing it also affects pairs that were asked for
    // before.
    EXPECT_FLOAT_EQ(data.getMix(b, a), 0.2f);
    data.setMix(a, a, 0.7f);
    EXPECT_FLOAT_EQ(data.getMix(a, a), 0.7f);
    // A different object with the same name shares the entry.
    Vector<Timeline*> none;
    Animation namesake("a", none, 1);
    EXPECT_FLOAT_EQ(data.getMix(&namesake, b), 0.4f);
    // Unknown names set nothing.
    data.setMix("a", "nothing", 5);
    data.setMix(nullptr, b, 5);
    // A null on either side is accepted: the set above stored nothing and the lookup answers with
    // the default 0.2, not 5.
    EXPECT_FLOAT_EQ(data.getMix(a, nullptr), 0.2f);
}

TEST(SpineAnimationState, NotificationsInOrderEntryListenerFirst) {
    Fixture f;
    AnimationStateData data(&f.b.data());
    AnimationState state(&data);
    state.setListener(stateListener);
    Skeleton skeleton(&f.b.data());

    TrackEntry* first = state.setAnimation(0, "a", false);
    // The start was already delivered inside setAnimation, before this listener could be attached,
    // so the entry has no line of its own for it.
    first->setListener(entryListener);
    EXPECT_EQ(f.lines, (std::vector<std::string>{"state:start:a"}));
    f.lines.clear();
    // Replaced before any apply: interrupt, end and dispose at once, then the new start.
    state.setAnimation(0, "b", false);
    EXPECT_EQ(f.lines, (std::vector<std::string>{"entry:interrupt:a", "state:interrupt:a",
                                                 "entry:end:a", "state:end:a", "entry:dispose:a",
                                                 "state:dispose:a", "state:start:b"}));
    // The first entry was reset and pooled: the next entry reuses it.
    EXPECT_EQ(first->getAnimation(), nullptr);
    TrackEntry* reused = state.addAnimation(1, "a", false, 0);
    EXPECT_EQ(reused, first);
}

TEST(SpineAnimationState, QueuedEntriesStartAfterTheirDelay) {
    struct Case {
        const char* previous;
        bool loop;
        float trackTime;
        float delay;
    };
    // Non-looping 2 s with mix 0.2 starts at 1.8; looping 1 s at track time 2.5 starts at 2.8.
    for (const Case& c : {Case{"two", false, 0, 1.8f}, Case{"one", true, 2.5f, 2.8f}}) {
        Fixture f;
        AnimationStateData data(&f.b.data());
        data.setDefaultMix(0.2f);
        AnimationState state(&data);
        // The track time has to be set before the add, which works out the delay from it. Looping:
        // at 2.5 the third 1 s pass ends at 3, less the mix of 0.2 gives 2.8. Not looping: the end
        // at 2 less 0.2 gives 1.8.
        state.setAnimation(0, c.previous, c.loop)->setTrackTime(c.trackTime);
        TrackEntry* next = state.addAnimation(0, "a", false, 0);
        EXPECT_FLOAT_EQ(next->getDelay(), c.delay);
    }
    Fixture f;
    AnimationStateData data(&f.b.data());
    AnimationState state(&data);
    TrackEntry* held = state.addAnimation(3, "a", false, 0.5f); // empty track: current at once
    EXPECT_EQ(state.getCurrent(3), held);
    // With no previous entry to wait for, a positive delay is kept as given.
    EXPECT_EQ(held->getDelay(), 0.5f);
}

// addAnimation queues after the track's last entry whatever happened to the queue since the
// previous add: replaced, cleared, advanced by a switch, ended, or its entries pooled and reused.
TEST(SpineAnimationState, AddQueuesAfterTheLastEntryOfItsTrack) {
    struct Case {
        const char* name;
        // "add N" (track 0), "add1 N" (track 1), "set N", "clear", "empty", "step"
        std::vector<std::string> steps;
        std::vector<std::string> chain; // track 0 from its current entry along the queue
    };
    const std::vector<Case> cases = {
        {"plain queue", {"add a", "add b", "add one"}, {"a", "b", "one"}},
        {"queue replaced", {"add a", "add b", "set two", "add one"}, {"two", "one"}},
        {"track cleared", {"add a", "add b", "clear", "add one"}, {"one"}},
        {"switched to the next", {"add a", "add b", "step", "step", "add one"}, {"b", "one"}},
        {"track ended", {"add a", "empty", "step", "step", "add one"}, {"one"}},
        {"entries reused on another track",
         {"add a", "add b", "set two", "add1 one", "add1 a", "add b"},
         {"two", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        AnimationStateData data(&f.b.data());
        AnimationState state(&data);
        Skeleton skeleton(&f.b.data());
        for (const std::string& step : c.steps) {
            // For a step without a space, find returns npos and adding 1 wraps to 0, so the name
            // is the whole step; those branches don't use it.
            const std::string name = step.substr(step.find(' ') + 1);
            // rfind with position 0 is a prefix test. The space in "add " keeps "add1 ..." out of
            // this branch.
            if (step.rfind("add ", 0) == 0) {
                ASSERT_NE(state.addAnimation(0, name.c_str(), false, 0), nullptr);
            } else if (step.rfind("add1 ", 0) == 0) {
                ASSERT_NE(state.addAnimation(1, name.c_str(), false, 0), nullptr);
            } else if (step.rfind("set ", 0) == 0) {
                state.setAnimation(0, name.c_str(), false);
            } else if (step == "clear") {
                state.clearTrack(0);
            } else if (step == "empty") {
                // In the case that uses it "a" was never applied, so it is dropped at once instead
                // of fading, and the second step finds the track past its 0.1 s end.
                state.setEmptyAnimation(0, 0.1f);
            } else {
                // Apply comes before update because a switch looks at the last applied time. With
                // "b" due at 1, the first step applies 0 and moves to 1.5; the second applies 1.5
                // and its update switches.
                state.apply(skeleton);
                state.update(1.5f);
            }
        }
        std::vector<std::string> chain;
        for (TrackEntry* entry = state.getCurrent(0); entry != nullptr; entry = entry->getNext())
            chain.push_back(entry->getAnimation()->getName().buffer());
        EXPECT_EQ(chain, c.chain);
    }
}

TEST(SpineAnimationState, SwitchCarriesTheLeftoverTime) {
    Fixture f;
    AnimationStateData data(&f.b.data());
    AnimationState state(&data);
    state.setListener(stateListener);
    Skeleton skeleton(&f.b.data());
    state.setAnimation(0, "one", false);
    TrackEntry* next = state.addAnimation(0, "b", false, 0);
    // A speed other than 1 shows that the time carried over is scaled by the new entry's own time
    // scale.
    next->setTimeScale(2);
    // No mix is set, so "b" is due at 1. The passes apply 0 and then 0.7, both too early, although
    // the track time already stands at 1.4.
    for (int i = 0; i < 2; ++i) {
        state.apply(skeleton);
        state.update(0.7f);
    }
    EXPECT_NE(state.getCurrent(0), next); // the switch looks at the last applied track time
    state.apply(skeleton);
    state.update(0.7f); // the applied track time 1.4 is 0.4 past the start
    ASSERT_EQ(state.getCurrent(0), next);
    // The 0.4 left over and the 0.7 of this update both count, at double speed: 1.1 * 2 = 2.2.
    EXPECT_FLOAT_EQ(next->getTrackTime(), (0.4f + 0.7f) * 2);
}

TEST(SpineAnimationState, EventsBeforeTheLoopPointComeBeforeComplete) {
    Fixture f;
    AnimationStateData data(&f.b.data());
    AnimationState state(&data);
    state.setListener(stateListener);
    Skeleton skeleton(&f.b.data());
    state.setAnimation(0, "beats", true);
    state.apply(skeleton);
    state.update(0.85f);
    state.apply(skeleton);
    // Drops the start and the 0.2 event of the first pass, so that only the step over the loop
    // point is compared.
    f.lines.clear();
    state.update(0.4f); // 0.85 -> 1.25: 0.9 and 0.95, the loop, then 0.2
    state.apply(skeleton);
    EXPECT_EQ(f.lines,
              (std::vector<std::string>{"state:event:beats:0.900000", "state:event:beats:0.950000",
                                        "state:complete:beats", "state:event:beats:0.200000"}));
}

TEST(SpineAnimationState, TrackZeroAppliesWithFirstAndEmptyAnimationsEndTheTrack) {
    Fixture f;
    AnimationStateData data(&f.b.data());
    AnimationState state(&data);
    state.setListener(stateListener);
    Skeleton skeleton(&f.b.data());
    Bone& bone = *skeleton.findBone("bone");
    state.setAnimation(0, "a", true);
    state.apply(skeleton);
    EXPECT_EQ(bone.getX(), 10);
    // The mix duration also becomes the track end, so the track is due to end when the fade is
    // over.
    TrackEntry* empty = state.setEmptyAnimation(0, 0.5f);
    EXPECT_EQ(empty->getTrackEnd(), 0.5f);
    EXPECT_EQ(empty->getMixDuration(), 0.5f);
    EXPECT_STREQ(empty->getAnimation()->getName().buffer(), "<empty>");
    state.update(0.25f);
    state.apply(skeleton);
    // 0.25 s of a 0.5 s fade leaves half of the 10.
    EXPECT_NEAR(bone.getX(), 5, 1e-4); // halfway back to the setup x
    f.lines.clear();
    // Several passes are needed: the fade has to finish and let go of "a" before the track itself
    // can end, which is why "a" comes first in the expected lines.
    for (int i = 0; i < 4; ++i) {
        state.update(0.25f);
        state.apply(skeleton);
    }
    EXPECT_EQ(bone.getX(), 0);
    EXPECT_EQ(state.getCurrent(0), nullptr);
    EXPECT_EQ(f.lines, (std::vector<std::string>{"state:end:a", "state:dispose:a",
                                                 "state:end:<empty>", "state:dispose:<empty>"}));
}

TEST(SpineAnimationState, HoldPreviousKeepsTheOldPoseWhileFading) {
    for (bool hold : {false, true}) {
        Fixture f;
        AnimationStateData data(&f.b.data());
        data.setDefaultMix(1);
        AnimationState state(&data);
        Skeleton skeleton(&f.b.data());
        state.setAnimation(0, "a", true);
        state.apply(skeleton);
        state.update(0);
        // "spin" has no key for x, so x comes from the fading "a" alone.
        TrackEntry* next = state.setAnimation(0, "spin", true);
        next->setHoldPrevious(hold);
        state.apply(skeleton);
        state.update(0.5f);
        state.apply(skeleton);
        // Halfway through the 1 s mix, "a" normally counts half, 10 * 0.5 = 5; when held it keeps
        // its full 10.
        EXPECT_NEAR(skeleton.findBone("bone")->getX(), hold ? 10 : 5, 1e-4);
    }
}

TEST(SpineAnimationState, DisabledQueueHoldsNotificationsUntilTheNextDrain) {
    Fixture f;
    AnimationStateData data(&f.b.data());
    AnimationState state(&data);
    state.setListener(stateListener);
    Skeleton skeleton(&f.b.data());
    state.disableQueue();
    state.setAnimation(0, "a", false);
    state.setAnimation(1, "b", false);
    state.update(0.1f);
    state.apply(skeleton);
    EXPECT_TRUE(f.lines.empty());
    state.enableQueue();
    // This update drains the queue, delivering both starts in the order they were made.
    state.update(0.1f);
    EXPECT_EQ(f.lines, (std::vector<std::string>{"state:start:a", "state:start:b"}));

    f.lines.clear();
    state.clearTracks();
    EXPECT_EQ(f.lines, (std::vector<std::string>{"state:end:a", "state:dispose:a", "state:end:b",
                                                 "state:dispose:b"}));
    EXPECT_EQ(state.getTracks().size(), 0u);
    EXPECT_EQ(state.getCurrent(5), nullptr);
    EXPECT_EQ(state.getTracks().size(), 0u); // asking does not grow the tracks
}

TEST(SpineAnimationState, RefusesUnknownAnimationsAndImpossibleTracks) {
    Fixture f;
    AnimationStateData data(&f.b.data());
    AnimationState state(&data);
    state.setListener(stateListener);
    EXPECT_EQ(state.setAnimation(0, "nothing", false), nullptr);
    EXPECT_EQ(state.addAnimation(0, "nothing", false, 0), nullptr);
    // The cast picks the overload that takes an animation pointer rather than a name.
    EXPECT_EQ(state.setAnimation(0, static_cast<Animation*>(nullptr), false), nullptr);
    EXPECT_EQ(state.getTracks().size(), 0u);
    EXPECT_TRUE(f.lines.empty());

    testing::internal::CaptureStdout();
    // The conversion gives the largest size_t, the 18446744073709551615 in the expected message
    // for a 64-bit build.
    EXPECT_EQ(state.setAnimation(size_t(-1), "a", false), nullptr);
    // MAX_TRACKS itself is the first index refused; the last check of the test shows that the one
    // below it, 1023, still works.
    EXPECT_EQ(state.addEmptyAnimation(AnimationState::MAX_TRACKS, 0.1f, 0), nullptr);
    // Pushes buffered output into the capture before it is read.
    std::fflush(stdout);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(
        printed.find(
            "AnimationState: track index 18446744073709551615 refused, tracks go up to 1023\n"),
        std::string::npos);
    // A refused index must not grow the track list, not even for a moment towards so huge a size.
    EXPECT_EQ(state.getTracks().size(), 0u);
    EXPECT_NE(state.setAnimation(AnimationState::MAX_TRACKS - 1, "a", false), nullptr);
}

namespace {
// Has to point to a live state before restartOnEnd is called, since the listener calls back
// through it.
AnimationState* reentrantState = nullptr;
// Records first and calls back second, so the line for the end comes before anything the new
// animation causes. Reacting to the end of "a" alone keeps the "b" it starts from triggering it
// again.
void restartOnEnd(AnimationState*, EventType type, TrackEntry* entry, Event*) {
    if (recorded != nullptr) recorded->push_back(describe("state", type, entry, nullptr));
    if (type == EventType_End && std::string(entry->getAnimation()->getName().buffer()) == "a") {
        reentrantState->setAnimation(1, "b", false);
    }
}
} // namespace

TEST(SpineAnimationState, ListenersMayCallBackIntoTheState) {
    Fixture f;
    AnimationStateData data(&f.b.data());
    AnimationState state(&data);
    reentrantState = &state;
    state.setAnimation(0, "a", false);
    // Attached after setAnimation, so the start of "a" is not among the recorded lines.
    state.setListener(restartOnEnd);
    state.clearTrack(0);
    // The start of "b" is requested during the end of "a" but arrives after its dispose: a
    // notification raised inside a listener waits its turn in the queue.
    EXPECT_EQ(f.lines,
              (std::vector<std::string>{"state:end:a", "state:dispose:a", "state:start:b"}));
    EXPECT_NE(state.getCurrent(1), nullptr);
}

TEST(SpineAnimationState, DestroyedWithEndedEntriesWaitingLeaksNothing) {
    Fixture f;
    AnimationStateData data(&f.b.data());
    Skeleton skeleton(&f.b.data());
    // On the heap, so the test decides when the destructor runs while the fixture and data are
    // still alive.
    auto* state = new AnimationState(&data);
    state->setAnimation(0, "a", false);
    state->addAnimation(0, "b", false, 5);
    state->setAnimation(2, "spin", false);
    // Once applied, "a" is kept as the entry being mixed from when it is replaced; without this it
    // would be dropped at once.
    state->apply(skeleton);
    // From here on nothing is drained, so entries that have ended stay in the queue for the
    // destructor to deal with.
    state->disableQueue();
    state->setAnimation(0, "one", false); // the queued "b" is dropped, "a" fades out
    state->clearTrack(2);                 // "spin" ends but stays queued
    state->addAnimation(4, "two", false, 0);
    // The entries the destructor must free are all still held.
    ASSERT_NE(state->getCurrent(0), nullptr);
    EXPECT_STREQ(state->getCurrent(0)->getAnimation()->getName().buffer(), "one");
    ASSERT_NE(state->getCurrent(0)->getMixingFrom(), nullptr);
    EXPECT_STREQ(state->getCurrent(0)->getMixingFrom()->getAnimation()->getName().buffer(), "a");
    EXPECT_EQ(state->getCurrent(0)->getNext(), nullptr); // "b" went with the replacement
    EXPECT_EQ(state->getCurrent(2), nullptr);
    ASSERT_NE(state->getCurrent(4), nullptr);
    delete state; // ASan with leak checks sees every entry freed exactly once
}

TEST(SpineAnimationState, RotationMemoryKeepsTheDirectionAcross180) {
    for (bool forget : {false, true}) {
        Fixture f;
        auto* zero = new RotateTimeline(1);
        zero->setBoneIndex(1);
        f.b.animation("zero", 1, {zero});
        auto* turn = new RotateTimeline(2);
        turn->setBoneIndex(1);
        // The keys lie on either side of 180, so the second one, 190, is the same pose as -170 and
        // could be reached by turning either way.
        turn->setFrame(0, 0, 170);
        turn->setFrame(1, 1, 190);
        f.b.animation("turn", 1, {turn});
        AnimationStateData data(&f.b.data());
        AnimationState state(&data);
        Skeleton skeleton(&f.b.data());
        state.setAnimation(0, "zero", true);
        TrackEntry* entry = state.setAnimation(1, "turn", false);
        // Half alpha makes the direction visible: over a base rotation of 0, the first key gives
        // 170 * 0.5 = 85.
        entry->setAlpha(0.5f);
        state.apply(skeleton);
        EXPECT_NEAR(skeleton.findBone("bone")->getRotation(), 85, 1e-3);
        state.update(1);
        // Has to come between the update and the apply, so that the pose at 190 is mixed without
        // the direction remembered from 170.
        if (forget) entry->resetRotationDirections();
        state.apply(skeleton);
        // The key passed 180: with memory the half-way pose keeps turning the same way.
        EXPECT_NEAR(skeleton.findBone("bone")->getRotation(), forget ? -85 : 95, 1e-3);
    }
}
