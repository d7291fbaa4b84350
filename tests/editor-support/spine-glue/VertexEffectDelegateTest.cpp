#include "kestrel/editor-support/spine-glue/VertexEffectDelegate.h"

#include "kestrel/editor-support/spine/VertexEffect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace spine;

namespace {

TEST(VertexEffectDelegate, ModesFollowTheEffectAndClearGoesBackToNone) {
    VertexEffectDelegate delegate;
    EXPECT_EQ(delegate.getEffectType(), "none");
    EXPECT_EQ(delegate.getVertexEffect(), nullptr);

    JitterVertexEffect* jitter = delegate.initJitter(3, 4);
    ASSERT_NE(jitter, nullptr);
    EXPECT_EQ(delegate.getEffectType(), "jitter");
    EXPECT_EQ(delegate.getVertexEffect(), jitter);
    EXPECT_EQ(delegate.getJitterVertexEffect(), jitter);
    EXPECT_EQ(delegate.getSwirlVertexEffect(), nullptr);
    EXPECT_EQ(jitter->getJitterX(), 3);
    EXPECT_EQ(jitter->getJitterY(), 4);

    // Each init replaces the effect before (ASan: the old one and its easing are freed).
    for (const bool powOut : {false, true, false}) {
        SCOPED_TRACE(powOut ? "pow out" : "pow");
        SwirlVertexEffect* swirl =
            powOut ? delegate.initSwirlWithPowOut(50, 2) : delegate.initSwirlWithPow(50, 2);
        ASSERT_NE(swirl, nullptr);
        EXPECT_EQ(delegate.getEffectType(), "swirl");
        EXPECT_EQ(delegate.getSwirlVertexEffect(), swirl);
        EXPECT_EQ(delegate.getJitterVertexEffect(), nullptr);
        EXPECT_EQ(swirl->getRadius(), 50);
    }

    delegate.clear();
    EXPECT_EQ(delegate.getEffectType(), "none");
    EXPECT_EQ(delegate.getVertexEffect(), nullptr);
    EXPECT_EQ(delegate.getSwirlVertexEffect(), nullptr);
    delegate.clear(); // nothing left to free
}

// The two swirls turn a point by different amounts: each runs on its own easing, which lives as
// long as the effect does.
TEST(VertexEffectDelegate, SwirlsRunOnTheirOwnEasing) {
    auto turned = [](bool powOut) {
        VertexEffectDelegate delegate;
        SwirlVertexEffect* swirl =
            powOut ? delegate.initSwirlWithPowOut(100, 2) : delegate.initSwirlWithPow(100, 2);
        swirl->setAngle(90);
        float x = 50, y = 0;
        swirl->transform(x, y);
        return std::atan2(y, x);
    };
    EXPECT_NE(turned(false), turned(true));
}

TEST(VertexEffectDelegate, IsCountedLikeEveryEngineObject) {
    auto* delegate = new VertexEffectDelegate();
    EXPECT_EQ(delegate->getRefCount(), 0); // a new object has no owner
    delegate->addRef();
    delegate->addRef();
    EXPECT_EQ(delegate->getRefCount(), 2);
    delegate->initJitter(1, 1);
    EXPECT_EQ(delegate->getEffectType(), "jitter");
    EXPECT_NE(delegate->getVertexEffect(), nullptr);
    delegate->release();
    EXPECT_EQ(delegate->getRefCount(), 1);
    EXPECT_EQ(delegate->getEffectType(), "jitter"); // still whole while one holder is left
    delegate->release(); // the last reference deletes it with its effect (ASan: nothing leaks)
}

} // namespace
