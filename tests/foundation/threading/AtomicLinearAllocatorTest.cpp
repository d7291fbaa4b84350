/*
 * Exercises an allocator that hands out consecutive pieces of one fixed block and returns null
 * when a request does not fit or is invalid. Each test builds its own allocator, first checking
 * exact offsets on one thread, then refusals, then four threads racing for the same block. The
 * racing threads only record what they got; the overlap check runs after all of them have joined.
 */
#include "kestrel/foundation/threading/AtomicLinearAllocator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using ks::AtomicLinearAllocator;

TEST(AtomicLinearAllocator, HandsOutAlignedPiecesUntilTheBlockIsFull) {
    AtomicLinearAllocator allocator(64, 16);
    auto* first = static_cast<uint8_t*>(allocator.allocate(1, 1));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 16, 0u); // the block itself is aligned
    struct Case {
        size_t length, alignment;
        ptrdiff_t expectedOffset; // -1: null
    };
    // The order matters, as each case starts where the last success ended. After the first byte, 4
    // bytes aligned to 8 take 8..12, then 3 take 12..15, and 16 aligned to 16 take 16..32. The
    // request for 33 would end at 65 and must leave the position at 32, or the next case could not
    // fill 32..64.
    const Case cases[] = {
        {0, 1, -1},   // nothing asked
        {4, 8, 8},    // aligned up past the first byte
        {3, 1, 12},   //
        {16, 16, 16}, //
        {33, 1, -1},  // one byte past the end
        {32, 16, 32}, // exactly up to the end
        {1, 1, -1},   // full
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " bytes aligned to " << c.alignment);
        auto* piece = static_cast<uint8_t*>(allocator.allocate(c.length, c.alignment));
        if (c.expectedOffset < 0) {
            EXPECT_EQ(piece, nullptr);
        } else {
            EXPECT_EQ(piece - first, c.expectedOffset);
        }
    }
}

TEST(AtomicLinearAllocator, RefusesHugeLengthsAndBadAlignments) {
    AtomicLinearAllocator allocator(256, 1);
    testing::internal::CaptureStdout();
    // Adding this length to a position above zero would wrap around and could look as if it
    // fitted.
    EXPECT_EQ(allocator.allocate(SIZE_MAX, 1), nullptr);
    EXPECT_EQ(allocator.allocate(8, 3), nullptr);
    EXPECT_EQ(allocator.allocate(8, 0), nullptr);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_THAT(output, testing::HasSubstr(
                            "[ERROR]: AtomicLinearAllocator: alignment 3 is not a power of two\n"));
    EXPECT_NE(allocator.allocate(256, 1), nullptr); // nothing was used up
}

TEST(AtomicLinearAllocator, ConcurrentCallersNeverOverlap) {
    constexpr size_t CAPACITY = 1 << 20;
    AtomicLinearAllocator allocator(CAPACITY, 64);
    using Piece = std::pair<uintptr_t, size_t>;
    std::vector<std::vector<Piece>> pieces(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread appends to its own inner vector, so no lock is needed; the outer vector is
        // sized beforehand and keeps these references valid.
        threads.emplace_back([&allocator, &mine = pieces[t], t] {
            for (uint32_t i = 0;; ++i) {
                // Lengths run from 1 to 200 and alignments from 1 to 64, differently phased per
                // thread, so that padding is mixed into the race.
                const size_t length = 1 + (i * 37 + t * 11) % 200;
                const size_t alignment = size_t(1) << ((i + t) % 7);
                void* piece = allocator.allocate(length, alignment);
                if (piece == nullptr) break;
                EXPECT_EQ(reinterpret_cast<uintptr_t>(piece) % alignment, 0u);
                mine.emplace_back(reinterpret_cast<uintptr_t>(piece), length);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    std::vector<Piece> all;
    for (const auto& mine : pieces) all.insert(all.end(), mine.begin(), mine.end());
    // A piece uses at most 200 bytes plus 63 of padding, so a full block holds several thousand.
    // This catches threads that got null too early.
    ASSERT_GT(all.size(), 1000u);
    std::sort(all.begin(), all.end());
    // Once sorted by address, comparing neighbours is enough to rule out an overlap between any
    // two pieces.
    for (size_t i = 1; i < all.size(); ++i) {
        ASSERT_LE(all[i - 1].first + all[i - 1].second, all[i].first) << "pieces overlap";
    }
    EXPECT_LE(all.back().first + all.back().second - all.front().first, CAPACITY);
}

} // namespace
