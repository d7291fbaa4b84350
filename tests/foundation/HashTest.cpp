#include "kestrel/foundation/Hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace {

uint32_t combineAll(uint32_t seed, std::initializer_list<uint32_t> values) {
    for (const uint32_t value : values) ks::hashCombine(seed, value);
    return seed;
}

// Pinned values: shader, pipeline-state and asset hashes are built from these functions and
// stored or compared elsewhere, so any change to the mixing shows here first.
TEST(HashTest, CombineKnownValues) {
    struct Case {
        uint32_t seed;
        std::initializer_list<uint32_t> values;
        uint32_t expected;
    };
    const Case cases[] = {
        {0, {}, 0U},
        {0, {666U}, 974970688U}, // a mesh without a blob
        {0, {1U, 2U, 3U}, 0x2D345C0EU},
        {0, {3U, 2U, 1U}, 0x80415940U},
    };
    for (const Case& c : cases) EXPECT_EQ(combineAll(c.seed, c.values), c.expected);
}

TEST(HashTest, CombineDependsOnOrderAndSeed) {
    EXPECT_NE(combineAll(0, {1U, 2U}), combineAll(0, {2U, 1U}));
    EXPECT_NE(combineAll(0, {7U}), combineAll(1, {7U}));
    // A zero block still moves the seed, so trailing zeros are not lost.
    EXPECT_NE(combineAll(0, {5U}), combineAll(0, {5U, 0U}));
    EXPECT_NE(ks::hashWords({0x0000000100000002ULL, 3ULL}),
              ks::hashWords({3ULL, 0x0000000100000002ULL}));
}

TEST(HashTest, FoldAndWords) {
    // The halves are not symmetric: swapping them changes the fold.
    EXPECT_EQ(ks::hashFold(0x0000000100000002ULL), 0x43U);
    EXPECT_EQ(ks::hashFold(0x0000000200000001ULL), 0x83U);
    EXPECT_EQ(ks::hashWord(2U, 1U), 0x0000000100000002ULL);
    EXPECT_EQ(ks::hashWords({0x0000000100000002ULL, 3ULL}), 0xAFDE8186U);
    EXPECT_EQ(ks::hashWords({}), 0U);
}

TEST(HashTest, TextTakesBytesSignedAndBytesUnsigned) {
    EXPECT_EQ(ks::hashText(0, "abc"), 0x6E3DB744U);
    EXPECT_EQ(ks::hashText(666, "abc"), 0x6F52F644U);
    EXPECT_EQ(ks::hashText(666, ""), 666U);
    // 0xFF mixes as -1 in text and as 255 in raw bytes.
    EXPECT_EQ(ks::hashText(0, "\xFF"), 0x145EE0D5U);
    EXPECT_EQ(ks::hashText(0, "\xFF"), combineAll(0, {0xFFFFFFFFU}));
    const uint8_t byte = 0xFF;
    EXPECT_EQ(ks::hashBytes(0, &byte, 1), 0xF09FA973U);
    EXPECT_EQ(ks::hashBytes(0, &byte, 1), combineAll(0, {0xFFU}));
    const uint8_t ascii[] = {'a', 'b', 'c'};
    EXPECT_EQ(ks::hashBytes(0, ascii, 3), ks::hashText(0, "abc"));
}

TEST(HashTest, FloatsHashByBitsWithZerosAlike) {
    EXPECT_EQ(ks::hashFloat(0.0F), ks::hashFloat(-0.0F));
    EXPECT_EQ(ks::hashFloat(0.0F), 0U);
    EXPECT_EQ(ks::hashFloat(1.0F), 0x3F800000U);
    EXPECT_NE(ks::hashFloat(1.0F), ks::hashFloat(-1.0F));
}

TEST(HashTest, Fnv1a64KnownValues) {
    struct Case {
        std::string_view text;
        uint64_t expected;
    };
    const Case cases[] = {
        {"", 0xCBF29CE484222325ULL},
        {"a", 0xAF63DC4C8601EC8CULL},
        {"foobar", 0x85944171F73967E8ULL},
        {std::string_view("a\0b", 3), 0xE5D29919042666B2ULL},
    };
    for (const Case& c : cases) EXPECT_EQ(ks::fnv1a64(c.text), c.expected) << c.text;
}

} // namespace
