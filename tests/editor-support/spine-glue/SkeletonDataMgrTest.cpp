#include "kestrel/editor-support/spine-glue/SkeletonDataMgr.h"

#include "kestrel/editor-support/spine-glue/Kestrel2dExtension.h"
#include "kestrel/editor-support/spine/Atlas.h"
#include "kestrel/editor-support/spine/AtlasAttachmentLoader.h"
#include "kestrel/editor-support/spine/SkeletonData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

using namespace spine;

namespace {

// One skeleton's data, atlas and loader, as the registration path hands them over.
struct Parts {
    SkeletonData* data = new (__FILE__, __LINE__) SkeletonData();
    Atlas* atlas = new (__FILE__, __LINE__) Atlas("", 0, "", nullptr);
    AttachmentLoader* loader = new (__FILE__, __LINE__) AtlasAttachmentLoader(atlas);
};

// Records, in one list, the destroy callback's texture indices ("cb 3") and the frees of the
// watched blocks ("data", "atlas", "loader"), as the engine extension announces them.
class SkeletonDataMgrTest : public testing::Test {
protected:
    void SetUp() override {
        setFreeObserver([this](void* block) {
            for (const auto& [address, name] : _watched)
                if (address == block) _events.push_back(name);
        });
        SkeletonDataMgr::getInstance()->setDestroyCallback(
            [this](int32_t index) { _events.push_back("cb " + std::to_string(index)); });
    }
    void TearDown() override {
        SkeletonDataMgr::destroyInstance();
        setFreeObserver(nullptr);
    }

    // Adds under the key and watches the three blocks under names ending in the tag.
    Parts add(const std::string& key, std::vector<int32_t> indices, const std::string& tag = "") {
        Parts parts;
        _watched.emplace_back(parts.data, "data" + tag);
        _watched.emplace_back(parts.atlas, "atlas" + tag);
        _watched.emplace_back(parts.loader, "loader" + tag);
        SkeletonDataMgr::getInstance()->addData(key, parts.data, parts.atlas, parts.loader,
                                                indices);
        return parts;
    }
    std::vector<std::string> takeEvents() { return std::exchange(_events, {}); }
    // A fresh registry and record, for the next row of a table.
    void startOver() {
        SkeletonDataMgr::destroyInstance();
        _watched.clear();
        _events.clear();
        SetUp();
    }

    std::vector<std::pair<void*, std::string>> _watched;
    std::vector<std::string> _events;
};

TEST_F(SkeletonDataMgrTest, LooksUpByExactKey) {
    SkeletonDataMgr* registry = SkeletonDataMgr::getInstance();
    const Parts hero = add("hero", {});
    EXPECT_TRUE(registry->hasData("hero"));
    EXPECT_EQ(registry->getData("hero"), hero.data);
    for (const char* other : {"", "Hero", "hero ", "her"}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(registry->hasData(other));
        EXPECT_EQ(registry->getData(other), nullptr);
        EXPECT_EQ(registry->retainData(other), nullptr);
    }
}

TEST_F(SkeletonDataMgrTest, RemovalNotifiesEachTextureThenDeletesDataAtlasLoader) {
    add("hero", {4, 1, 4});
    SkeletonDataMgr::getInstance()->removeData("hero");
    EXPECT_EQ(takeEvents(),
              (std::vector<std::string>{"cb 4", "cb 1", "cb 4", "data", "atlas", "loader"}));
    EXPECT_FALSE(SkeletonDataMgr::getInstance()->hasData("hero"));

    SkeletonDataMgr::getInstance()->removeData("hero"); // absent now: nothing at all
    SkeletonDataMgr::getInstance()->removeData("never");
    EXPECT_TRUE(takeEvents().empty());
}

TEST_F(SkeletonDataMgrTest, AddingOverAKeyRemovesTheOldEntryFirst) {
    SkeletonDataMgr* registry = SkeletonDataMgr::getInstance();
    add("hero", {7}, " old");
    bool listedDuringCallback = true;
    registry->setDestroyCallback([&](int32_t index) {
        listedDuringCallback = registry->hasData("hero");
        _events.push_back("cb " + std::to_string(index));
    });
    const Parts fresh = add("hero", {8}, " new");
    EXPECT_EQ(takeEvents(),
              (std::vector<std::string>{"cb 7", "data old", "atlas old", "loader old"}));
    EXPECT_FALSE(listedDuringCallback);
    EXPECT_EQ(registry->getData("hero"), fresh.data);
}

// A renderer holding the data keeps it alive through removal and replacement: the key goes at
// once, the callback and the deletes wait for the last hold.
TEST_F(SkeletonDataMgrTest, HeldEntriesOutliveRemovalUntilTheLastHolderLetsGo) {
    struct Case {
        const char* what;
        int holds;
        bool replace; // addData over the key instead of removeData
    };
    const Case cases[] = {
        {"removed, nobody holds it", 0, false}, {"removed, one holder", 1, false},
        {"removed, two holders", 2, false},     {"replaced, one holder", 1, true},
        {"replaced, nobody holds it", 0, true},
    };
    const std::vector<std::string> destroyed{"cb 2", "cb 5", "data", "atlas", "loader"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SkeletonDataMgr* registry = SkeletonDataMgr::getInstance();
        const Parts held = add("hero", {2, 5});
        for (int i = 0; i < c.holds; ++i) ASSERT_EQ(registry->retainData("hero"), held.data);

        if (c.replace)
            add("hero", {}, " next");
        else
            registry->removeData("hero");
        EXPECT_NE(registry->getData("hero"), held.data); // unlisted at once
        EXPECT_EQ(registry->hasData("hero"), c.replace);
        if (c.holds == 0) {
            EXPECT_EQ(takeEvents(), destroyed);
        } else {
            EXPECT_TRUE(takeEvents().empty());
            for (int i = 1; i < c.holds; ++i) {
                registry->releaseData(held.data);
                EXPECT_TRUE(takeEvents().empty()) << "released early";
            }
            registry->releaseData(held.data);
            EXPECT_EQ(takeEvents(), destroyed);
        }
        registry->releaseData(held.data); // gone: an extra release is ignored
        EXPECT_TRUE(takeEvents().empty());
        startOver();
    }
}

TEST_F(SkeletonDataMgrTest, HoldsOnListedEntriesKeepNothingBeyondRemoval) {
    SkeletonDataMgr* registry = SkeletonDataMgr::getInstance();
    const Parts hero = add("hero", {3});
    ASSERT_EQ(registry->retainData("hero"), hero.data);
    registry->releaseData(hero.data); // listed, no holder left: it stays
    registry->releaseData(hero.data); // more releases than holds do not go below nobody
    EXPECT_EQ(registry->getData("hero"), hero.data);
    EXPECT_TRUE(takeEvents().empty());
    registry->removeData("hero");
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"cb 3", "data", "atlas", "loader"}));
    registry->releaseData(nullptr);
}

TEST_F(SkeletonDataMgrTest, TeardownDeletesEverythingWithoutNotifying) {
    SkeletonDataMgr* registry = SkeletonDataMgr::getInstance();
    add("b", {1}, " b");
    add("a", {2}, " a");
    add("c", {3}, " c");
    ASSERT_NE(registry->retainData("c"), nullptr);
    registry->removeData("c"); // held: waits, and then the registry goes first
    takeEvents();
    SkeletonDataMgr::destroyInstance();
    const std::vector<std::string> events = takeEvents();
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const std::string& e) { return e.starts_with("cb"); }),
              0);
    // Listed entries in key order, then the held one; each entry's own order holds.
    EXPECT_EQ(events,
              (std::vector<std::string>{"data a", "atlas a", "loader a", "data b", "atlas b",
                                        "loader b", "data c", "atlas c", "loader c"}));
    EXPECT_EQ(SkeletonDataMgr::getInstanceIfExists(), nullptr);
}

} // namespace
