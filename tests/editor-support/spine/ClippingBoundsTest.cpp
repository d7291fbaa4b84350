/*
 * Checks the geometry behind clipping and hit testing: cutting polygons into triangles, clipping
 * triangles against a polygon shown by a slot, and testing points and segments against bounding
 * boxes. Clipping runs as a session: startClip takes the polygon, clipTriangleList fills the
 * output lists for one batch, and stopClip ends it. Bounds work on what the last update measured,
 * so a skeleton that moves later needs another update. The setup structs own the skeleton data and
 * have to stay alive as long as the Skeleton made from them.
 */
#include "kestrel/editor-support/spine/Bone.h"
#include "kestrel/editor-support/spine/BoundingBoxAttachment.h"
#include "kestrel/editor-support/spine/ClippingAttachment.h"
#include "kestrel/editor-support/spine/Skeleton.h"
#include "kestrel/editor-support/spine/SkeletonBounds.h"
#include "kestrel/editor-support/spine/SkeletonClipping.h"
#include "kestrel/editor-support/spine/Slot.h"
#include "kestrel/editor-support/spine/Triangulator.h"

#include "tests/support/spine/SkeletonBuilder.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <initializer_list>
#include <vector>

using namespace spine;
using kstest::spine::SkeletonBuilder;

namespace {

Vector<float> floats(std::initializer_list<float> values) {
    Vector<float> v;
    for (float f : values) v.add(f);
    return v;
}

template <typename T>
std::vector<T> toStd(Vector<T>& v) {
    // The copy keeps its values when the source object reuses its list for the next call.
    return std::vector<T>(v.begin(), v.end());
}

// A skeleton whose slot "clip" shows a clipping polygon and whose slot "end" ends it.
struct ClipSetup {
    SkeletonBuilder b;
    ClippingAttachment* clip;
    explicit ClipSetup(std::initializer_list<float> polygon) {
        b.bone("root");
        b.slot("clip", "root", "c");
        b.slot("drawn", "root");
        b.slot("end", "root");
        clip = new ClippingAttachment("c");
        for (float f : polygon) clip->getVertices().add(f);
        // The length is the number of floats, two per vertex. The polygon has no bone weights, so
        // its points simply follow the root bone.
        clip->setWorldVerticesLength(polygon.size());
        clip->setEndSlot(b.data().findSlot("end"));
        b.defaultSkin().setAttachment(0, "c", clip);
    }
};

} // namespace

TEST(SpineTriangulator, EarClipsConvexPolygonsAsAFan) {
    Triangulator triangulator;
    // Clockwise square (as makeClockwise leaves it).
    Vector<float> square = floats({0, 0, 0, 10, 10, 10, 10, 0});
    // Cutting the ear at vertex 0 gives 3, 0, 1 and leaves the triangle 3, 1, 2, so both share
    // vertex 3.
    EXPECT_EQ(toStd(triangulator.earClip(square)), (std::vector<int>{3, 0, 1, 3, 1, 2}));
    Vector<float> triangle = floats({0, 0, 0, 10, 10, 0});
    EXPECT_EQ(toStd(triangulator.earClip(triangle)), (std::vector<int>{2, 0, 1}));
    Vector<float> degenerate = floats({0, 0, 1, 1});
    // Two points enclose no area: the result is an empty list, not an error.
    EXPECT_TRUE(toStd(triangulator.earClip(degenerate)).empty());

    // The square's two ears merge back into one convex polygon.
    Vector<int>& triangles = triangulator.earClip(square);
    Vector<Vector<float>*>& convex = triangulator.mergeConvex(square, triangles);
    ASSERT_EQ(convex.size(), 1u);
    EXPECT_EQ(convex[0]->size(), 8u);
}

TEST(SpineSkeletonClipping, MakeClockwiseReversesOnlyCounterClockwisePolygons) {
    Vector<float> ccw = floats({0, 0, 10, 0, 10, 10, 0, 10});
    SkeletonClipping::makeClockwise(ccw);
    // Vertices are reversed as x, y pairs: the last point (0, 10) comes first, with its x still
    // before its y. Reversing the plain floats would swap the coordinates.
    EXPECT_EQ(toStd(ccw), (std::vector<float>{0, 10, 10, 10, 10, 0, 0, 0}));
    Vector<float> cw = floats({0, 0, 0, 10, 10, 10, 10, 0});
    SkeletonClipping::makeClockwise(cw);
    EXPECT_EQ(toStd(cw), (std::vector<float>{0, 0, 0, 10, 10, 10, 10, 0}));
}

TEST(SpineSkeletonClipping, ClipsTrianglesToTheSquare) {
    ClipSetup setup({0, 0, 10, 0, 10, 10, 0, 10});
    Skeleton skeleton(&setup.b.data());
    skeleton.updateWorldTransform();
    SkeletonClipping clipping;
    // The return value is the number of convex pieces. The square stays in one piece, although it
    // is given counterclockwise and has to be turned first.
    EXPECT_EQ(clipping.startClip(*skeleton.getSlots()[0], setup.clip), 1u);
    EXPECT_TRUE(clipping.isClippingActive());
    EXPECT_EQ(clipping.startClip(*skeleton.getSlots()[0], setup.clip), 0u); // nested: ignored

    float inside[] = {1, 1, 2, 1, 1, 2};
    float uvs[] = {0, 0, 1, 0, 0, 1};
    unsigned short tri[] = {0, 1, 2};
    // The 3 counts indices, not triangles, and the 2 is the distance in floats from one vertex to
    // the next. A triangle wholly inside comes out with the same vertices, UVs and indices.
    clipping.clipTriangleList(inside, tri, 3, uvs, 2);
    EXPECT_EQ(toStd(clipping.outputVertices()), (std::vector<float>(inside, inside + 6)));
    EXPECT_EQ(toStd(clipping.outputUVs()), (std::vector<float>(uvs, uvs + 6)));
    EXPECT_EQ(toStd(clipping.outputTriangles()), (std::vector<unsigned short>{0, 1, 2}));

    float outside[] = {20, 20, 30, 20, 20, 30};
    clipping.clipTriangleList(outside, tri, 3, uvs, 2);
    // Each call starts its output afresh; otherwise the triangle from the call before would still
    // be here.
    EXPECT_EQ(clipping.outputVertices().size(), 0u);
    EXPECT_EQ(clipping.outputTriangles().size(), 0u);

    // Crossing the right edge: a quadrilateral in two fan triangles, barycentric UVs.
    float crossing[] = {5, 2, 15, 2, 5, 8};
    float crossingUVs[] = {5, 2, 15, 2, 5, 8}; // uvs equal to positions show the interpolation
    clipping.clipTriangleList(crossing, tri, 3, crossingUVs, 2);
    std::vector<float> out = toStd(clipping.outputVertices());
    std::vector<float> outUVs = toStd(clipping.outputUVs());
    // The slanted side from (15, 2) to (5, 8) meets x = 10 at y = 5. That leaves the four corners
    // (5, 2), (10, 2), (10, 5) and (5, 8), or 8 floats.
    ASSERT_EQ(out.size(), 8u);
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_LE(out[i], 10.0001f);
        EXPECT_NEAR(outUVs[i], out[i], 1e-4);
    }
    EXPECT_EQ(toStd(clipping.outputTriangles()), (std::vector<unsigned short>{0, 1, 2, 0, 2, 3}));

    // Only the polygon's end slot ends the session, so a renderer can call this after every slot
    // it draws.
    clipping.stopClip(*skeleton.getSlots()[1]); // not the end slot
    EXPECT_TRUE(clipping.isClippingActive());
    clipping.stopClip(*skeleton.getSlots()[2]);
    EXPECT_FALSE(clipping.isClippingActive());
    // Stopping also empties the output, so results have to be used or copied before.
    EXPECT_EQ(clipping.outputVertices().size(), 0u);
}

TEST(SpineSkeletonClipping, DegeneratePolygonsClipEverythingAway) {
    for (auto polygon :
         {std::initializer_list<float>{}, std::initializer_list<float>{0, 0, 10, 10}}) {
        ClipSetup setup(polygon);
        Skeleton skeleton(&setup.b.data());
        skeleton.updateWorldTransform();
        SkeletonClipping clipping;
        // No points, or only two, give no convex piece, hence 0. The triangle passed next must
        // still vanish rather than come through unclipped.
        EXPECT_EQ(clipping.startClip(*skeleton.getSlots()[0], setup.clip), 0u);
        float tri[] = {1, 1, 2, 1, 1, 2};
        unsigned short indices[] = {0, 1, 2};
        clipping.clipTriangleList(tri, indices, 3, tri, 2);
        EXPECT_EQ(clipping.outputVertices().size(), 0u);
        // Without a slot the session ends whatever the end slot is.
        clipping.stopClip();
    }
}

TEST(SpineSkeletonClipping, NearlyParallelEdgesTakeTheClipEdgeStart) {
    ClipSetup setup({0, 0, 10, 0, 10, 10, 0, 10});
    Skeleton skeleton(&setup.b.data());
    skeleton.updateWorldTransform();
    SkeletonClipping clipping;
    clipping.startClip(*skeleton.getSlots()[0], setup.clip);
    // A sliver along the bottom edge: its long edges cross y = 0 almost in parallel.
    float sliver[] = {2, -1e-7f, 8, 1e-7f, 5, -1e-7f};
    unsigned short indices[] = {0, 1, 2};
    clipping.clipTriangleList(sliver, indices, 3, sliver, 2);
    // Where two edges are almost parallel, the divisor of the crossing point is close to zero, and
    // dividing by it could give infinity or NaN, which must not reach the output vertices.
    for (float v : toStd(clipping.outputVertices())) EXPECT_TRUE(std::isfinite(v));
}

namespace {
struct BoundsSetup {
    SkeletonBuilder b;
    BoundingBoxAttachment* box;
    BoundsSetup() {
        b.bone("root");
        // The bone is active only if the skin in use asks for it. The default skin does not, so
        // whatever hangs on this bone stays out of the bounds.
        b.bone("off", "root").setSkinRequired(true);
        b.slot("hit", "root", "box");
        b.slot("hidden", "off", "box2");
        box = new BoundingBoxAttachment("box");
        for (float f : {0.0f, 0.0f, 10.0f, 0.0f, 10.0f, 10.0f, 0.0f, 10.0f})
            box->getVertices().add(f);
        box->setWorldVerticesLength(8);
        b.defaultSkin().setAttachment(0, "box", box);
        // The copy has the same polygon as box, so the bounds alone would not reveal it if it were
        // counted; the number of polygons does.
        auto* box2 = static_cast<BoundingBoxAttachment*>(box->copy());
        b.defaultSkin().setAttachment(1, "box2", box2);
    }
};
} // namespace

TEST(SpineSkeletonBounds, HitTestsAgainstTheShownBoxes) {
    BoundsSetup setup;
    Skeleton skeleton(&setup.b.data());
    skeleton.updateWorldTransform();
    skeleton.getRootBone()->setB(0); // cosDeg(90) is not exactly 0: keep the square's edges exact
    SkeletonBounds bounds;
    // The flag asks for the overall box to be measured as well as the polygons; the min, max and
    // aabb checks below depend on it.
    bounds.update(skeleton, true);
    ASSERT_EQ(bounds.getPolygons().size(), 1u); // the box on the inactive bone is skipped
    EXPECT_EQ(bounds.getMinX(), 0);
    EXPECT_EQ(bounds.getMaxY(), 10);
    EXPECT_EQ(bounds.getWidth(), 10);
    EXPECT_TRUE(bounds.aabbcontainsPoint(5, 5));
    EXPECT_EQ(bounds.containsPoint(5, 5), setup.box);
    EXPECT_EQ(bounds.containsPoint(15, 5), nullptr);
    // The edge rule is half open, so two boxes that share a vertical edge do not both claim a
    // point on it. It fits counting the sides strictly left of the point: for (10, 5) that is only
    // x = 0, an odd number, so inside; for (0, 5) there is none.
    EXPECT_EQ(bounds.containsPoint(10, 5), setup.box); // right edge: inside
    EXPECT_EQ(bounds.containsPoint(0, 5), nullptr);    // left edge: outside
    EXPECT_EQ(bounds.intersectsSegment(-5, 5, 5, 5), setup.box);
    EXPECT_EQ(bounds.intersectsSegment(-5, 20, 5, 20), nullptr);
    // Both ends lie outside, one on each side, so testing the end points alone would not be
    // enough.
    EXPECT_TRUE(bounds.aabbintersectsSegment(-5, 5, 15, 6));
    // The segment's y range covers the box, but both ends have x below 0, so it passes by on the
    // left.
    EXPECT_FALSE(bounds.aabbintersectsSegment(-5, -5, -1, 20));
    EXPECT_NE(bounds.getPolygon(setup.box), nullptr);
    auto* other = new BoundingBoxAttachment("other");
    // Polygons are looked up by the attachment they came from, and this one was not part of the
    // update.
    EXPECT_EQ(bounds.getPolygon(other), nullptr);
    delete other;

    SkeletonBounds moved;
    skeleton.setX(5);
    skeleton.updateWorldTransform();
    // updateWorldTransform writes the bone's b anew, so it has to be cleared again after each
    // call.
    skeleton.getRootBone()->setB(0);
    moved.update(skeleton, true);
    // bounds still holds the box from before the move, x from 0 to 10, and moved holds 5 to 15, so
    // they overlap.
    EXPECT_TRUE(bounds.aabbIntersectsSkeleton(moved));
}

TEST(SpineSkeletonBounds, EmptyAndUnmeasuredBoxes) {
    SkeletonBuilder b;
    b.bone("root");
    Skeleton skeleton(&b.data());
    skeleton.updateWorldTransform();
    SkeletonBounds bounds;
    bounds.update(skeleton, true);
    // Measuring starts with min at the largest float and max at its negative, so that the first
    // vertex replaces both. With no polygon they stay inverted, and no point can lie between them.
    EXPECT_EQ(bounds.getMinX(), FLT_MAX);
    EXPECT_EQ(bounds.getMaxY(), -FLT_MAX);
    EXPECT_FALSE(bounds.aabbcontainsPoint(0, 0));
    EXPECT_EQ(bounds.containsPoint(0, 0), nullptr);

    // The same object is used again: without measuring, fixed limits take the place of the
    // inverted ones, and min is no longer above max.
    bounds.update(skeleton, false);
    EXPECT_EQ(bounds.getMinX(), 1.1754944e-38f);
    EXPECT_EQ(bounds.getMinY(), 1.1754944e-38f);
    EXPECT_EQ(bounds.getMaxX(), 3.4028235e38f);
    EXPECT_LE(bounds.getMinX(), bounds.getMaxX());
}
