/*
 * Checks how Texture2D hands sampling values to its callback, and how SpriteFrame fills in
 * defaults and counts references to its texture. The count checks build on one pattern: the test's
 * own IntrusivePtr holds one reference and a frame holds a second.
 */
#include "kestrel/editor-support/SpriteFrame.h"
#include "kestrel/editor-support/Texture2D.h"
#include "kestrel/foundation/IntrusivePtr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using ks::middleware::SamplingParams;
using ks::middleware::SpriteFrame;
using ks::middleware::Texture2D;

// One recorded callback call, with the arguments in the order in which the callback receives them.
struct SamplingCall {
    int32_t index;
    uint32_t minFilter, magFilter, wrapS, wrapT;
};

TEST(MiddlewareTexture2D, ApplySamplingPassesValuesUnconvertedOrDoesNothing) {
    ks::IntrusivePtr<Texture2D> texture(new Texture2D());
    EXPECT_EQ(texture->getPixelsWide(), 0);
    EXPECT_EQ(texture->getPixelsHigh(), 0);
    EXPECT_EQ(texture->getRealTextureIndex(), 0);
    EXPECT_EQ(texture->getRealTexture(), nullptr);

    // Without a callback nothing may be called or changed.
    texture->applySampling({2, 3, 4, 5});

    std::vector<SamplingCall> calls;
    texture->setRealTextureIndex(17);
    texture->setTexParamCallback(
        [&](int32_t index, uint32_t minF, uint32_t magF, uint32_t s, uint32_t t) {
            calls.push_back({index, minF, magF, s, t});
        });
    // Values the graphics layer may use, including ones no script filter constant has.
    texture->applySampling({1, 2, 0, 2});
    // 0xFFFFFFFF has to arrive bit for bit; a conversion to a known filter, or a clamp, would
    // change it.
    texture->applySampling({0xFFFFFFFFU, 0, 3, 1});
    // Exactly two: the call made before the callback was set is dropped, not kept for later.
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[0].index, 17);
    EXPECT_EQ(calls[0].minFilter, 1U);
    EXPECT_EQ(calls[0].magFilter, 2U);
    EXPECT_EQ(calls[0].wrapS, 0U);
    EXPECT_EQ(calls[0].wrapT, 2U);
    EXPECT_EQ(calls[1].minFilter, 0xFFFFFFFFU);
    EXPECT_EQ(calls[1].wrapS, 3U);
    EXPECT_EQ(calls[1].wrapT, 1U);
}

TEST(MiddlewareSpriteFrame, FourArgumentFormsAndDefaults) {
    ks::IntrusivePtr<Texture2D> texture(new Texture2D());
    ks::IntrusivePtr<SpriteFrame> frame(
        SpriteFrame::createWithTexture(texture.get(), ks::Rect(4, 8, 32, 16)));
    EXPECT_EQ(frame->getTexture(), texture.get());
    // One reference is the test's, the other the frame's.
    EXPECT_EQ(texture->getRefCount(), 2);
    EXPECT_EQ(frame->getRectInPixels(), ks::Rect(4, 8, 32, 16));
    EXPECT_EQ(frame->getOriginalSizeInPixels().width, 32.0F);
    EXPECT_EQ(frame->getOriginalSizeInPixels().height, 16.0F);
    EXPECT_EQ(frame->getOffsetInPixels().x, 0.0F);
    EXPECT_EQ(frame->getOffsetInPixels().y, 0.0F);
    EXPECT_FALSE(frame->isRotated());
    // NaN marks an anchor that was not set. It compares unequal even to itself, so code has to
    // test it with isnan.
    EXPECT_TRUE(std::isnan(frame->getAnchorPoint().x));
    EXPECT_TRUE(std::isnan(frame->getAnchorPoint().y));

    // A re-initialisation with the long form takes its arguments and resets the anchor.
    EXPECT_TRUE(frame->initWithTexture(texture.get(), ks::Rect(0, 0, 10, 20), true, ks::Vec2(1, -2),
                                       ks::Size(12, 24)));
    EXPECT_TRUE(frame->isRotated());
    EXPECT_EQ(frame->getOffsetInPixels().x, 1.0F);
    EXPECT_EQ(frame->getOffsetInPixels().y, -2.0F);
    EXPECT_EQ(frame->getOriginalSizeInPixels().width, 12.0F);
    EXPECT_EQ(frame->getOriginalSizeInPixels().height, 24.0F);
    EXPECT_TRUE(std::isnan(frame->getAnchorPoint().x));
    // Initialising again with the same texture must neither add a second reference nor lose the
    // one already held.
    EXPECT_EQ(texture->getRefCount(), 2);
}

TEST(MiddlewareSpriteFrame, SetTextureMovesTheReference) {
    ks::IntrusivePtr<Texture2D> first(new Texture2D());
    ks::IntrusivePtr<Texture2D> second(new Texture2D());
    ks::IntrusivePtr<SpriteFrame> frame(SpriteFrame::createWithTexture(
        first.get(), ks::Rect(0, 0, 1, 1), false, ks::Vec2(), ks::Size(1, 1)));
    // The same texture again must not drop the only reference the frame holds.
    frame->setTexture(first.get());
    EXPECT_EQ(first->getRefCount(), 2);
    frame->setTexture(second.get());
    // The frame gave its reference to the first texture back, and only the test's remains.
    EXPECT_EQ(first->getRefCount(), 1);
    EXPECT_EQ(second->getRefCount(), 2);
    // Drops the last reference to the frame, whose destruction releases the second texture.
    frame = nullptr;
    EXPECT_EQ(second->getRefCount(), 1);
}

} // namespace
