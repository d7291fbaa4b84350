/*
 * Checks in what order an event bus calls its listeners and when changes made during a broadcast
 * take effect. Listeners link themselves to a container per event type and unlink when destroyed.
 * A removal counts at once, even in nested broadcasts, while an addition waits until the outermost
 * broadcast ends. Callbacks write to a shared list, so comparing that list checks both order and
 * count.
 */
#include "kestrel/foundation/EventBus.h"
#include "kestrel/foundation/Events.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// Each test has event types of its own: containers are process-wide and live for ever.
struct NeverUsed : ks::event::BusEvent<NeverUsed> {};
// The template arguments after the event's own type are the callback's parameters.
struct Ordered : ks::event::BusEvent<Ordered, int, const std::string&> {};
struct SelfRemoval : ks::event::BusEvent<SelfRemoval, int> {};
struct LateAddition : ks::event::BusEvent<LateAddition, int> {};
struct AddThenRemove : ks::event::BusEvent<AddThenRemove> {};
struct Nested : ks::event::BusEvent<Nested, int> {};

template <typename E>
ks::event::BusEventListenerContainer* container() {
    return ks::event::BusEventListenerDB<E>::container();
}

TEST(BusEventListenerContainer, BroadcastWithoutListenersCreatesTheContainer) {
    // Reads the raw pointer first, so the check that broadcast creates the container has a known
    // null start.
    EXPECT_EQ(ks::event::BusEventListenerDB<NeverUsed>::ctn, nullptr);
    NeverUsed::broadcast();
    ASSERT_NE(ks::event::BusEventListenerDB<NeverUsed>::ctn, nullptr);
    EXPECT_EQ(container<NeverUsed>()->activeCount(), 0u);
    EXPECT_EQ(container<NeverUsed>()->depth(), 0);
}

TEST(BusEventListenerContainer, CallsEnabledListenersInRegistrationOrder) {
    std::vector<std::string> calls;
    Ordered::Listener first(
        [&](int n, const std::string& s) { calls.push_back("first " + std::to_string(n) + s); });
    Ordered::Listener withoutCallback; // skipped, only a debug line that never prints
    Ordered::Listener disabled([&](int, const std::string&) { calls.push_back("disabled"); });
    disabled.setEnabled(false);
    Ordered::Listener last;
    last.bind(
        [&](int n, const std::string& s) { calls.push_back("last " + std::to_string(n) + s); });
    // All four are linked: having no callback or being disabled affects the call, not the count.
    EXPECT_EQ(container<Ordered>()->activeCount(), 4u);

    testing::internal::CaptureStdout();
    Ordered::broadcast(7, "x");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(calls, (std::vector<std::string>{"first 7x", "last 7x"}));

    {
        Ordered::Listener temporary; // destroyed outside a broadcast: unlinked at once
        EXPECT_EQ(container<Ordered>()->activeCount(), 5u);
    }
    EXPECT_EQ(container<Ordered>()->activeCount(), 4u);
}

TEST(BusEventListenerContainer, ListenerRemovingItselfIsSkippedAndLaterOnesRun) {
    std::vector<std::string> calls;
    SelfRemoval::Listener before([&](int) { calls.push_back("before"); });
    // Held by pointer so that the callback can destroy the very listener it is running in.
    auto removed = std::make_unique<SelfRemoval::Listener>();
    removed->bind([&calls, &removed](int depth) {
        calls.push_back("removed");
        removed.reset(); // nothing captured is touched after this
        // The depth is a parameter, not a capture, so it can still be read after the listener is
        // gone. The check limits nesting to one extra broadcast.
        if (depth == 0) SelfRemoval::broadcast(1);
    });
    SelfRemoval::Listener after(
        [&](int depth) { calls.push_back("after" + std::to_string(depth)); });

    // Round 0 calls "before" and "removed"; the nested round 1 then calls "before" and "after1",
    // and the outer walk resumes with "after0".
    SelfRemoval::broadcast(0);
    // The nested broadcast ran without it; the outer walk went on to the later listener.
    EXPECT_EQ(calls, (std::vector<std::string>{"before", "removed", "before", "after1", "after0"}));
    // The container is back to the two remaining listeners, so no removed entry stays behind after
    // the outermost broadcast.
    EXPECT_EQ(container<SelfRemoval>()->activeCount(), 2u);

    calls.clear();
    SelfRemoval::broadcast(5);
    EXPECT_EQ(calls, (std::vector<std::string>{"before", "after5"}));
}

TEST(BusEventListenerContainer, ListenersAddedDuringABroadcastWaitForTheNextOne) {
    std::vector<std::string> calls;
    std::unique_ptr<LateAddition::Listener> a;
    std::unique_ptr<LateAddition::Listener> b;
    LateAddition::Listener adder([&](int round) {
        calls.push_back("adder" + std::to_string(round));
        // The nested round 1 calls this listener again; without the return it would replace both
        // listeners and broadcast without end.
        if (round != 0) return;
        a = std::make_unique<LateAddition::Listener>(
            [&](int r) { calls.push_back("a" + std::to_string(r)); });
        b = std::make_unique<LateAddition::Listener>(
            [&](int r) { calls.push_back("b" + std::to_string(r)); });
        LateAddition::broadcast(1); // nested: the new ones are not active yet
    });

    LateAddition::broadcast(0);
    EXPECT_EQ(calls, (std::vector<std::string>{"adder0", "adder1"}));
    // The adder plus the two new ones, which were linked in when the outer broadcast ended.
    EXPECT_EQ(container<LateAddition>()->activeCount(), 3u);

    calls.clear();
    LateAddition::broadcast(2);
    // Added A then B during one broadcast: they become active as B, A.
    EXPECT_EQ(calls, (std::vector<std::string>{"adder2", "b2", "a2"}));
}

TEST(BusEventListenerContainer, AddedAndRemovedInOneBroadcastIsNeverCalled) {
    int transientCalls = 0;
    // The inner listener is created and destroyed within one callback, so it leaves while still
    // waiting to be added. It must vanish from the waiting list, or the end of the broadcast would
    // link a destroyed object.
    AddThenRemove::Listener owner(
        [&] { AddThenRemove::Listener transient([&] { ++transientCalls; }); });
    AddThenRemove::broadcast();
    EXPECT_EQ(container<AddThenRemove>()->activeCount(), 1u);
    // A second round would call the inner listener of the first if it had been linked after all.
    AddThenRemove::broadcast();
    EXPECT_EQ(transientCalls, 0);
    EXPECT_EQ(container<AddThenRemove>()->activeCount(), 1u);
}

TEST(BusEventListenerContainer, NestedBroadcastsApplyChangesOnlyWhenTheOutermostEnds) {
    std::vector<std::string> calls;
    std::unique_ptr<Nested::Listener> victim;
    std::unique_ptr<Nested::Listener> added;
    uint32_t activeAfterInner = 0;
    Nested::Listener driver([&](int level) {
        calls.push_back("driver" + std::to_string(level));
        if (level == 0) {
            Nested::broadcast(1);
            // The inner broadcast ended at depth 1: its addition is still pending.
            activeAfterInner = container<Nested>()->activeCount();
            // The inner broadcasts have returned and the outer one is still running, so the depth
            // is 1, not 0.
            EXPECT_EQ(container<Nested>()->depth(), 1);
        } else if (level == 1) {
            // Removes a listener that neither of the two outer walks has reached yet, so those
            // walks must cope with losing the one that comes next.
            victim.reset();
            added = std::make_unique<Nested::Listener>(
                [&](int l) { calls.push_back("added" + std::to_string(l)); });
            Nested::broadcast(2);
        }
    });
    // Registered after the driver, so each walk reaches the driver first and the victim is gone
    // before its turn.
    victim = std::make_unique<Nested::Listener>(
        [&](int l) { calls.push_back("victim" + std::to_string(l)); });

    Nested::broadcast(0);
    EXPECT_EQ(calls, (std::vector<std::string>{"driver0", "driver1", "driver2"}));
    EXPECT_EQ(activeAfterInner, 1u); // the driver alone: victim gone, addition waiting
    EXPECT_EQ(container<Nested>()->depth(), 0);

    calls.clear();
    // The addition now takes part, which shows that it was applied when the outermost broadcast
    // ended.
    Nested::broadcast(3);
    EXPECT_EQ(calls, (std::vector<std::string>{"driver3", "added3"}));
}

TEST(Events, CatalogueCarriesTheRecords) {
    // These checks run at compile time: a changed event signature stops the build rather than
    // failing a test.
    static_assert(
        std::is_same_v<ks::events::Touch::Callback, std::function<void(const ks::TouchEvent&)>>);
    static_assert(
        std::is_same_v<ks::events::Resize::Callback, std::function<void(int, int, uint32_t)>>);
    EXPECT_STREQ(ks::events::Tick::BUS_NAME, "Engine");

    ks::TouchEvent received;
    // Copies the record, so the checks below look at what the listener got and not at the sent
    // object.
    ks::events::Touch::Listener listener([&](const ks::TouchEvent& event) { received = event; });
    ks::TouchEvent sent;
    sent.type = ks::TouchEvent::MOVED;
    sent.windowId = 1;
    sent.touches = {{1.5f, 2.5f, 7}, {3.0f, 4.0f, 9}};
    ks::events::Touch::broadcast(sent);
    // Must hold before the elements are indexed.
    ASSERT_EQ(received.touches.size(), 2u);
    // Compares with the number rather than the name, so renumbering MOVED fails here.
    EXPECT_EQ(received.type, 1);
    EXPECT_EQ(received.touches[1].index, 9);
    EXPECT_FLOAT_EQ(received.touches[0].y, 2.5f);
}

} // namespace
