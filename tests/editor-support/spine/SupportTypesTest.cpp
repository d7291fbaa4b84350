/*
 * Exercises the support layer under the Spine runtime: the allocator extension, the containers and
 * string, the RTTI records, the colour type and renderer-object disposal. Each test builds its own
 * objects and checks results through public calls, mostly at the edges: zero sizes, full storage,
 * self-assignment, repeated frees. Two pieces of state outlive a single test, the destruction
 * counter in Tracked and the disposal counters near the end, so a test that reads one sets it to 0
 * first. Several checks compare pointers rather than contents, because they are about who owns a
 * block and whether it was copied.
 */
#include "kestrel/editor-support/spine/Bone.h"
#include "kestrel/editor-support/spine/BoundingBoxAttachment.h"
#include "kestrel/editor-support/spine/ClippingAttachment.h"
#include "kestrel/editor-support/spine/Color.h"
#include "kestrel/editor-support/spine/HasRendererObject.h"
#include "kestrel/editor-support/spine/HashMap.h"
#include "kestrel/editor-support/spine/IkConstraint.h"
#include "kestrel/editor-support/spine/IkConstraintData.h"
#include "kestrel/editor-support/spine/MeshAttachment.h"
#include "kestrel/editor-support/spine/PathAttachment.h"
#include "kestrel/editor-support/spine/PathConstraint.h"
#include "kestrel/editor-support/spine/PathConstraintData.h"
#include "kestrel/editor-support/spine/PointAttachment.h"
#include "kestrel/editor-support/spine/Pool.h"
#include "kestrel/editor-support/spine/RTTI.h"
#include "kestrel/editor-support/spine/RegionAttachment.h"
#include "kestrel/editor-support/spine/SpineExtension.h"
#include "kestrel/editor-support/spine/SpineString.h"
#include "kestrel/editor-support/spine/TransformConstraint.h"
#include "kestrel/editor-support/spine/TransformConstraintData.h"
#include "kestrel/editor-support/spine/Vector.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

using namespace spine;

namespace {

// Counts destructions so that vectors can be checked for destroying what they drop.
struct Tracked {
    // Shared by all Tracked objects, temporaries included. Reset it right before the operation
    // under test, or the temporaries passed to add are counted too.
    static inline int destroyed = 0;
    int value = 0;
    Tracked() = default;
    Tracked(int v) : value(v) {}
    // Copying leaves the counter alone, so it reflects destructor runs only, however often a
    // vector copies its elements.
    Tracked(const Tracked& other) : value(other.value) {}
    ~Tracked() { ++destroyed; }
    bool operator==(const Tracked& other) const { return value == other.value; }
};

} // namespace

// Pins the allocator contract the containers build on: a request for 0 bytes yields null, never a
// unique pointer, and a null block passed to _realloc acts as a fresh allocation.
TEST(SpineExtension, DefaultExtensionAnswersNullForZeroSizes) {
    DefaultSpineExtension extension;
    EXPECT_EQ(extension._alloc(0, __FILE__, __LINE__), nullptr);
    EXPECT_EQ(extension._calloc(0, __FILE__, __LINE__), nullptr);

    auto* block = static_cast<char*>(extension._calloc(16, __FILE__, __LINE__));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], 0);
    std::strcpy(block, "kept");
    // Size 0 answers null and leaves the old block allocated and intact.
    EXPECT_EQ(extension._realloc(block, 0, __FILE__, __LINE__), nullptr);
    EXPECT_STREQ(block, "kept");
    // Growing the block after the refused call shows that it is still a live allocation: the text
    // has to survive the possible move to 64 bytes.
    block = static_cast<char*>(extension._realloc(block, 64, __FILE__, __LINE__));
    EXPECT_STREQ(block, "kept");
    extension._free(block, __FILE__, __LINE__);

    void* fresh = extension._realloc(nullptr, 8, __FILE__, __LINE__);
    EXPECT_NE(fresh, nullptr);
    extension._free(fresh, __FILE__, __LINE__);
}

TEST(SpineExtension, ReadFileGivesTheWholeFileOrNothing) {
    const std::string dir = kstest::makeTempDir("spine-read").string();
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/skeleton.bin";
    // The zero byte in the middle catches code that treats the file as text: a strlen-based length
    // would be 2 instead of 5. For the same reason the contents are compared with memcmp.
    kstest::writeBytes(path, {'a', 'b', 0, 'c', 'd'});
    DefaultSpineExtension extension;
    // No real length can be -7, so the later checks can tell "not written" from "written as 0".
    int length = -7;
    char* data = extension._readFile(String(path.c_str()), &length);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(length, 5);
    EXPECT_EQ(std::memcmp(data, "ab\0cd", 5), 0);
    // The caller owns the block that _readFile returns and has to release it.
    SpineExtension::free(data, __FILE__, __LINE__);

    length = -7;
    EXPECT_EQ(extension._readFile(String((dir + "/missing").c_str()), &length), nullptr);
    EXPECT_EQ(length, -7); // untouched when the file cannot be opened
    // A folder opens but cannot be read: no block, no length.
    EXPECT_EQ(extension._readFile(String(dir.c_str()), &length), nullptr);
    EXPECT_EQ(length, -7);
    std::filesystem::remove_all(dir);
}

TEST(SpineExtension, InstanceIsMadeOnceAndObjectsAreZeroFilled) {
    SpineExtension* first = SpineExtension::getInstance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(SpineExtension::getInstance(), first);
    // A runtime object comes zero-filled: the colour's channels start at 0.
    auto* color = new (__FILE__, __LINE__) Color();
    EXPECT_EQ(color->r + color->g + color->b + color->a, 0.0f);
    delete color;
}

// Fixes the growth rule: full storage grows to 1.75 times its size, rounded down, and never starts
// below 8. From 8 that gives 14, then 24 (24.5 cut), then 42. An explicit ensureCapacity is taken
// literally instead.
TEST(SpineVector, GrowsByOneAndThreeQuarters) {
    Vector<int> v;
    std::vector<size_t> capacities;
    for (int i = 0; i < 42; ++i) {
        v.add(i);
        if (capacities.empty() || capacities.back() != v.getCapacity())
            capacities.push_back(v.getCapacity());
    }
    EXPECT_EQ(capacities, (std::vector<size_t>{8, 14, 24, 42}));
    for (int i = 0; i < 42; ++i) EXPECT_EQ(v[size_t(i)], i);

    Vector<float> sized;
    sized.setSize(10, 0);
    // setSize also leaves headroom by the same factor: 10 * 1.75 = 17.5, cut to 17.
    EXPECT_EQ(sized.getCapacity(), 17u);
    EXPECT_EQ(sized.size(), 10u);
    for (float f : sized) EXPECT_EQ(f, 0.0f);

    Vector<int> exact;
    exact.ensureCapacity(3);
    EXPECT_EQ(exact.getCapacity(), 3u);

    // A copy keeps the source's capacity, not its size.
    Vector<int> copy(v);
    EXPECT_EQ(copy.getCapacity(), 42u);
    EXPECT_EQ(copy.size(), 42u);
    EXPECT_EQ(copy[41], 41);
}

TEST(SpineVector, RemoveAtKeepsOrderAndDestroysTheElement) {
    Vector<Tracked> v;
    v.add(Tracked(1));
    v.add(Tracked(2));
    v.add(Tracked(3));
    // Filling the vector destroyed three temporaries, so counting starts here. Removing the middle
    // element must then cost exactly one destruction, although the element 3 moves down a place.
    Tracked::destroyed = 0;
    v.removeAt(1);
    EXPECT_EQ(Tracked::destroyed, 1);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].value, 1);
    EXPECT_EQ(v[1].value, 3);
    EXPECT_EQ(v.indexOf(Tracked(3)), 1);
    EXPECT_EQ(v.indexOf(Tracked(2)), -1);
    // The two indexOf calls above destroyed their temporary arguments, which would spoil the count
    // for clear.
    Tracked::destroyed = 0;
    v.clear();
    EXPECT_EQ(Tracked::destroyed, 2);
    EXPECT_EQ(v.getCapacity(), 8u); // clear keeps the storage
}

TEST(SpineVector, AddingAnOwnElementWhileGrowingIsSafe) {
    // Eight strings fill the first allocation exactly, so the next add has to reallocate. The
    // assertion below guards that precondition; without it the test could pass without any growth.
    Vector<String> v;
    for (int i = 0; i < 8; ++i) v.add(String(std::to_string(i).c_str()));
    ASSERT_EQ(v.size(), v.getCapacity());
    v.add(v[3]); // the storage moves while the value is read
    EXPECT_STREQ(v[8].buffer(), "3");
    // Appending a vector to itself must fix the element count before it starts, or it would chase
    // its own end. Nine elements become 18, and index 17 is the copy of index 8.
    v.addAll(v);
    EXPECT_EQ(v.size(), 18u);
    EXPECT_STREQ(v[17].buffer(), "3");
}

TEST(SpineHashMap, IteratesNewestFirstAndReplacesInPlace) {
    HashMap<int, bool> map;
    map.put(1, true);
    map.put(2, false);
    map.put(3, true);
    // Putting an existing key changes the value only: the size stays 3 and key 2 keeps its place
    // between 3 and 1 in the iteration. All values are true afterwards, which the loop relies on.
    map.put(2, true);
    EXPECT_EQ(map.size(), 3u);
    std::vector<int> keys;
    auto entries = map.getEntries();
    while (entries.hasNext()) {
        auto& entry = entries.next();
        keys.push_back(entry.key);
        EXPECT_TRUE(entry.value);
    }
    EXPECT_EQ(keys, (std::vector<int>{3, 2, 1}));
    EXPECT_TRUE(map.containsKey(1));
    EXPECT_FALSE(map.containsKey(4));
    // get answers a pointer, so a missing key is distinguishable from a stored false.
    EXPECT_EQ(map.get(4), nullptr);
}

TEST(SpinePool, FreeKeepsOneCopyAndObtainReusesIt) {
    Pool<Vector<float>> pool;
    Vector<float>* a = pool.obtain();
    pool.free(a);
    // Keeping the second free would put one object in the pool twice, and two later obtain calls
    // would hand the same vector to two users.
    pool.free(a);
    EXPECT_EQ(pool.idleCount(), 1u);
    EXPECT_EQ(pool.obtain(), a);
    // The pool is empty again at this point, so obtain has to create a new object.
    Vector<float>* b = pool.obtain();
    EXPECT_NE(b, a);
    pool.free(a);
    pool.free(b); // the pool deletes both
}

TEST(SpineString, CopiesOwnsAndCompares) {
    String empty1, empty2;
    EXPECT_TRUE(empty1 == empty2);
    // A default string holds no buffer at all, so code that reads buffer() must expect null. This
    // differs from a string built from "", as checked below.
    EXPECT_EQ(empty1.buffer(), nullptr);
    EXPECT_FALSE(String("abc") == String("abd"));
    String abc("abc");
    String copy(abc);
    EXPECT_NE(copy.buffer(), abc.buffer());
    EXPECT_TRUE(copy == abc);
    EXPECT_FALSE(String("") == empty1); // a buffer against none

    // Source and target are the same buffer here, so append may not read the source through a
    // pointer that growing the target has made stale.
    abc.append(abc);
    EXPECT_STREQ(abc.buffer(), "abcabc");
    EXPECT_EQ(abc.length(), 6u);
    abc.append(empty1);
    EXPECT_STREQ(abc.buffer(), "abcabc");

    char* owned = SpineExtension::calloc<char>(4, __FILE__, __LINE__);
    std::strcpy(owned, "own");
    // With true as the second argument the string takes over the block instead of copying it,
    // which is why the block comes from the runtime's own allocator and is not freed here.
    String adopted(owned, true);
    EXPECT_EQ(adopted.buffer(), owned);
    // Releasing the old buffer before copying would read freed memory in this case.
    adopted = adopted.buffer(); // its own buffer: nothing happens
    EXPECT_EQ(adopted.buffer(), owned);
    adopted = static_cast<const char*>(nullptr);
    EXPECT_EQ(adopted.buffer(), nullptr);
    EXPECT_TRUE(adopted.isEmpty());
}

// Checks each record's name and direct parent against the table, then the two kinds of query. A
// null parent marks the root of a hierarchy.
TEST(SpineRTTI, RecordsAndParentsAreAsNamed) {
    struct Row {
        const RTTI& record;
        const char* name;
        const char* parent;
    };
    const Row rows[] = {
        {Attachment::rtti, "Attachment", nullptr},
        {VertexAttachment::rtti, "VertexAttachment", "Attachment"},
        {BoundingBoxAttachment::rtti, "BoundingBoxAttachment", "VertexAttachment"},
        {ClippingAttachment::rtti, "ClippingAttachment", "VertexAttachment"},
        {MeshAttachment::rtti, "MeshAttachment", "VertexAttachment"},
        {PathAttachment::rtti, "PathAttachment", "VertexAttachment"},
        {PointAttachment::rtti, "PointAttachment", "Attachment"},
        {RegionAttachment::rtti, "RegionAttachment", "Attachment"},
        {ConstraintData::rtti, "ConstraintData", nullptr},
        {IkConstraintData::rtti, "IkConstraintData", "ConstraintData"},
        {PathConstraintData::rtti, "PathConstraintData", "ConstraintData"},
        {TransformConstraintData::rtti, "TransformConstraintData", "ConstraintData"},
        {Updatable::rtti, "Updatable", nullptr},
        {Bone::rtti, "Bone", "Updatable"},
        {IkConstraint::rtti, "IkConstraint", "Updatable"},
        {PathConstraint::rtti, "PathConstraint", "Updatable"},
        {TransformConstraint::rtti, "TransformConstraint", "Updatable"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(row.record.getClassName(), row.name);
        if (row.parent == nullptr) {
            EXPECT_EQ(row.record.getParent(), nullptr);
        } else {
            // A fatal assertion, since the next line dereferences the parent.
            ASSERT_NE(row.record.getParent(), nullptr);
            EXPECT_STREQ(row.record.getParent()->getClassName(), row.parent);
        }
    }
    MeshAttachment mesh("m");
    RegionAttachment region("r");
    // instanceOf accepts any ancestor, while isExactly accepts only the object's own class. A mesh
    // therefore passes the first for VertexAttachment and fails the second.
    EXPECT_TRUE(mesh.getRTTI().instanceOf(VertexAttachment::rtti));
    EXPECT_FALSE(mesh.getRTTI().isExactly(VertexAttachment::rtti));
    EXPECT_FALSE(region.getRTTI().instanceOf(VertexAttachment::rtti));
    EXPECT_TRUE(region.getRTTI().instanceOf(Attachment::rtti));
}

TEST(SpineColor, ClampsOnOperationsButNotOnChannelWrites) {
    // The constructor clamps each channel to 0..1: 2 becomes 1, -1 becomes 0, 1.5 becomes 1.
    Color made(2, -1, 0.5f, 1.5f);
    EXPECT_EQ(made.r, 1);
    EXPECT_EQ(made.g, 0);
    EXPECT_EQ(made.b, 0.5f);
    EXPECT_EQ(made.a, 1);
    made.r = 3; // a plain write keeps the value
    EXPECT_EQ(made.r, 3);
    made.clamp();
    EXPECT_EQ(made.r, 1);
    // The sum is clamped, not the operand: red is 1 - 0.25 = 0.75, green 0 + 0.25, and blue 0.5 +
    // 1 = 1.5 is cut to 1.
    made.add(-0.25f, 0.25f, 1, 1);
    EXPECT_EQ(made.r, 0.75f);
    EXPECT_EQ(made.g, 0.25f);
    EXPECT_EQ(made.b, 1);
    made.set(Color(0.1f, 0.2f, 0.3f, 0.4f));
    EXPECT_EQ(made.g, 0.2f);
}

namespace {
// The dispose callback is a plain function and cannot capture, so it reports through these two
// variables.
int disposals = 0;
void* lastDisposed = nullptr;
// Only records the call. The test passes addresses of local ints, which must not be freed.
void countDispose(void* object) {
    ++disposals;
    lastDisposed = object;
}
} // namespace

TEST(SpineHasRendererObject, DisposesExactlyOnce) {
    // Declared outside the inner block so that both objects outlive the holder, whose destructor
    // still passes one of them to the callback.
    int first = 0, second = 0;
    disposals = 0;
    {
        RegionAttachment holder("r");
        holder.setRendererObject(&first, countDispose);
        holder.setRendererObject(&first, countDispose); // the same object: kept
        EXPECT_EQ(disposals, 0);
        // Replacing the object disposes the old one at once, with the function registered for it.
        holder.setRendererObject(&second, countDispose);
        EXPECT_EQ(disposals, 1);
        EXPECT_EQ(lastDisposed, &first);
        // A copy shares the object without a dispose function.
        Attachment* copy = holder.copy();
        EXPECT_EQ(static_cast<RegionAttachment*>(copy)->getRendererObject(), &second);
        // If the copy had inherited the dispose function, second would be disposed here and again
        // when the holder dies.
        delete copy;
        EXPECT_EQ(disposals, 1);
    }
    // The holder went out of scope at the brace above, and its destructor disposed the object it
    // still held.
    EXPECT_EQ(disposals, 2);
    EXPECT_EQ(lastDisposed, &second);
}
