#include "tests/bindings/jswrapper/ScriptTestSupport.h"

#include "kestrel/bindings/jswrapper/BlockSlabs.h"

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/scene-graph/KSObject.h"

#include <gmock/gmock.h>

#if defined(__SANITIZE_ADDRESS__)
#define KS_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KS_TEST_ASAN 1
#endif
#endif
#ifdef KS_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using kstest::CapturedLog;
using testing::HasSubstr;

namespace {

struct Payload {
    static int alive;
    Payload() { ++alive; }
    ~Payload() { --alive; }
};
int Payload::alive = 0;

struct EngineNode : ks::KSObject {};

int gFinalized = 0;
void countFinalize(se::Object* /*object*/) { ++gFinalized; }

class ObjectLifetimeTest : public kstest::ScriptTest {
protected:
    void SetUp() override {
        kstest::ScriptTest::SetUp();
        gFinalized = 0;
        _cls = se::Class::create("Tracked", global(), nullptr, nullptr);
        ASSERT_NE(_cls, nullptr);
        _cls->defineFinalizeFunction(countFinalize);
        ASSERT_TRUE(_cls->install());
    }

    // A class-bound object owning a Payload through a shared holder; the caller gets the
    // creator's reference, which the weak finalization drops.
    se::Object* makeBound(const std::shared_ptr<Payload>& payload) {
        se::Object* object = se::Object::createObjectWithClass(_cls);
        object->setPrivateObject(new se::SharedPtrPrivateObject<Payload>(payload));
        return object;
    }

    se::Class* _cls{nullptr};
};

se::Object* fakeObject(uintptr_t n) { return reinterpret_cast<se::Object*>(n * 16); }

} // namespace

TEST_F(ObjectLifetimeTest, CollectedBoundObjectFinalizesOnceAndLeavesTheMap) {
    auto payload = std::make_shared<Payload>();
    se::Object* object = makeBound(payload);
    EXPECT_EQ(object->getPrivateData(), payload.get());
    ASSERT_EQ(se::NativeObjectMap::size(), 1U);
    EXPECT_EQ(se::NativeObjectMap::instance()->find(payload.get())->second, object);
    EXPECT_EQ(payload.use_count(), 2);

    collectGarbage();
    EXPECT_EQ(gFinalized, 1);
    EXPECT_EQ(se::NativeObjectMap::size(), 0U);
    EXPECT_EQ(payload.use_count(), 1); // the holder went with the object
    collectGarbage();
    EXPECT_EQ(gFinalized, 1);
}

TEST_F(ObjectLifetimeTest, PlainObjectIsNotFinalized) {
    se::Object* plain = se::Object::createPlainObject();
    collectGarbage();
    EXPECT_EQ(gFinalized, 0);
    // Still a valid object with an empty handle: operations fail instead of touching V8.
    se::Value v;
    EXPECT_FALSE(plain->getProperty("x", &v));
    EXPECT_FALSE(plain->setProperty("x", se::Value(1)));
    EXPECT_FALSE(plain->isFunction());
    plain->root(); // rooting an emptied object is harmless
    plain->unroot();
    plain->decRef();
}

TEST_F(ObjectLifetimeTest, RootingKeepsTheObjectAcrossCollections) {
    auto payload = std::make_shared<Payload>();
    se::Object* object = makeBound(payload);
    object->root();
    object->root();
    collectGarbage();
    EXPECT_EQ(gFinalized, 0);
    object->unroot(); // still rooted once
    collectGarbage();
    EXPECT_EQ(gFinalized, 0);
    EXPECT_TRUE(object->setProperty("alive", se::Value(true)));
    object->unroot();
    object->unroot(); // a third unroot does nothing
    collectGarbage();
    EXPECT_EQ(gFinalized, 1);
    EXPECT_EQ(payload.use_count(), 1);
}

TEST_F(ObjectLifetimeTest, DestroyingARootedObjectRunsNoFinalizer) {
    auto payload = std::make_shared<Payload>();
    se::Object* object = makeBound(payload);
    object->root();
    object->decRef(); // count 0: unrooted once, handle disposed, holder deleted
    EXPECT_EQ(payload.use_count(), 1);
    collectGarbage();
    EXPECT_EQ(gFinalized, 0);
}

TEST_F(ObjectLifetimeTest, TwoWrappersOfOneAddressKeepTheirOwnEntries) {
    Payload native;
    se::Object* first = se::Object::createObjectWithClass(_cls);
    se::Object* second = se::Object::createObjectWithClass(_cls);
    first->setPrivateObject(new se::RawRefPrivateObject<Payload>(&native));
    second->setPrivateObject(new se::RawRefPrivateObject<Payload>(&native));
    ASSERT_EQ(se::NativeObjectMap::size(), 2U);
    auto range = se::NativeObjectMap::instance()->equal_range(&native);
    EXPECT_EQ(range.first->second, first);
    EXPECT_EQ(std::next(range.first)->second, second); // newest last

    second->root();
    collectGarbage();
    EXPECT_EQ(gFinalized, 1);
    ASSERT_EQ(se::NativeObjectMap::size(), 1U);
    EXPECT_EQ(se::NativeObjectMap::instance()->find(&native)->second, second);
    EXPECT_EQ(Payload::alive, 1); // a raw holder never deletes
    second->unroot();
}

TEST_F(ObjectLifetimeTest, ClearedUnmapFlagLeavesTheMapAlone) {
    Payload native;
    se::Object* object = se::Object::createObjectWithClass(_cls);
    object->setPrivateObject(new se::RawRefPrivateObject<Payload>(&native));
    // The native owner dies first: it clears the flag and erases its address.
    object->setUnmapAtFinalize(false);
    se::NativeObjectMap::erase(&native);
    se::NativeObjectMap::emplace(&native, object); // an entry the finalization must not touch
    collectGarbage();
    EXPECT_EQ(gFinalized, 1);
    EXPECT_EQ(se::NativeObjectMap::size(), 1U);
    se::NativeObjectMap::erase(&native);
}

TEST_F(ObjectLifetimeTest, CleanupFinalizesWhatNativeCodeStillHolds) {
    auto payload = std::make_shared<Payload>();
    se::Object* object = makeBound(payload);
    object->incRef(); // native code keeps it
    CapturedLog capture;
    kstest::engine()->cleanup();
    const std::string out = capture.stop();
    char expected[96];
    snprintf(expected, sizeof expected, "[WARN]: se::Object (%p) reference count (2) is not 1\n",
             static_cast<void*>(object));
    EXPECT_THAT(out, HasSubstr(expected));
    EXPECT_EQ(gFinalized, 1);
    EXPECT_EQ(object->getRefCount(), 1U);
    EXPECT_EQ(payload.use_count(), 2);
    object->decRef(); // after clean-up: V8 is not touched again
    EXPECT_EQ(payload.use_count(), 1);
    EXPECT_EQ(gFinalized, 1);
}

TEST_F(ObjectLifetimeTest, CleanupFinalizesOnlyTheInstancesWithoutNativeStillAlive) {
    // Instances that never got a native: one collected, one let go by its creator, one a script
    // still holds. The clean-up finalizes the last alone, once.
    se::Object* collected = se::Object::createObjectWithClass(_cls);
    se::Object* dropped = se::Object::createObjectWithClass(_cls);
    se::Object* held = se::Object::createObjectWithClass(_cls);
    ASSERT_TRUE(collected && dropped && held);
    ASSERT_TRUE(global()->setProperty("heldInstance", se::Value(held)));
    dropped->decRef();
    collectGarbage();
    EXPECT_EQ(gFinalized, 1); // the dropped one went without its finalizer
    kstest::engine()->cleanup();
    EXPECT_EQ(gFinalized, 2);
}

TEST_F(ObjectLifetimeTest, ObjectOfAnEarlierRunIsSafeToRelease) {
    se::Object* old = se::Object::createPlainObject();
    se::Value held(old, true);
    old->decRef();
    kstest::engine()->cleanup();
    ASSERT_TRUE(kstest::engine()->init());
    // A handle of the disposed isolate must not reach the new one.
    EXPECT_FALSE(old->setProperty("x", se::Value(1)));
    held.setUndefined();
}

TEST_F(ObjectLifetimeTest, HoldersOwnTheirNativeObjectByKind) {
    // Shared: the native object lives as long as any shared reference.
    {
        auto payload = std::make_shared<Payload>();
        se::Object* object = makeBound(payload);
        object->decRef();
        EXPECT_EQ(payload.use_count(), 1);
    }
    // Shared, made in one block with its holder: a reference taken from the holder keeps the
    // native past its object; without one the native goes with the object.
    {
        const int before = Payload::alive;
        auto* holder = se::SharedPtrPrivateObject<Payload>::makeInBlock();
        std::shared_ptr<Payload> kept = holder->getSharedPtr();
        se::Object* object = se::Object::createObjectWithClass(_cls);
        object->setPrivateObject(holder);
        EXPECT_EQ(object->getPrivateData(), kept.get());
        EXPECT_TRUE(object->getPrivateObject()->holdsSharedPtr());
        object->decRef();
        EXPECT_EQ(kept.use_count(), 1);
        EXPECT_EQ(Payload::alive, before + 1);
        kept.reset();
        EXPECT_EQ(Payload::alive, before);
        se::Object* alone = se::Object::createObjectWithClass(_cls);
        alone->setPrivateObject(se::SharedPtrPrivateObject<Payload>::makeInBlock());
        EXPECT_EQ(Payload::alive, before + 1);
        collectGarbage();
        EXPECT_EQ(Payload::alive, before);
    }
    // Intrusive engine object: survives while native code holds it; its script link is cleared.
    ks::IntrusivePtr<EngineNode> node(new EngineNode());
    se::Object* nodeObject = se::Object::createObjectWithClass(_cls);
    nodeObject->setPrivateObject(new se::KSIntrusivePtrPrivateObject<EngineNode>(node.get()));
    node->setScriptObject(nodeObject);
    EXPECT_EQ(node->getRefCount(), 2);
    collectGarbage();
    EXPECT_EQ(node->getRefCount(), 1);
    EXPECT_EQ(node->getScriptObject(), nullptr);

    // Raw: deletes only when allowed.
    auto* owned = new Payload();
    se::Object* rawObject = se::Object::createObjectWithClass(_cls);
    rawObject->setPrivateObject(new se::RawRefPrivateObject<Payload>(owned));
    rawObject->getPrivateObject()->allowDeleteIfRaw();
    const int before = Payload::alive;
    collectGarbage();
    EXPECT_EQ(Payload::alive, before - 1);
}

TEST(PrivateObject, TypeNameIsTheSameForEveryKind) {
    Payload native;
    se::SharedPtrPrivateObject<Payload> shared(std::make_shared<Payload>());
    se::RawRefPrivateObject<Payload> raw(&native);
    EXPECT_STREQ(shared.typeName(), raw.typeName());
    EXPECT_STREQ(raw.typeName(), typeid(Payload).name());
    EXPECT_TRUE(shared.holdsSharedPtr());
    EXPECT_FALSE(raw.holdsSharedPtr());
    EXPECT_FALSE(raw.holdsIntrusivePtr());
    ks::IntrusivePtr<EngineNode> node(new EngineNode());
    se::KSIntrusivePtrPrivateObject<EngineNode> intrusive(node.get());
    EXPECT_TRUE(intrusive.holdsIntrusivePtr());
    EXPECT_EQ(intrusive.rawPointer(), node.get());
}

TEST_F(ObjectLifetimeTest, NativeObjectMapKeepsEntriesInAddedOrder) {
    // Enough addresses to make the table grow while entries of one address are spread out.
    constexpr uintptr_t ADDRESSES = 200;
    constexpr uintptr_t PER_ADDRESS = 3;
    for (uintptr_t round = 0; round < PER_ADDRESS; ++round) {
        for (uintptr_t a = 1; a <= ADDRESSES; ++a) {
            se::NativeObjectMap::emplace(reinterpret_cast<void*>(a * 8),
                                         fakeObject(a * PER_ADDRESS + round));
        }
    }
    EXPECT_EQ(se::NativeObjectMap::size(), ADDRESSES * PER_ADDRESS);
    EXPECT_LE(se::NativeObjectMap::instance()->load_factor(), 1.0F);
    for (uintptr_t a = 1; a <= ADDRESSES; ++a) {
        auto range = se::NativeObjectMap::instance()->equal_range(reinterpret_cast<void*>(a * 8));
        uintptr_t round = 0;
        for (auto it = range.first; it != range.second; ++it, ++round) {
            ASSERT_EQ(it->second, fakeObject(a * PER_ADDRESS + round)) << "address " << a;
        }
        ASSERT_EQ(round, PER_ADDRESS);
    }
    se::NativeObjectMap::erase(reinterpret_cast<void*>(8), fakeObject(PER_ADDRESS + 1));
    auto range = se::NativeObjectMap::instance()->equal_range(reinterpret_cast<void*>(8));
    EXPECT_EQ(std::distance(range.first, range.second), 2);
    EXPECT_EQ(range.first->second, fakeObject(PER_ADDRESS));
    for (uintptr_t a = 1; a <= ADDRESSES; ++a)
        se::NativeObjectMap::erase(reinterpret_cast<void*>(a * 8));
    EXPECT_EQ(se::NativeObjectMap::size(), 0U);
}

// The map's table against a plain model under random additions and erasures: runs that wrap
// past the table's end, growth with entries of one address spread out, and the backward shift
// of erasures must all keep every address's entries, in added order.
TEST(NativeObjectMapTable, MatchesAModelThroughGrowthAndErasures) {
    constexpr uintptr_t ADDRESSES = 700;
    std::mt19937 random(7);
    se::NativeObjectMap::Map map;
    std::map<void*, std::vector<se::Object*>> model;
    size_t modelSize = 0;
    uintptr_t made = 0;
    // Half the addresses neighbours, half spread over pages: runs then start everywhere, the
    // table's last slots included.
    auto addressOf = [](uintptr_t a) {
        return reinterpret_cast<void*>(a % 2 ? a * 16 : a * 0x10010);
    };
    auto check = [&] {
        ASSERT_EQ(map.size(), modelSize);
        EXPECT_LE(map.load_factor(), 0.5F);
        for (uintptr_t a = 1; a <= ADDRESSES; ++a) {
            void* address = addressOf(a);
            const std::vector<se::Object*>& expected = model[address];
            std::vector<se::Object*> found;
            for (auto [it, end] = map.equal_range(address); it != end; ++it) {
                ASSERT_EQ(it->first, address);
                found.push_back(it->second);
            }
            ASSERT_EQ(found, expected) << "address " << a;
            ASSERT_EQ(map.count(address), expected.size());
        }
        size_t walked = 0;
        for (const auto& [address, object] : map) {
            ASSERT_NE(address, nullptr);
            ASSERT_NE(object, nullptr);
            ++walked;
        }
        ASSERT_EQ(walked, modelSize);
    };
    for (int step = 1; step <= 30000; ++step) {
        void* address = addressOf(random() % ADDRESSES + 1);
        std::vector<se::Object*>& entries = model[address];
        const unsigned op = random() % 10;
        if (op < 6 || entries.empty()) {
            se::Object* object = fakeObject(++made);
            ASSERT_TRUE(map.insert(address, object));
            entries.push_back(object);
            ++modelSize;
        } else if (op < 9) {
            // Any of the address's entries, not only its oldest.
            const size_t at = random() % entries.size();
            ASSERT_TRUE(map.erase(address, entries[at]));
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(at));
            --modelSize;
        } else {
            ASSERT_EQ(map.erase(address), entries.size());
            modelSize -= entries.size();
            entries.clear();
        }
        if (step % 2500 == 0) {
            ASSERT_NO_FATAL_FAILURE(check());
        }
    }
    // Emptied, it takes entries again from a clean table.
    for (auto& [address, entries] : model) {
        for (se::Object* object : entries) ASSERT_TRUE(map.erase(address, object));
        entries.clear();
    }
    modelSize = 0;
    ASSERT_NO_FATAL_FAILURE(check());
    EXPECT_TRUE(map.empty());
    EXPECT_TRUE(map.begin() == map.end());
    EXPECT_FALSE(map.erase(reinterpret_cast<void*>(16), fakeObject(1)));
    EXPECT_FALSE(map.insert(nullptr, fakeObject(1))); // a null address is never entered
    EXPECT_TRUE(map.insert(reinterpret_cast<void*>(16), fakeObject(1)));
    EXPECT_EQ(map.find(reinterpret_cast<void*>(16))->second, fakeObject(1));
    EXPECT_TRUE(map.find(reinterpret_cast<void*>(32)) == map.end());

    // One address alone, its run longer than half the table at every growth: it wraps past the
    // table's end for some of these addresses, and must still come out oldest first.
    for (uintptr_t a = 1; a <= 16; ++a) {
        se::NativeObjectMap::Map single;
        for (uintptr_t n = 1; n <= 100; ++n)
            ASSERT_TRUE(single.insert(addressOf(a), fakeObject(n)));
        uintptr_t n = 0;
        for (auto [it, end] = single.equal_range(addressOf(a)); it != end; ++it) {
            ASSERT_EQ(it->second, fakeObject(++n)) << "address " << a;
        }
        ASSERT_EQ(n, 100U);
    }
}

TEST_F(ObjectLifetimeTest, ManyLiveObjectsStayApartAndAreAllFreed) {
    // Many at once, twice: every one its own block, all counted, all freed.
    constexpr size_t MANY = 20000;
    const uint32_t live = se::Object::getLiveCount();
    std::vector<se::Object*> objects;
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < MANY; ++i) {
            objects.push_back(se::Object::createPlainObject());
            if (objects.back()) objects.back()->root(); // else a collection may empty it
        }
        std::set<se::Object*> distinct(objects.begin(), objects.end());
        EXPECT_EQ(distinct.size(), MANY);
        EXPECT_EQ(distinct.count(nullptr), 0U);
        EXPECT_EQ(se::Object::getLiveCount(), live + MANY);
        for (se::Object* object : objects) {
            EXPECT_TRUE(object->setProperty("n", se::Value(1))); // each one works on its own
            object->unroot();
            object->decRef();
        }
        objects.clear();
        EXPECT_EQ(se::Object::getLiveCount(), live);
    }
}

TEST_F(ObjectLifetimeTest, FreedWrapperBlocksAreTakenAgainAndEmptySlabsGoBack) {
    se::Object* first = se::Object::createPlainObject();
    ASSERT_NE(first, nullptr);
    void* block = first;
    first->decRef();
    se::Object* again = se::Object::createPlainObject();
    EXPECT_EQ(static_cast<void*>(again), block);
    again->decRef();

    // A burst spans many slabs; once it is freed they go back, but for one spare.
    const size_t held = se::slabs::heldSlabs();
    constexpr size_t MANY = 20000;
    std::vector<se::Object*> objects;
    for (size_t i = 0; i < MANY; ++i) objects.push_back(se::Object::createPlainObject());
    EXPECT_GT(se::slabs::heldSlabs(), held + 10);
    for (se::Object* object : objects) object->decRef();
    EXPECT_LE(se::slabs::heldSlabs(), held + 1);
}

TEST(BlockSlabs, BlocksOfEachSizeStayApartAndComeBackWhole) {
    // Sizes at and between the classes' bounds; out of range is refused.
    EXPECT_EQ(se::slabs::take(0), nullptr);
    EXPECT_EQ(se::slabs::take(se::slabs::MAX_BLOCK + 1), nullptr);
    const size_t held = se::slabs::heldSlabs();
    for (size_t size : {size_t{1}, size_t{16}, size_t{17}, size_t{120}, se::slabs::MAX_BLOCK}) {
        std::vector<unsigned char*> blocks;
        for (int i = 0; i < 3000; ++i) {
            auto* block = static_cast<unsigned char*>(se::slabs::take(size));
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % se::slabs::BLOCK_ALIGN, 0U);
            std::memset(block, i & 0xFF, size);
            blocks.push_back(block);
        }
        for (size_t i = 0; i < blocks.size(); ++i) { // no block overlapped another
            ASSERT_EQ(blocks[i][0], i & 0xFF) << size;
            ASSERT_EQ(blocks[i][size - 1], i & 0xFF) << size;
        }
        for (unsigned char* block : blocks) se::slabs::give(block);
    }
    // One spare per size class used at most.
    EXPECT_LE(se::slabs::heldSlabs(), held + 5);
}

TEST(BlockSlabs, BlocksFreedOnOtherThreadsOrAfterTheirThreadEnded) {
    const size_t held = se::slabs::heldSlabs();
    constexpr int MANY = 5000;
    // Taken here, freed on another thread: they come back to this thread's slabs, which then
    // empty and go (else the second round would hold its own slabs on top).
    for (int round = 0; round < 2; ++round) {
        std::vector<void*> blocks;
        for (int i = 0; i < MANY; ++i) blocks.push_back(se::slabs::take(48));
        EXPECT_EQ(std::count(blocks.begin(), blocks.end(), nullptr), 0);
        std::thread([&blocks] {
            for (void* block : blocks) se::slabs::give(block);
        }).join();
    }
    std::vector<void*> blocks;
    for (int i = 0; i < MANY; ++i) blocks.push_back(se::slabs::take(48));
    for (void* block : blocks) se::slabs::give(block);
    EXPECT_LE(se::slabs::heldSlabs(), held + 1);

    // Freed on another thread while this one keeps taking (and so collecting what it freed).
    {
        std::mutex lock;
        std::vector<void*> handed;
        bool done = false;
        std::thread freer([&] {
            for (;;) {
                std::vector<void*> now;
                {
                    std::lock_guard<std::mutex> guard(lock);
                    now.swap(handed);
                    if (now.empty() && done) return;
                }
                for (void* block : now) se::slabs::give(block);
            }
        });
        for (int i = 0; i < 8 * MANY; ++i) {
            void* block = se::slabs::take(48);
            EXPECT_NE(block, nullptr);
            if (block == nullptr) break; // the freer still has to be joined
            std::memset(block, 0x5A, 48);
            std::lock_guard<std::mutex> guard(lock);
            handed.push_back(block);
        }
        {
            std::lock_guard<std::mutex> guard(lock);
            done = true;
        }
        freer.join();
    }
    blocks.clear();
    for (int i = 0; i < MANY; ++i) blocks.push_back(se::slabs::take(48));
    for (void* block : blocks) se::slabs::give(block);
    EXPECT_LE(se::slabs::heldSlabs(), held + 1);

    // Taken on a thread that has ended, freed here: the slabs go once their last block does.
    blocks.clear();
    std::thread([&blocks] {
        for (int i = 0; i < MANY; ++i) blocks.push_back(se::slabs::take(48));
    }).join();
    EXPECT_GT(se::slabs::heldSlabs(), held + 1);
    for (void* block : blocks) se::slabs::give(block);

    // A native's block whose last shared reference goes on another thread.
    auto* holder = se::SharedPtrPrivateObject<Payload>::makeInBlock();
    std::shared_ptr<Payload> elsewhere = holder->getSharedPtr();
    const int alive = Payload::alive;
    delete holder;
    std::thread([last = std::move(elsewhere)]() mutable { last.reset(); }).join();
    EXPECT_EQ(Payload::alive, alive - 1);

    EXPECT_LE(se::slabs::heldSlabs(), held + 2);
}

#ifdef KS_TEST_ASAN
TEST(BlockSlabs, FreeBlocksReadAsFreedToTheSanitizer) {
    auto* block = static_cast<char*>(se::slabs::take(64));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(__asan_address_is_poisoned(block + 63), 0);
    se::slabs::give(block);
    EXPECT_NE(__asan_address_is_poisoned(block), 0);
    EXPECT_NE(__asan_address_is_poisoned(block + 63), 0);
    EXPECT_EQ(se::slabs::take(64), block);
    EXPECT_EQ(__asan_address_is_poisoned(block + 63), 0);
    se::slabs::give(block);
}
#endif

TEST_F(ObjectLifetimeTest, ManyDroppedWrappersAreCollectedAndLeaveTheMap) {
    constexpr int WRAPPERS = 5000;
    const size_t mapped = se::NativeObjectMap::size();
    const int alive = Payload::alive;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < WRAPPERS; ++i) {
            se::Object* object = se::Object::createObjectWithClass(_cls);
            object->setPrivateObject(se::SharedPtrPrivateObject<Payload>::makeInBlock());
        }
        EXPECT_EQ(se::NativeObjectMap::size(), mapped + WRAPPERS);
        EXPECT_EQ(Payload::alive, alive + WRAPPERS);
        collectGarbage();
        EXPECT_EQ(se::NativeObjectMap::size(), mapped);
        EXPECT_EQ(Payload::alive, alive);
    }
    EXPECT_EQ(gFinalized, 2 * WRAPPERS);
}

// A burst of entries erased again (a collection after a busy frame): the large table left
// nearly empty is cut down, and what is left is still found, in order.
TEST(NativeObjectMapTable, ANearlyEmptiedLargeTableShrinksAndKeepsItsEntries) {
    constexpr uintptr_t BURST = 100000;
    constexpr uintptr_t KEPT = 50;
    se::NativeObjectMap::Map map;
    auto address = [](uintptr_t a) { return reinterpret_cast<void*>(a * 48); };
    for (uintptr_t a = 1; a <= BURST; ++a) ASSERT_TRUE(map.insert(address(a), fakeObject(a)));
    for (uintptr_t a = 1; a <= KEPT; ++a) ASSERT_TRUE(map.insert(address(a), fakeObject(a + 1)));
    const float full = map.load_factor();
    for (uintptr_t a = KEPT + 1; a <= BURST; ++a) ASSERT_TRUE(map.erase(address(a), fakeObject(a)));
    EXPECT_EQ(map.size(), 2 * KEPT);
    // Without shrinking the table's size would stay: the load would fall with the entries.
    EXPECT_GT(map.load_factor(), 2.0F * full * float(2 * KEPT) / float(BURST + KEPT));
    for (uintptr_t a = 1; a <= KEPT; ++a) {
        auto [it, end] = map.equal_range(address(a));
        ASSERT_TRUE(it != end);
        EXPECT_EQ(it->second, fakeObject(a));
        ASSERT_TRUE(++it != end);
        EXPECT_EQ(it->second, fakeObject(a + 1));
        EXPECT_TRUE(++it == end);
    }
}
