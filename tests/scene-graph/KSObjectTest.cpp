/*
 * Checks how a KSObject ends its life, through the deferred queue or at once, and how its flag
 * word is masked. The derived type appends to a shared log from its pre-destroy hook and its
 * destructor, so a test can compare the exact sequence of steps. The queue is static state too:
 * destroy() adds an entry that holds a reference, and deferredDestroy() runs the hooks and drops
 * those references. Being marked destroyed and being freed are therefore separate steps, and an
 * entry left behind by one test would upset the counts in the next.
 */
#include "kestrel/scene-graph/KSObject.h"

#include "kestrel/foundation/DebugMessage.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "tests/support/LogLines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The destructor still writes here, so the log has to outlive the objects. Tests that compare it
// clear it first, because it is shared between them.
std::vector<std::string> gLog;

struct Named final : ks::KSObject {
    explicit Named(std::string name, Named* queueOnPreDestroy = nullptr)
        : name(std::move(name)), next(queueOnPreDestroy) {}
    ~Named() override { gLog.push_back("deleted " + name); }
    void onPreDestroy() override {
        gLog.push_back("preDestroy " + name);
        if (next) next->destroy();
    }
    std::string name;
    // Not owned: the target must still be alive when the hook runs.
    Named* next;
};

TEST(KSObject, DeferredDestroyFinishesQueuedObjectsOnce) {
    gLog.clear();
    ks::KSObject::deferredDestroy(); // empty queue: nothing
    auto* later = new Named("later");
    auto* first = new Named("first", later);
    auto* kept = new Named("kept");
    // This reference and the queue's make two, so the pass brings the count to one and the object
    // survives. "first" has the queue's reference alone and is deleted.
    kept->addRef(); // someone else still holds it
    EXPECT_TRUE(first->destroy());
    EXPECT_TRUE(first->destroy()); // queued once
    EXPECT_TRUE(kept->destroy());
    EXPECT_EQ(ks::KSObject::getQueuedObjectCount(), 2U);

    ks::KSObject::deferredDestroy();
    // "later" was queued by a hook during the pass: it waits for the next one.
    EXPECT_THAT(gLog, testing::ElementsAre("preDestroy first", "deleted first", "preDestroy kept"));
    EXPECT_EQ(ks::KSObject::getQueuedObjectCount(), 1U);
    EXPECT_TRUE(kept->isDestroyed());

    ks::KSObject::deferredDestroy();
    EXPECT_THAT(gLog, testing::ElementsAre("preDestroy first", "deleted first", "preDestroy kept",
                                           "preDestroy later", "deleted later"));
    EXPECT_EQ(ks::KSObject::getQueuedObjectCount(), 0U);

    // Still marked as queued: asking again neither queues it nor runs its hook twice.
    EXPECT_TRUE(kept->destroy());
    EXPECT_EQ(ks::KSObject::getQueuedObjectCount(), 0U);
    kept->release();
}

} // namespace

namespace {

std::string numbered(const char* tag, int id) {
    return std::string(tag) + " " + std::to_string(id) + ", please go to " +
           ks::debug::ERROR_MAP_URL + "#" + std::to_string(id) + " to see details.";
}

TEST(KSObject, NameFlagsAndHideMask) {
    ks::IntrusivePtr<Named> object(new Named("node"));
    EXPECT_EQ(ks::KSObject().getName(), "");
    EXPECT_EQ(object->toString(), "");
    struct Bit {
        uint32_t value;
        uint32_t expected;
    };
    constexpr Bit BITS[] = {{ks::KSObject::DESTROYED, 0x1},
                            {ks::KSObject::TO_DESTROY, 0x4},
                            {ks::KSObject::DONT_DESTROY, 0x40},
                            {ks::KSObject::DESTROYING, 0x80},
                            {ks::KSObject::LOCKED_CHILD_ORDER, 0x100},
                            {ks::KSObject::HIDE_FLAGS, 0x618}};
    for (const Bit& bit : BITS) EXPECT_EQ(bit.value, bit.expected);

    // Script bits outside the native ones are stored unchanged; hideFlags touches only its mask.
    object->setObjectFlags(0x80000002);
    object->setHideFlags(0xFFFFFFFF);
    EXPECT_EQ(object->getObjectFlags(), 0x80000002U | 0x618U);
    EXPECT_EQ(object->getHideFlags(), 0x618U);
    object->setHideFlags(0x8);
    // The mask is cleared before the new bits go in: 0x8000061A loses 0x618, then gains 0x8.
    EXPECT_EQ(object->getObjectFlags(), 0x8000000AU);
    EXPECT_TRUE(object->isValid());

    object->destruct();
    EXPECT_EQ(object->getName(), "");
}

TEST(KSObject, DestroyingTwiceIsReportedAndChangesNothing) {
    gLog.clear();
    ks::IntrusivePtr<Named> object(new Named("once"));
    object->destroyImmediate();
    // The hook has run and the object is marked, but the pointer still holds its one reference, so
    // the memory remains and can be queried.
    EXPECT_FALSE(object->isValid());
    EXPECT_EQ(object->getRefCount(), 1);

    testing::internal::CaptureStdout();
    EXPECT_FALSE(object->destroy());
    object->destroyImmediate();
    const std::vector<std::string> lines = kstest::logLines(testing::internal::GetCapturedStdout());
    EXPECT_THAT(lines, testing::ElementsAre("[WARN]: warn " + numbered("warn", 5000),
                                            "[ERROR]: error " + numbered("error", 5000)));
    EXPECT_THAT(gLog, testing::ElementsAre("preDestroy once")); // one hook in all
    EXPECT_EQ(ks::KSObject::getQueuedObjectCount(), 0U);
}

TEST(KSObject, ImmediateDestructionOfAQueuedObjectRunsOneHook) {
    gLog.clear();
    ks::IntrusivePtr<Named> object(new Named("queued"));
    ASSERT_TRUE(object->destroy());
    EXPECT_EQ(object->getRefCount(), 2);
    object->destroyImmediate();
    // The entry stays queued until the next pass, which has to see that the object is already
    // destroyed and skip the hook.
    EXPECT_EQ(ks::KSObject::getQueuedObjectCount(), 1U);

    ks::KSObject::deferredDestroy();
    EXPECT_THAT(gLog, testing::ElementsAre("preDestroy queued"));
    EXPECT_EQ(ks::KSObject::getQueuedObjectCount(), 0U);
    EXPECT_EQ(object->getRefCount(), 1); // the queue's reference went with the entry
}

} // namespace
