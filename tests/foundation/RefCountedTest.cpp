#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/PendingReleaseList.h"
#include "kestrel/foundation/RefCounted.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Records its own deletion so tests can tell a live object from a freed one.
class Tracked : public ks::RefCounted {
public:
    explicit Tracked(bool* deleted) : _deleted(deleted) {}
    ~Tracked() override { *_deleted = true; }

private:
    bool* _deleted;
};

// Graphics objects carry the count behind another first base.
struct OtherBase {
    virtual ~OtherBase() = default;
    int padding[3]{};
};
class SecondBase : public OtherBase, public ks::RefCounted {
public:
    explicit SecondBase(bool* deleted) : _deleted(deleted) {}
    ~SecondBase() override { *_deleted = true; }

private:
    bool* _deleted;
};

TEST(RefCounted, NewObjectHasNoOwnerAndLastReleaseDeletes) {
    bool deleted = false;
    auto* object = new Tracked(&deleted);
    EXPECT_EQ(object->getRefCount(), 0);
    object->addRef();
    object->addRef();
    EXPECT_EQ(object->getRefCount(), 2);
    object->release();
    EXPECT_FALSE(deleted);
    object->release();
    EXPECT_TRUE(deleted);
}

TEST(IntrusivePtr, CountsThroughTheBaseWhereverItSits) {
    bool deleted = false;
    auto* raw = new SecondBase(&deleted);
    {
        ks::IntrusivePtr<SecondBase> first(raw);
        ks::IntrusivePtr<SecondBase> second = first;
        EXPECT_EQ(raw->getRefCount(), 2);
        ks::IntrusivePtr<SecondBase> moved = std::move(second);
        EXPECT_EQ(second.get(), nullptr);
        EXPECT_EQ(raw->getRefCount(), 2);
        first = nullptr;
        EXPECT_EQ(raw->getRefCount(), 1);
        moved = moved.get(); // reassigning the same object must not free it on the way
        EXPECT_FALSE(deleted);
        EXPECT_EQ(raw->getRefCount(), 1);
    }
    EXPECT_TRUE(deleted);
}

TEST(IntrusivePtr, ReplacingByAnObjectOwnedByTheOldOneKeepsItAlive) {
    // The old object holds the only other reference to the new one.
    struct Holder : ks::RefCounted {
        ks::IntrusivePtr<Holder> child;
    };
    auto* parent = new Holder();
    auto* child = new Holder();
    parent->child = child;
    ks::IntrusivePtr<Holder> pointer(parent);
    pointer = parent->child.get(); // parent is freed, child must survive
    EXPECT_EQ(pointer.get(), child);
    EXPECT_EQ(child->getRefCount(), 1);
}

TEST(PendingReleaseList, DropsTheCreatorsReferenceAtReleaseAll) {
    bool unclaimedDeleted = false;
    bool keptDeleted = false;
    auto* unclaimed = new Tracked(&unclaimedDeleted);
    auto* kept = new Tracked(&keptDeleted);
    for (Tracked* created : {unclaimed, kept}) { // create and hand over
        created->addRef();
        ks::PendingReleaseList::add(created);
    }
    EXPECT_EQ(unclaimed->getRefCount(), 1); // being listed adds nothing
    kept->addRef();                         // a caller holds on to it

    ks::PendingReleaseList::releaseAll();
    EXPECT_TRUE(unclaimedDeleted);
    EXPECT_FALSE(keptDeleted);
    EXPECT_EQ(kept->getRefCount(), 1);
    EXPECT_EQ(ks::PendingReleaseList::size(), 0u);
    kept->release();
    EXPECT_TRUE(keptDeleted);
}

TEST(PendingReleaseList, ReleasesInOrderAndTakesObjectsListedByDestructors) {
    static std::vector<int> order;
    order.clear();
    struct Chained : ks::RefCounted {
        Chained(int id, Chained* next) : id(id), next(next) {}
        ~Chained() override {
            order.push_back(id);
            if (next) { // a destructor that hands out a new object during the walk
                next->addRef();
                ks::PendingReleaseList::add(next);
            }
        }
        int id;
        Chained* next;
    };
    auto* late = new Chained(3, nullptr);
    auto* first = new Chained(1, late);
    auto* second = new Chained(2, nullptr);
    for (Chained* object : {first, second}) {
        object->addRef();
        ks::PendingReleaseList::add(object);
    }
    ks::PendingReleaseList::releaseAll();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(ks::PendingReleaseList::size(), 0u);
}

} // namespace
