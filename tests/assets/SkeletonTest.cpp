/*
 * Checks the two values a skeleton derives from its bind poses, the hash and the inverted
 * matrices. Setting new bind poses drops both, and the next read gives values for the new poses.
 * The expected hashes come from a second implementation here, run over the matrices written out as
 * text, and from one fixed number that both must reach.
 */
#include "kestrel/assets/Skeleton.h"

#include "kestrel/foundation/IntrusivePtr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Takes one character as a whole 32-bit block, with no tail step and no final mix, so empty text
// returns the seed 666 untouched.
uint32_t murmurBlocks(const std::string& text) {
    uint32_t h = 666;
    for (const char c : text) {
        // The cast through signed char fixes the sign on platforms where plain char is unsigned:
        // byte 0xFF becomes 0xFFFFFFFF, not 0x000000FF.
        uint32_t k = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
        k *= 0xCC9E2D51U;
        // Rotates left by 15; the two shifts add up to 32, so no bit is lost.
        k = (k << 15) | (k >> 17);
        k *= 0x1B873593U;
        h ^= k;
        h = (h << 13) | (h >> 19);
        h = h * 5U + 0xE6546B64U;
    }
    return h;
}

uint32_t hashOf(const std::vector<ks::Mat4>& poses) {
    ks::IntrusivePtr<ks::Skeleton> skeleton(new ks::Skeleton());
    skeleton->setBindposes(poses);
    return skeleton->getHash();
}

TEST(Skeleton, HashesTheBindPosesAsPrintedText) {
    EXPECT_EQ(hashOf({}), 666U);
    EXPECT_EQ(hashOf({ks::Mat4()}), 660016434U);
    EXPECT_EQ(murmurBlocks("1.00 0.00 0.00 0.00 0.00 1.00 0.00 0.00 0.00 0.00 1.00 0.00 0.00 0.00 "
                           "0.00 1.00\n"),
              660016434U);

    ks::Mat4 close;
    close.m[12] = 0.001F;
    EXPECT_EQ(hashOf({close}), hashOf({ks::Mat4()})); // beyond two decimals
    ks::Mat4 negativeZero;
    negativeZero.m[12] = -0.0F;
    EXPECT_NE(hashOf({negativeZero}), hashOf({ks::Mat4()})); // "-0.00" is not "0.00"
    ks::Mat4 negative;
    // Index 13 is the fourteenth number of the text, and the value prints there with two decimals
    // as -1234.50.
    negative.m[13] = -1234.5F; // characters above 127 never occur; signs and digits do
    std::string text =
        "1.00 0.00 0.00 0.00 0.00 1.00 0.00 0.00 0.00 0.00 1.00 0.00 0.00 -1234.50 "
        "0.00 1.00\n";
    EXPECT_EQ(hashOf({negative}), murmurBlocks(text));

    // Joints do not enter the hash; a stored value is kept, 0 recomputes; new bind poses drop
    // the hash of the old ones, a stored one included.
    ks::IntrusivePtr<ks::Skeleton> skeleton(new ks::Skeleton());
    skeleton->setJoints({"root", "root/arm"});
    skeleton->setBindposes({ks::Mat4()});
    EXPECT_EQ(skeleton->getHash(), 660016434U);
    skeleton->setJoints({"other"});
    EXPECT_EQ(skeleton->getHash(), 660016434U);
    skeleton->setBindposes({negative});
    EXPECT_EQ(skeleton->getHash(), murmurBlocks(text));
    skeleton->setHash(5);
    skeleton->setBindposes({ks::Mat4()});
    EXPECT_EQ(skeleton->getHash(), 660016434U);
    skeleton->setHash(7);
    EXPECT_EQ(skeleton->getHash(), 7U);
    skeleton->setHash(0);
    EXPECT_EQ(skeleton->getHash(), 660016434U);
}

TEST(Skeleton, InvertsOnceAndValidatesBothLists) {
    ks::IntrusivePtr<ks::Skeleton> skeleton(new ks::Skeleton());
    ks::Mat4 moved;
    moved.translate(1, 2, 3);
    // The second group of four is twice the first, so the determinant is 0 and no inverse exists;
    // the list of inverses then carries the matrix itself in that place.
    ks::Mat4 singular(1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1);
    skeleton->setBindposes({moved, singular});
    const std::vector<ks::Mat4>& inverse = skeleton->getInvBindposes();
    ASSERT_EQ(inverse.size(), 2U);
    EXPECT_FLOAT_EQ(inverse[0].m[12], -1.0F);
    EXPECT_FLOAT_EQ(inverse[0].m[14], -3.0F);
    EXPECT_EQ(inverse[1], singular);
    EXPECT_EQ(&skeleton->getInvBindposes(), &inverse); // kept while the poses stay
    // New poses: the next read inverts them, not the old ones.
    skeleton->setBindposes({singular, moved, moved});
    const std::vector<ks::Mat4>& renewed = skeleton->getInvBindposes();
    // Three poses after two, in another order: a stale list would fail on the size alone.
    ASSERT_EQ(renewed.size(), 3U);
    EXPECT_EQ(renewed[0], singular);
    EXPECT_FLOAT_EQ(renewed[2].m[13], -2.0F);
    skeleton->setBindposes({});
    EXPECT_TRUE(skeleton->getInvBindposes().empty());

    struct Case {
        bool joints;
        bool poses;
        bool valid;
    };
    for (const Case c :
         {Case{true, true, true}, Case{true, false, false}, Case{false, true, false}}) {
        ks::IntrusivePtr<ks::Skeleton> s(new ks::Skeleton());
        if (c.joints) s->setJoints({"a"});
        if (c.poses) s->setBindposes({ks::Mat4()});
        EXPECT_EQ(s->validate(), c.valid);
    }
}

} // namespace
