#include "kestrel/scene-graph/KSObject.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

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
    Named* next;
};

TEST(KSObject, DeferredDestroyFinishesQueuedObjectsOnce) {
    gLog.clear();
    ks::KSObject::deferredDestroy(); // empty queue: nothing
    auto* later = new Named("later");
    auto* first = new Named("first", later);
    auto* kept = new Named("kept");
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
