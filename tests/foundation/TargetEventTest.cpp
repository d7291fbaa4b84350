/*
 * Checks the order in which listeners are called and what happens when they are removed in the
 * middle of a raise. An emitter holds one list for an event that carries an int, and the tests add
 * lambdas that record their calls or remove listeners. A removal counts at once for later calls
 * and for the size, but the callable itself lives on until the outermost emit has finished its
 * walk. Shared pointers captured by the lambdas make that moment visible.
 */
#include "kestrel/foundation/TargetEvent.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Declared ahead because the two types need each other: the event names its target type, and the
// target holds a list of that event.
struct Emitter;
struct Changed : ks::event::TargetEvent<Emitter, int> {
    static constexpr const char* NAME = "Changed";
};
struct Emitter {
    ks::event::TargetEventListenerList<Changed> changed;
};

// Sets the flag when the last copy of the callable holding it is destroyed, i.e. when its
// listener is freed.
std::shared_ptr<int> freedFlag(bool* flag) {
    // The int is just something to own; the deleter does the work. It writes through a raw
    // pointer, so the bool must still exist when the last copy goes.
    return std::shared_ptr<int>(new int(0), [flag](int* p) {
        delete p;
        *flag = true;
    });
}

TEST(TargetEventListenerList, CallsInOrderWithTargetAndArguments) {
    Emitter emitter;
    std::vector<std::string> calls;
    using Record = ks::event::Event<Changed>;
    const int32_t first = emitter.changed.addEventListener([&](Emitter* target, Record& e) {
        EXPECT_EQ(target, &emitter);
        calls.push_back("first" + std::to_string(e.get<0>()));
    });
    // The trailing true makes this a one-shot listener: it runs for the first emit and is gone by
    // the second.
    const int32_t once = emitter.changed.addEventListener(
        [&](Emitter*, Record& e) { calls.push_back("once" + std::to_string(e.get<0>())); }, true);
    const int32_t last = emitter.changed.addEventListener(
        [&](Emitter*, Record& e) { calls.push_back("last" + std::to_string(e.get<0>())); });
    EXPECT_EQ(first, 1);
    EXPECT_EQ(once, 2);
    EXPECT_EQ(last, 3);

    emitter.changed.emit(&emitter, 1);
    emitter.changed.emit(&emitter, 2);
    EXPECT_EQ(calls, (std::vector<std::string>{"first1", "once1", "last1", "first2", "last2"}));

    EXPECT_TRUE(emitter.changed.removeEventListener(first));
    EXPECT_FALSE(emitter.changed.removeEventListener(first));
    EXPECT_FALSE(emitter.changed.removeEventListener(99));
    EXPECT_EQ(emitter.changed.addEventListener(nullptr), 4); // the counter keeps counting
    calls.clear();
    // The null listener took id 4 but adds no call.
    emitter.changed.emit(&emitter, 3);
    EXPECT_EQ(calls, (std::vector<std::string>{"last3"}));
}

TEST(TargetEventListenerList, ListenerRemovedDuringARaiseIsSkippedAndFreedAfterTheWalk) {
    Emitter emitter;
    bool victimFreed = false;
    bool selfFreed = false;
    // Starts true so that the check after the emit fails if the removing callback never ran.
    bool freedDuringWalk = true;
    int victimCalls = 0;
    // The lambdas capture the ids by reference, since an id is known only after addEventListener
    // has returned.
    int32_t victimId = 0;
    int32_t selfId = 0;
    selfId = emitter.changed.addEventListener(
        [&, flag = freedFlag(&selfFreed)](Emitter*, ks::event::Event<Changed>&) {
            EXPECT_TRUE(emitter.changed.removeEventListener(selfId));
            EXPECT_TRUE(emitter.changed.removeEventListener(victimId));
            EXPECT_FALSE(emitter.changed.removeEventListener(victimId));
            freedDuringWalk = selfFreed || victimFreed;
            EXPECT_EQ(emitter.changed.size(), 0u);
        });
    victimId = emitter.changed.addEventListener(
        [&, flag = freedFlag(&victimFreed)](Emitter*, ks::event::Event<Changed>&) {
            ++victimCalls;
        });

    emitter.changed.emit(&emitter, 0);
    EXPECT_FALSE(freedDuringWalk);
    EXPECT_EQ(victimCalls, 0);
    EXPECT_TRUE(selfFreed);
    EXPECT_TRUE(victimFreed);
    EXPECT_TRUE(emitter.changed.empty());
}

TEST(TargetEventListenerList, NestedRaiseDefersFreeingToTheOutermost) {
    Emitter emitter;
    bool freed = false;
    bool freedAfterInner = true;
    std::vector<int> calls;
    int32_t doomed = 0;
    emitter.changed.addEventListener([&](Emitter* target, ks::event::Event<Changed>& e) {
        const int level = e.get<0>();
        calls.push_back(level);
        // The outer raise records 0 and starts the inner one, which records 1 and removes the
        // second listener. Neither walk reaches that listener afterwards, so no 100 or 101
        // appears.
        if (level == 0) {
            target->changed.emit(target, 1);
            freedAfterInner = freed;
        } else {
            target->changed.removeEventListener(doomed);
        }
    });
    doomed = emitter.changed.addEventListener(
        [&, flag = freedFlag(&freed)](Emitter*, ks::event::Event<Changed>& e) {
            calls.push_back(100 + e.get<0>());
        });

    emitter.changed.emit(&emitter, 0);
    EXPECT_EQ(calls, (std::vector<int>{0, 1}));
    EXPECT_FALSE(freedAfterInner);
    EXPECT_TRUE(freed);
}

TEST(TargetEventListener, NamesItsEvent) {
    ks::event::TargetEventListener<Changed> listener(nullptr);
    EXPECT_STREQ(listener.getEventName(), "Changed");
    EXPECT_EQ(listener.getId(), -1);
    EXPECT_TRUE(listener.isEnabled());
}

} // namespace
