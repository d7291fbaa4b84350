/*
 * Checks who owns the bytes in a buffer class through copy, move, adopt and detach. Pointer
 * comparisons tell a deep copy from a handover, and the contents are compared separately. Buffers
 * given to adopt come from malloc, and the detached one goes back through free.
 */
#include "kestrel/foundation/Data.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace {

// There is no terminating zero, so sizeof is 5 and the bytes must be read together with a size.
const unsigned char HELLO[] = {'h', 'e', 'l', 'l', 'o'};

std::string contents(const ks::Data& data) {
    return {reinterpret_cast<const char*>(data.getBytes()), data.getSize()};
}

// Stricter than isEmpty alone, which is also true for a zero-size object that still holds a
// buffer.
void expectEmpty(const ks::Data& data) {
    EXPECT_TRUE(data.isEmpty());
    EXPECT_EQ(data.getBytes(), nullptr);
    EXPECT_EQ(data.getSize(), 0u);
}

TEST(Data, CopyIsDeepAndSizeZeroEmpties) {
    ks::Data data;
    expectEmpty(data);
    data.copy(HELLO, sizeof HELLO);
    EXPECT_NE(data.getBytes(), HELLO);
    EXPECT_EQ(contents(data), "hello");

    ks::Data copied(data);
    EXPECT_NE(copied.getBytes(), data.getBytes());
    EXPECT_EQ(contents(copied), "hello");

    data.copy(HELLO, 0); // held bytes before: still ends empty
    expectEmpty(data);
    data.copy(nullptr, 5); // no source: nothing to copy
    expectEmpty(data);
    copied = data; // an empty source empties the target
    expectEmpty(copied);
}

TEST(Data, CopyFromItsOwnBufferReadsBeforeFreeing) {
    ks::Data data;
    data.copy(HELLO, sizeof HELLO);
    // The source lies inside the buffer being replaced: offset 1 and length 3 select "ell".
    // Freeing the old buffer before copying would read released memory.
    data.copy(data.getBytes() + 1, 3);
    EXPECT_EQ(contents(data), "ell");
}

TEST(Data, SelfAssignmentKeepsTheBuffer) {
    ks::Data data;
    data.copy(HELLO, sizeof HELLO);
    // Both assignments below have the same object on each side, so releasing the target first
    // would lose the source.
    ks::Data& alias = data;
    data = alias;
    EXPECT_EQ(contents(data), "hello");
    data = std::move(alias);
    EXPECT_EQ(contents(data), "hello");
}

TEST(Data, MoveHandsTheBufferOver) {
    ks::Data source;
    source.copy(HELLO, sizeof HELLO);
    // Kept from before the moves, since the source gives null afterwards; the same address must
    // turn up in both later owners.
    unsigned char* bytes = source.getBytes();

    ks::Data constructed(std::move(source));
    expectEmpty(source);
    EXPECT_EQ(constructed.getBytes(), bytes);

    ks::Data assigned;
    assigned.copy(HELLO, 2); // its old buffer is freed by the move
    assigned = std::move(constructed);
    expectEmpty(constructed);
    EXPECT_EQ(assigned.getBytes(), bytes);
    EXPECT_EQ(contents(assigned), "hello");
}

TEST(Data, AdoptAndDetachPassOwnership) {
    auto* buffer = static_cast<unsigned char*>(malloc(4));
    memcpy(buffer, "abcd", 4);
    ks::Data data;
    data.adopt(buffer, 4);
    EXPECT_EQ(data.getBytes(), buffer); // taken as it is, not copied
    // Passing the held pointer again changes just the size, from 4 to 2; freeing it as an old
    // buffer would leave the object with a dangling pointer.
    data.adopt(buffer, 2);              // its own buffer: kept, not freed
    EXPECT_EQ(contents(data), "ab");

    uint32_t size = 0;
    unsigned char* detached = data.detach(&size);
    EXPECT_EQ(detached, buffer);
    EXPECT_EQ(size, 2u);
    expectEmpty(data);
    data.clear(); // frees nothing: the caller owns the bytes now
    free(detached);
}

TEST(Data, EmptyWhenSizeIsZeroEvenWithABuffer) {
    ks::Data data;
    // Size 0 does not make adopt drop the pointer: the object keeps the 8 allocated bytes and
    // still reports itself empty.
    data.adopt(static_cast<unsigned char*>(malloc(8)), 0);
    EXPECT_NE(data.getBytes(), nullptr);
    EXPECT_TRUE(data.isEmpty());
}

} // namespace
