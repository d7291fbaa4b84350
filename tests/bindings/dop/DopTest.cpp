/*
 * Checks the script classes NativeBufferPool and NativeBufferAllocator, and
 * ks::ScriptSharedBuffer, from both sides of the binding. Several tests create an object in
 * script, fetch the native behind the same script variable and compare what the two sides see,
 * down to the bytes. Memory is the shared state: a write on one side must show on the other, and a
 * buffer must stay usable, or be cut off, when its owner lets go. The refusal tests capture the
 * log around an eval, because bad calls are reported there and not thrown into the script.
 */
#include "kestrel/bindings/dop/BufferAllocator.h"
#include "kestrel/bindings/dop/BufferPool.h"
#include "kestrel/bindings/dop/ScriptSharedBuffer.h"
#include "kestrel/bindings/dop/jsb_dop.h"

#include "tests/bindings/jswrapper/ScriptTestSupport.h"

#include <gmock/gmock.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>

using kstest::CapturedLog;
using testing::HasSubstr;

namespace {

class DopTest : public kstest::ScriptTest {
protected:
    // GoogleTest constructs the fixture before it calls SetUp, so the callback list is already
    // filled when SetUp runs.
    DopTest() { _registerCallbacks = {jsb_register_dop}; }
    // A failed eval is recorded as a non-fatal failure naming the code, and the caller carries on
    // with whatever v holds.
    static se::Value value(const char* code) {
        se::Value v;
        EXPECT_TRUE(eval(code, &v)) << code;
        return v;
    }
    // Gives nullptr when the code yields no object, so callers assert on the result before use.
    // The pointer is borrowed: v is gone at the return, so the code should name a script variable
    // that goes on holding the wrapper.
    template <typename T>
    static T* native(const char* code) {
        se::Value v = value(code);
        return v.toObject() ? v.toObject()->getTypedPrivateData<T>() : nullptr;
    }
    // Two se::Objects may stand for one script buffer: compare the memory.
    static uint8_t* bytesOf(se::Object* buffer) {
        uint8_t* data = nullptr;
        // The null test comes first, so a find that gave nothing becomes a recorded failure and a
        // null result instead of a call on a null object.
        EXPECT_TRUE(buffer && buffer->getArrayBufferData(&data, nullptr));
        return data;
    }
};

} // namespace

TEST_F(DopTest, PoolChunksAreZeroFilledAndListed) {
    // The arguments are type, entry bits and bytes per entry: 4 bits make 2^4 = 16 entries, and 16
    // entries of 16 bytes make the chunk of 256 bytes checked below.
    ASSERT_TRUE(
        eval("var pool = new jsb.NativeBufferPool(1, 4, 16);"
             "var c0 = pool.allocateNewChunk(); var c1 = pool.allocateNewChunk();"));
    EXPECT_EQ(value("c0 instanceof ArrayBuffer && c0.byteLength").toInt32(), 256);
    EXPECT_EQ(value("new Uint8Array(c0).every(b => b === 0)").toBoolean(), true);
    EXPECT_EQ(value("c0 !== c1 && c1.byteLength").toInt32(), 256);

    se::BufferPool* pool = native<se::BufferPool>("pool");
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->getEntriesPerChunk(), 16U);
    EXPECT_EQ(pool->getBytesPerChunk(), 256U);
    EXPECT_EQ(pool->getType(), 1U);
    ASSERT_EQ(pool->getChunks().size(), 2U);

    // Native writes land in the script's chunk.
    pool->getChunks()[1][5] = 42;
    EXPECT_EQ(value("new Uint8Array(c1)[5]").toInt32(), 42);
}

TEST_F(DopTest, ChunksOutliveTheScriptsReference) {
    // 2 bits and 8 bytes make 4 * 8 = 32 bytes, the length filled below, so index 31 is the last
    // byte.
    ASSERT_TRUE(eval("var pool = new jsb.NativeBufferPool(0, 2, 8); pool.allocateNewChunk();"));
    se::BufferPool* pool = native<se::BufferPool>("pool");
    ASSERT_NE(pool, nullptr);
    collectGarbage(); // the script kept no reference to the chunk
    ASSERT_EQ(pool->getChunks().size(), 1U);
    std::memset(pool->getChunks()[0], 0x5A, 32); // still the chunk's memory
    EXPECT_EQ(pool->getChunks()[0][31], 0x5A);
}

// Both alloc calls use index 3, so the second buffer takes the place of the first: the size stays
// 1 and find gives the second one.
TEST_F(DopTest, AllocatorReplacesAndFrees) {
    ASSERT_TRUE(
        eval("var a = new jsb.NativeBufferAllocator(5);"
             "var first = a.alloc(3, 64); var second = a.alloc(3, 64);"));
    EXPECT_EQ(value("first !== second && first.byteLength === 64 && second.byteLength").toInt32(),
              64);
    se::BufferAllocator* allocator = native<se::BufferAllocator>("a");
    ASSERT_NE(allocator, nullptr);
    EXPECT_EQ(allocator->getType(), 0U); // the script's type is not used
    EXPECT_EQ(allocator->size(), 1U);
    se::Value second = value("second");
    EXPECT_EQ(bytesOf(allocator->find(3)), bytesOf(second.toObject()));

    // Index 7 was never allocated; freeing it must pass without effect.
    ASSERT_TRUE(eval("a.free(3); a.free(7);"));
    EXPECT_EQ(allocator->size(), 0U);
    EXPECT_EQ(allocator->find(3), nullptr);
    EXPECT_EQ(value("first.byteLength").toInt32(), 64); // scripts keep what they hold
}

TEST_F(DopTest, WrongArgumentCountsAreReported) {
    // What the log prints between the comma and the closing bracket is left out of both patterns,
    // so the test does not depend on where the check stands in the binding.
    const std::string wrong = "[ERROR]: [SE_ERROR]  (kestrel/bindings/dop/jsb_dop, ";
    struct CountCase {
        const char* code;
        const char* text;
    };
    const CountCase cases[] = {
        {"new jsb.NativeBufferAllocator()", "): wrong number of arguments: 0\n"},
        {"new jsb.NativeBufferAllocator(1, 2)", "): wrong number of arguments: 2\n"},
        {"new jsb.NativeBufferAllocator(1).alloc(1)", "): wrong number of arguments: 1\n"},
        {"new jsb.NativeBufferAllocator(1).free()", "): wrong number of arguments: 0\n"},
        {"new jsb.NativeBufferPool(1, 2)",
         "): jsb_BufferPool_constructor: wrong number of arguments: 2\n"},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.code);
        CapturedLog log;
        EXPECT_TRUE(eval(c.code)); // reported, never a script exception
        const std::string out = log.stop();
        EXPECT_THAT(out, HasSubstr(wrong));
        EXPECT_THAT(out, HasSubstr(c.text));
    }
}

// The three receivers lack the right native in different ways: a plain object, an instance of the
// other class, and an allocator whose constructor got two arguments and so attached nothing.
TEST_F(DopTest, MethodsNeedTheirOwnNative) {
    struct InvalidCase {
        const char* code;
        const char* function;
    };
    const InvalidCase cases[] = {
        {"jsb.NativeBufferPool.prototype.allocateNewChunk.call({})",
         "jsb_BufferPool_allocateNewChunk"},
        {"jsb.NativeBufferAllocator.prototype.alloc.call(new jsb.NativeBufferPool(0, 1, 1), 0, 4)",
         "jsb_BufferAllocator_alloc"},
        {"jsb.NativeBufferAllocator.prototype.free.call(new jsb.NativeBufferAllocator(0, 0), 1)",
         "jsb_BufferAllocator_free"},
    };
    for (const InvalidCase& c : cases) {
        SCOPED_TRACE(c.code);
        CapturedLog log;
        se::Value result;
        EXPECT_TRUE(eval(c.code, &result));
        EXPECT_TRUE(result.isUndefined());
        const std::string out = log.stop();
        EXPECT_THAT(out, HasSubstr(std::string("[ERROR]: jsb: ERROR: File kestrel/bindings/dop/"
                                               "jsb_dop: Line: ")));
        EXPECT_THAT(out, HasSubstr(std::string(", Function: ") + c.function + "\n\n"));
        EXPECT_THAT(out, HasSubstr("[ERROR]: Invalid Native Object\n"));
    }
}

TEST_F(DopTest, ImpossibleSizesAreRefused) {
    struct LayoutCase {
        const char* code;
        const char* text;
    };
    // The layouts fail for different reasons: 2^32 entries do not fit 32 bits even at 1 byte each;
    // 40 bits are refused although 0 bytes per entry would make a product of 0; and 20 bits of
    // 8192 bytes come to 2^20 * 2^13 = 2^33 bytes.
    const LayoutCase cases[] = {
        {"var p1 = new jsb.NativeBufferPool(0, 32, 1)",
         "jsb_BufferPool_constructor: 32 entry bits of 1 bytes do not fit a chunk\n"},
        {"var p2 = new jsb.NativeBufferPool(0, 40, 0)",
         "jsb_BufferPool_constructor: 40 entry bits of 0 bytes do not fit a chunk\n"},
        {"var p3 = new jsb.NativeBufferPool(0, 20, 8192)",
         "jsb_BufferPool_constructor: 20 entry bits of 8192 bytes do not fit a chunk\n"},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.code);
        CapturedLog log;
        EXPECT_TRUE(eval(c.code));
        EXPECT_THAT(log.stop(), HasSubstr(c.text));
    }
    {
        // The refused pool has no native: its method says so instead of making a chunk.
        CapturedLog log;
        EXPECT_TRUE(value("p3.allocateNewChunk()").isUndefined());
        EXPECT_THAT(log.stop(), HasSubstr("Invalid Native Object"));
        // The script host keeps a wrapper without a native until it is collected: let them go.
        ASSERT_TRUE(eval("p1 = p2 = p3 = undefined"));
        collectGarbage();
    }
    {
        // kept holds the buffer at index 1, so that the refused alloc on the same index can be
        // shown to leave it in place.
        ASSERT_TRUE(eval("var a = new jsb.NativeBufferAllocator(0); var kept = a.alloc(1, 8);"));
        CapturedLog log;
        // 4294967295 is 2^32 - 1, the largest 32-bit size, far over the limit of 2^30 bytes that
        // the message names.
        EXPECT_TRUE(value("a.alloc(1, 4294967295)").isUndefined());
        EXPECT_THAT(log.stop(),
                    HasSubstr("E/ BufferAllocator: 4294967295 bytes exceed the largest buffer "
                              "(1073741824 bytes)\n"));
        se::BufferAllocator* allocator = native<se::BufferAllocator>("a");
        ASSERT_NE(allocator, nullptr);
        EXPECT_EQ(bytesOf(allocator->find(1)), bytesOf(value("kept").toObject())); // unchanged
    }
    {
        // The native pool refuses an invalid layout too, whoever builds it.
        se::BufferPool pool(0, 33, 4);
        CapturedLog log;
        EXPECT_EQ(pool.allocateNewChunk(), nullptr);
        EXPECT_THAT(log.stop(),
                    HasSubstr("E/ BufferPool: no chunk for 33 entry bits of 4 bytes\n"));
        EXPECT_TRUE(pool.getChunks().empty());
    }
}

TEST_F(DopTest, RegistersOnAnExistingJsbObject) {
    // A second run of the callback keeps jsb and its other members.
    ASSERT_TRUE(eval("jsb.marker = 7"));
    // Registering twice in one context must reuse the object found under jsb; a fresh object would
    // lose marker.
    ASSERT_TRUE(jsb_register_dop(global()));
    EXPECT_EQ(value("jsb.marker").toInt32(), 7);
    EXPECT_EQ(value("typeof jsb.NativeBufferPool").toString(), "function");
    EXPECT_NE(se::ClassTypeRegistry::find<se::BufferPool>(), nullptr);
    EXPECT_NE(se::ClassTypeRegistry::find<se::BufferAllocator>(), nullptr);
}

TEST_F(DopTest, SharedBufferShowsNativeMemory) {
    // Declared outside the inner block, so the bytes outlive the shared buffer and can be checked
    // after the collection.
    std::array<uint8_t, 20> memory{};
    for (uint8_t i = 0; i < memory.size(); ++i) memory[i] = i;
    {
        ks::ScriptSharedBuffer shared;
        shared.initialize(memory.data(), static_cast<uint32_t>(memory.size()));
        se::Object* buffer = shared.getJSArrayBuffer();
        ASSERT_NE(buffer, nullptr);
        EXPECT_TRUE(buffer->isRooted());
        ASSERT_TRUE(global()->setProperty("shared", se::Value(buffer)));
        EXPECT_EQ(value("shared.byteLength").toInt32(), 20);
        EXPECT_EQ(value("new Uint8Array(shared)[19]").toInt32(), 19);
        ASSERT_TRUE(eval("new Uint8Array(shared)[3] = 200"));
        EXPECT_EQ(memory[3], 200); // no copy: the script wrote the native bytes

        shared.initialize(memory.data(), 4); // again: the first buffer is let go
        // The one root is the holder's own. One root too many would keep the buffer from ever
        // being collected.
        EXPECT_EQ(shared.getJSArrayBuffer()->getRootCount(), 1U);
        shared.destroy();
        EXPECT_EQ(shared.getJSArrayBuffer(), nullptr);
        shared.destroy(); // nothing the second time
    }
    // Drops the script's reference to the first buffer, so the collection can clean it up while
    // the native bytes are still there to inspect.
    ASSERT_TRUE(eval("shared = undefined"));
    collectGarbage();
    EXPECT_EQ(memory[19], 19); // the memory stays the owner's, untouched
    EXPECT_EQ(memory[3], 200);
}

TEST_F(DopTest, SharedBufferKeptByScriptsIsCutOffFromFreedMemory) {
    // On the heap, so that the reset below really frees the block while the script still has kept
    // and view.
    auto memory = std::make_unique<std::array<uint8_t, 20>>();
    (*memory)[4] = 9;
    {
        ks::ScriptSharedBuffer shared;
        shared.initialize(memory->data(), 20);
        ASSERT_TRUE(global()->setProperty("kept", se::Value(shared.getJSArrayBuffer())));
        ASSERT_TRUE(eval("var view = new Uint8Array(kept);"));
        EXPECT_EQ(value("view[4]").toInt32(), 9);
    } // the owner lets go of the buffer, then of the memory
    memory.reset();
    // Under the address sanitizer a read or write of the freed block would fail here.
    EXPECT_EQ(value("kept.byteLength").toInt32(), 0);
    EXPECT_EQ(value("view.length").toInt32(), 0);
    // A view over a detached buffer ignores the write to index 4 and reads undefined there,
    // without an exception.
    EXPECT_TRUE(value("view[4] = 1; view[4] === undefined").toBoolean());
    ASSERT_TRUE(eval("kept = undefined; view = undefined;"));
    collectGarbage();
}
