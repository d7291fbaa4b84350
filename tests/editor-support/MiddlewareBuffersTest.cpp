/*
 * Checks the layers of memory that mesh data is written through: a plain growing byte buffer, the
 * same interface backed by a script typed array, a pool that lends such arrays by size class, and
 * a manager that shares one array with scripts. Growing a script-backed buffer swaps its script
 * array, so callers must fetch it again afterwards. The pool is one shared instance, so the cases
 * return what they take and restore its settings. References added with incRef let a case look at
 * an array after its owner has let go of it.
 */
#include "kestrel/editor-support/IOBuffer.h"
#include "kestrel/editor-support/IOTypedArray.h"
#include "kestrel/editor-support/SharedBufferManager.h"
#include "kestrel/editor-support/TypedArrayPool.h"
#include "kestrel/foundation/Events.h"
#include "tests/bindings/jswrapper/ScriptTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using ks::middleware::IOBuffer;
using ks::middleware::IOTypedArray;
using ks::middleware::SharedBufferManager;
using ks::middleware::TypedArrayPool;
using Kind = se::Object::TypedArrayType;

// Takes the whole capacity, not just the written part, so a stray write behind the write position
// shows up in a comparison.
std::vector<uint8_t> bytesOf(const IOBuffer& buffer) {
    return {buffer.data(), buffer.data() + buffer.capacity()};
}

// ---- IOBuffer -------------------------------------------------------------------------------

TEST(IOBuffer, AppendThatDoesNotFitIsFlaggedAndWritesNothing) {
    // The case writes before bytes first, then length more. With capacity 6, 4 + 4 = 8 does not
    // fit, so the flag is set and the position stays at 4; 2 + 4 = 6 fits, and the position ends
    // at 6.
    struct Case {
        std::size_t capacity, before, length;
        bool overflow;
        const char* what;
    };
    const Case cases[] = {
        {6, 4, 4, true, "4 bytes with 2 left"}, {6, 2, 4, false, "exactly fits"},
        {6, 6, 1, true, "full buffer"},         {6, 0, 7, true, "longer than the whole buffer"},
        {0, 0, 1, true, "empty buffer"},        {6, 6, 0, false, "nothing to write at the end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IOBuffer buffer(c.capacity);
        std::vector<uint8_t> first(c.before, 0x11);
        buffer.appendBytes(first.data(), first.size());
        ASSERT_FALSE(buffer.isOverflow());
        const std::vector<uint8_t> was = bytesOf(buffer);
        std::vector<uint8_t> more(c.length, 0x22);
        buffer.appendBytes(more.data(), more.size());
        EXPECT_EQ(buffer.isOverflow(), c.overflow);
        if (c.overflow) {
            EXPECT_EQ(buffer.writePosition(), c.before);
            EXPECT_EQ(bytesOf(buffer), was);
        } else {
            EXPECT_EQ(buffer.writePosition(), c.before + c.length);
        }
    }
}

TEST(IOBuffer, TypedAppendsAreLittleEndianAndRewindKeepsContents) {
    IOBuffer buffer(8);
    buffer.appendUint32(0x04030201U);
    buffer.appendFloat(1.0F); // 0x3F800000
    // The low byte goes first: 0x04030201 is stored as 1, 2, 3, 4. The two values fill all 8
    // bytes, which is why the next append is flagged.
    EXPECT_EQ(bytesOf(buffer), (std::vector<uint8_t>{1, 2, 3, 4, 0, 0, 0x80, 0x3F}));
    buffer.appendUint32(7);
    EXPECT_TRUE(buffer.isOverflow());
    buffer.rewind();
    EXPECT_EQ(buffer.writePosition(), 0U);
    EXPECT_EQ(buffer.readPosition(), 0U);
    EXPECT_EQ(buffer.data()[0], 1);
    EXPECT_EQ(buffer.capacity(), 8U);
}

TEST(IOBuffer, EnsureRoomReportsFullAndGrowsByAQuarter) {
    // ensureRoom adds the need to the write position. A sum above a non-zero limit counts as full,
    // and a sum above the capacity grows the buffer to floor(sum x 1.25). With 60 written and 30
    // needed the sum is 90: past the limit of 80 it is full, and from 64 bytes it grows to
    // floor(112.5) = 112, while 128 bytes already hold it.
    struct Case {
        std::size_t capacity, fullLimit, written, need;
        bool rewindOnFull; // as the mesh buffer's full step does
        bool full;
        std::size_t capacityAfter;
        int fullCalls, growCalls;
        const char* what;
    };
    const Case cases[] = {
        {64, 0, 0, 100, false, false, 125, 0, 1, "no limit: grows to floor(100 x 1.25)"},
        {64, 0, 0, 64, false, false, 64, 0, 0, "fits exactly"},
        {64, 80, 60, 16, false, false, 95, 0, 1, "up to the limit is not full"},
        {64, 80, 60, 30, false, true, 112, 1, 1, "past the limit: full, then grows"},
        {128, 80, 60, 30, false, true, 128, 1, 0, "full without growing"},
        // The need is computed before the handler rewinds: the growth still serves 70 bytes.
        {64, 64, 60, 10, true, true, 87, 1, 1, "need computed once"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IOBuffer buffer(c.capacity);
        buffer.setFullLimit(c.fullLimit);
        int fullCalls = 0;
        int growCalls = 0;
        buffer.setFullHandler([&] {
            ++fullCalls;
            // The handler runs inside ensureRoom and may change the write position. 60 + 10 = 70
            // was fixed before it ran, so the buffer still grows to floor(87.5) = 87 although 10
            // bytes would now fit.
            if (c.rewindOnFull) buffer.rewind();
        });
        buffer.setGrowHandler([&] { ++growCalls; });
        std::vector<uint8_t> written(c.written, 0x5A);
        buffer.appendBytes(written.data(), written.size());
        EXPECT_EQ(buffer.ensureRoom(c.need, true), c.full);
        EXPECT_EQ(buffer.capacity(), c.capacityAfter);
        EXPECT_EQ(fullCalls, c.fullCalls);
        EXPECT_EQ(growCalls, c.growCalls);
    }
    // Without handlers the same steps run quietly.
    IOBuffer quiet(4);
    quiet.setFullLimit(8);
    EXPECT_TRUE(quiet.ensureRoom(9, false));
    EXPECT_EQ(quiet.capacity(), 11U);
}

TEST(IOBuffer, GrowZeroFillsAndCopiesOnlyWhenAsked) {
    for (const bool needCopy : {true, false}) {
        SCOPED_TRACE(needCopy ? "copy" : "no copy");
        IOBuffer buffer(4);
        buffer.appendUint32(0xFFFFFFFFU);
        buffer.appendUint32(1); // sets the flag
        ASSERT_TRUE(buffer.isOverflow());
        // A real grow clears the overflow flag as well. Without the copy the old bytes are lost
        // but the write position stays at 4, so the first 4 bytes read as zero until they are
        // written again.
        buffer.grow(8, needCopy);
        EXPECT_FALSE(buffer.isOverflow());
        const uint8_t kept = needCopy ? 0xFF : 0x00;
        EXPECT_EQ(bytesOf(buffer), (std::vector<uint8_t>{kept, kept, kept, kept, 0, 0, 0, 0}));
        // The write position survives a grow; writing continues after the old bytes.
        EXPECT_EQ(buffer.writePosition(), 4U);
    }
    IOBuffer same(8);
    uint8_t* before = same.data();
    // A size at or below the capacity changes nothing: the same block stays, so pointers into it
    // remain valid.
    same.grow(8, true);
    same.grow(2, true);
    EXPECT_EQ(same.data(), before);
    EXPECT_EQ(same.capacity(), 8U);
}

// ---- Script typed arrays --------------------------------------------------------------------

class TypedArrayTest : public kstest::ScriptTest {
protected:
    // Reads element i of the global "arr" through the script engine.
    static double scriptElement(int i) {
        se::Value result;
        const std::string code = "arr[" + std::to_string(i) + "]";
        EXPECT_TRUE(eval(code.c_str(), &result));
        return result.toDouble();
    }
    // Sets the global that scriptElement reads. A grow replaces the script array, so the new one
    // has to be exposed before its elements are read.
    static void expose(se::Object* array) { global()->setProperty("arr", se::Value(array)); }
};

TEST_F(TypedArrayTest, IOTypedArrayIsARootedScriptArrayScriptsRead) {
    IOTypedArray array(Kind::FLOAT32, 1000);
    se::Object* script = array.scriptArray();
    ASSERT_NE(script, nullptr);
    EXPECT_TRUE(script->isTypedArray());
    EXPECT_EQ(script->getTypedArrayType(), Kind::FLOAT32);
    EXPECT_TRUE(script->isRooted());
    EXPECT_EQ(array.capacity(), 1000U); // not pooled: exactly the size asked for
    uint8_t* data = nullptr;
    size_t length = 0;
    ASSERT_TRUE(script->getTypedArrayData(&data, &length));
    EXPECT_EQ(data, array.data());
    EXPECT_EQ(length, 1000U);

    array.appendFloat(2.5F);
    array.appendFloat(-4.0F);
    expose(script);
    EXPECT_EQ(scriptElement(0), 2.5);
    EXPECT_EQ(scriptElement(1), -4.0);
    collectGarbage();
    EXPECT_EQ(scriptElement(1), -4.0); // rooted: the collector left it and its memory
}

TEST_F(TypedArrayTest, IOTypedArrayGrowReplacesTheScriptArray) {
    for (const bool needCopy : {true, false}) {
        SCOPED_TRACE(needCopy ? "copy" : "no copy");
        IOTypedArray array(Kind::UINT16, 4);
        // One 32-bit write fills two uint16 elements, low half first: 0x00090008 reads as 8, then
        // 9.
        array.appendUint32(0x00090008U);
        se::Object* old = array.scriptArray();
        old->incRef(); // watch it after the array lets go
        array.grow(10, needCopy);
        EXPECT_NE(array.scriptArray(), old);
        EXPECT_FALSE(old->isRooted());
        EXPECT_TRUE(array.scriptArray()->isRooted());
        EXPECT_EQ(array.capacity(), 10U);
        expose(array.scriptArray());
        EXPECT_EQ(scriptElement(0), needCopy ? 8 : 0);
        EXPECT_EQ(scriptElement(1), needCopy ? 9 : 0);
        EXPECT_EQ(scriptElement(4), 0);
        old->decRef();
        // Growth sizes come from a quarter step and may be odd: whole elements, never fewer bytes.
        array.grow(11, needCopy);
        EXPECT_EQ(array.capacity(), 12U);
        EXPECT_FALSE(array.isOverflow());
    }
}

TEST_F(TypedArrayTest, PooledArraysComeInSizeClassesAndReturn) {
    TypedArrayPool* pool = TypedArrayPool::getInstance();
    se::Object* first = nullptr;
    {
        // The capacity is that of the size class, 1024, not the 1000 asked for. The reference
        // added below lets the test look at the array once the IOTypedArray is gone.
        IOTypedArray array(Kind::FLOAT32, 1000, true);
        EXPECT_EQ(array.capacity(), 1024U);
        first = array.scriptArray();
        first->incRef();
    }
    // Given back on destruction, still rooted, and the next take of that class gets it.
    EXPECT_TRUE(first->isRooted());
    se::Object* again = pool->take(Kind::FLOAT32, 1000);
    EXPECT_EQ(again, first);
    // giveBack is told the class size, not the size that was asked of take.
    pool->giveBack(Kind::FLOAT32, 1024, again);

    // Each array goes back before the next case, so first is in the pool each time and a request
    // of its kind and class must return it. 1025 bytes need the 2048 class, and UINT16 arrays are
    // kept apart from FLOAT32 ones.
    struct Case {
        Kind kind;
        std::size_t size;
        std::size_t classBytes;
        bool sameAsFirst;
        const char* what;
    };
    const Case cases[] = {
        {Kind::FLOAT32, 1, 1024, true, "smallest"},
        {Kind::FLOAT32, 1024, 1024, true, "class boundary"},
        {Kind::FLOAT32, 1025, 2048, false, "next class"},
        {Kind::UINT16, 1000, 1024, false, "another kind"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        se::Object* taken = pool->take(c.kind, c.size);
        ASSERT_NE(taken, nullptr);
        uint8_t* data = nullptr;
        size_t length = 0;
        ASSERT_TRUE(taken->getTypedArrayData(&data, &length));
        EXPECT_EQ(length, c.classBytes);
        EXPECT_EQ(taken->getTypedArrayType(), c.kind);
        EXPECT_EQ(taken == first, c.sameAsFirst);
        pool->giveBack(c.kind, c.classBytes, taken);
    }
    first->decRef();
}

TEST_F(TypedArrayTest, PoolKeepsFiftyPerClassAndOneCopyOfEach) {
    TypedArrayPool* pool = TypedArrayPool::getInstance();
    std::vector<se::Object*> arrays;
    // Takes one array more than the pool keeps per class. None goes back inside the loop, so they
    // are all different, and the added references keep them alive for the checks after their
    // release.
    for (std::size_t i = 0; i < TypedArrayPool::MAX_KEPT + 1; ++i) {
        se::Object* array = pool->take(Kind::UINT32, 2048);
        array->incRef();
        arrays.push_back(array);
    }
    for (se::Object* array : arrays) pool->giveBack(Kind::UINT32, 2048, array);
    for (std::size_t i = 0; i < TypedArrayPool::MAX_KEPT; ++i) {
        EXPECT_TRUE(arrays[i]->isRooted()) << i;
    }
    EXPECT_FALSE(arrays.back()->isRooted());     // the 51st was released
    EXPECT_EQ(arrays.back()->getRefCount(), 1U); // only the test's own reference is left

    // A second giveBack of one array keeps it once: two takers never share it.
    se::Object* one = pool->take(Kind::UINT32, 2048);
    pool->giveBack(Kind::UINT32, 2048, one);
    pool->giveBack(Kind::UINT32, 2048, one);
    se::Object* a = pool->take(Kind::UINT32, 2048);
    se::Object* b = pool->take(Kind::UINT32, 2048);
    EXPECT_EQ(a, one);
    EXPECT_NE(b, one);
    pool->giveBack(Kind::UINT32, 2048, a);
    pool->giveBack(Kind::UINT32, 2048, b);
    pool->giveBack(Kind::UINT32, 2048, nullptr); // ignored

    // The engine's close empties the pool: everything kept is released.
    ks::events::Close::broadcast();
    for (se::Object* array : arrays) {
        EXPECT_FALSE(array->isRooted());
        EXPECT_EQ(array->getRefCount(), 1U);
    }
    se::Object* after = pool->take(Kind::UINT32, 2048);
    // The test still holds the old arrays, so their addresses cannot be reused and comparing
    // pointers is enough to show that this one is new.
    EXPECT_EQ(std::find(arrays.begin(), arrays.end(), after), arrays.end());
    pool->giveBack(Kind::UINT32, 2048, after); // the taker's reference goes back with it
    for (se::Object* array : arrays) array->decRef();
}

TEST_F(TypedArrayTest, PoolReleasesWhenKeepingIsOff) {
    TypedArrayPool* pool = TypedArrayPool::getInstance();
    // The pool is shared with the other cases, so the switch has to be set back before this one
    // ends.
    pool->setKeepReturned(false);
    se::Object* array = pool->take(Kind::FLOAT32, 10);
    array->incRef();
    pool->giveBack(Kind::FLOAT32, 1024, array);
    EXPECT_FALSE(array->isRooted());
    se::Object* next = pool->take(Kind::FLOAT32, 10);
    EXPECT_NE(next, array);
    next->incRef();
    pool->giveBack(Kind::FLOAT32, 1024, next);
    EXPECT_FALSE(next->isRooted()); // released, not kept
    EXPECT_EQ(next->getRefCount(), 1U);
    next->decRef();
    pool->setKeepReturned(true);
    array->decRef();
}

TEST_F(TypedArrayTest, PoolForgetsTheArraysOfAnEndedScriptEngine) {
    TypedArrayPool* pool = TypedArrayPool::getInstance();
    se::Object* kept = pool->take(Kind::FLOAT32, 10);
    pool->giveBack(Kind::FLOAT32, 1024, kept);
    // A restart: the arrays of the old engine are gone, so the new one must get its own.
    kstest::engine()->cleanup();
    kstest::engine()->addRegisterCallback([](se::Object*) { return true; });
    ASSERT_TRUE(kstest::engine()->start());
    se::Object* fresh = pool->take(Kind::FLOAT32, 10);
    ASSERT_NE(fresh, nullptr);
    uint8_t* data = nullptr;
    size_t length = 0;
    // Checks for usable memory rather than comparing with kept, whose object is gone and whose
    // address may be in use again.
    EXPECT_TRUE(fresh->getTypedArrayData(&data, &length));
    EXPECT_EQ(length, 1024U);
    pool->giveBack(Kind::FLOAT32, 1024, fresh);
}

TEST_F(TypedArrayTest, SharedBufferStartsAtItsSizeAndTellsScriptsWhenItGrows) {
    SharedBufferManager manager(Kind::UINT32);
    se::Object* first = manager.getSharedBuffer();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getTypedArrayType(), Kind::UINT32);
    EXPECT_EQ(manager.writer()->capacity(), 1024000U);
    EXPECT_FALSE(manager.writer()->isPooled());
    manager.init(); // once only
    EXPECT_EQ(manager.getSharedBuffer(), first);

    int resized = 0;
    manager.setResizeCallback([&] { ++resized; });
    // The writer stays the same object through a growth; the script array inside it changes, which
    // is what the resize callback reports.
    IOTypedArray* writer = manager.writer();
    writer->appendUint32(42);
    // Growth alone does not count as full, so this returns false. The quarter step gives 1280005
    // bytes, rounded up to whole 4-byte elements: 1280008.
    EXPECT_FALSE(writer->ensureRoom(1024000, true));
    EXPECT_EQ(resized, 1);
    EXPECT_NE(manager.getSharedBuffer(), first);
    EXPECT_EQ(writer->capacity(), 1280008U); // floor(1024004 x 1.25), in whole elements
    expose(manager.getSharedBuffer());
    EXPECT_EQ(scriptElement(0), 42);
    EXPECT_FALSE(writer->ensureRoom(16, true)); // room enough: no callback
    EXPECT_EQ(resized, 1);
}

// Without a running script engine there is no script memory: writes are flagged, nothing breaks.
TEST(IOTypedArrayWithoutScriptEngine, HasNoMemoryAndFlagsWrites) {
    ::testing::internal::CaptureStdout();
    // A plain TEST without the script fixture, so it starts no engine. Construction logs the
    // failure and leaves a null array with capacity 0, so the 4 bytes of the float cannot fit.
    IOTypedArray array(Kind::FLOAT32, 64);
    array.appendFloat(1.0F);
    array.grow(128, true);
    // Capture ends before the checks, so that their own failure messages still reach the console.
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(array.scriptArray(), nullptr);
    EXPECT_EQ(array.data(), nullptr);
    EXPECT_EQ(array.capacity(), 0U);
    // A grow that fails does not clear the flag, unlike one that succeeds.
    EXPECT_TRUE(array.isOverflow());
    EXPECT_NE(log.find("IOTypedArray: no script typed array of 64 bytes"), std::string::npos);
    EXPECT_NE(log.find("IOTypedArray: cannot grow to 128 bytes"), std::string::npos);
}

} // namespace
