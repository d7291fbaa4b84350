/*
 * Checks how attachments turn their own data into texture coordinates and world positions, and
 * what their copies carry over. The world tests build skeleton data with a SkeletonBuilder, make a
 * Skeleton from it and call updateWorldTransform before computing vertices, because those read the
 * bones' world transforms. Vertex attachments also read the slot's deform values, so a test that
 * fills them sees different results from the same mesh afterwards. Expected positions are small
 * sums of bone offset and local vertex that can be redone by hand.
 */
#include "kestrel/editor-support/spine/Bone.h"
#include "kestrel/editor-support/spine/BoundingBoxAttachment.h"
#include "kestrel/editor-support/spine/ClippingAttachment.h"
#include "kestrel/editor-support/spine/MeshAttachment.h"
#include "kestrel/editor-support/spine/PathAttachment.h"
#include "kestrel/editor-support/spine/PointAttachment.h"
#include "kestrel/editor-support/spine/RegionAttachment.h"
#include "kestrel/editor-support/spine/Skeleton.h"
#include "kestrel/editor-support/spine/Slot.h"

#include "tests/support/spine/SkeletonBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace spine;
using kstest::spine::SkeletonBuilder;

namespace {
// Copying into a std::vector lets gtest compare whole lists and print both sides when they differ.
std::vector<float> corners(Vector<float>& v) { return std::vector<float>(v.begin(), v.end()); }

// World vertices go through cosDeg(90), which is not exactly 0: compare to a few ulps.
void expectNear(const float* actual, std::vector<float> expected) {
    // The expected list sets how many floats are read, so actual must point to at least that many.
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-4) << i;
}
} // namespace

TEST(SpineRegionAttachment, OffsetsUVsAndWorldOrder) {
    RegionAttachment region("r");
    region.setWidth(100);
    region.setHeight(50);
    region.setRegionWidth(100);
    region.setRegionHeight(50);
    region.setRegionOriginalWidth(100);
    region.setRegionOriginalHeight(50);
    // The offsets are derived from the sizes set above, so this has to follow the setters. With
    // nothing trimmed off the region, the corners lie at half the size on each side: 50 across and
    // 25 up or down.
    region.updateOffset();
    // BL, UL, UR, BR
    EXPECT_EQ(corners(region.getOffset()),
              (std::vector<float>{-50, -25, -50, 25, 50, 25, 50, -25}));

    region.setUVs(0, 0, 1, 1, false);
    EXPECT_EQ(corners(region.getUVs()), (std::vector<float>{1, 1, 0, 1, 0, 0, 1, 0}));
    // Rotation moves the texture corners on by one: BL now gets (1, 0), which BR had before, and
    // UL gets (1, 1), which BL had.
    region.setUVs(0, 0, 1, 1, true);
    EXPECT_EQ(corners(region.getUVs()), (std::vector<float>{1, 0, 1, 1, 0, 1, 0, 0}));

    SkeletonBuilder b;
    b.bone("root", nullptr, 1000, 0);
    Skeleton skeleton(&b.data());
    skeleton.updateWorldTransform();
    // Twelve floats are just enough: the last corner starts at 1 + 3 * 3 = 10 and fills 10 and 11.
    // The output begins at BR although the stored offsets begin at BL, so the two arrays cannot be
    // matched index by index.
    float out[12] = {};
    region.computeWorldVertices(*skeleton.getRootBone(), out, 1, 3);
    // BR, BL, UL, UR at offset 1, stride 3; the gaps stay untouched.
    const float expected[12] = {0, 1050, -25, 0, 950, -25, 0, 950, 25, 0, 1050, 25};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(out[i], expected[i]) << i;
}

TEST(SpineRegionAttachment, ZeroSizedRegionGivesNonFiniteOffsetsWithoutATrap) {
    RegionAttachment region("r");
    region.setWidth(10);
    region.setHeight(10);
    // The region sizes were not set, so scaling the width of 10 to the region divides by zero; in
    // float that gives a non-finite value instead of a trap.
    region.updateOffset();
    EXPECT_FALSE(std::isfinite(region.getOffset()[0]));
}

TEST(SpineVertexAttachment, UnweightedDeformIsAbsoluteAndRangesAreRespected) {
    SkeletonBuilder b;
    b.bone("root", nullptr, 10, 20);
    b.slot("s", "root", "m");
    MeshAttachment* mesh = b.mesh(b.defaultSkin(), "s", "m", {1, 1, 2, 2, 3, 3, 4, 4});
    Skeleton skeleton(&b.data());
    skeleton.updateWorldTransform();
    Slot* slot = skeleton.getSlots()[0];
    ASSERT_EQ(slot->getAttachment(), mesh);

    float out[8];
    // The marker value shows any write outside the four floats asked for.
    std::fill(std::begin(out), std::end(out), -1.0f);
    // Start and count are in floats, not vertices: 2 skips the first vertex and 4 covers two.
    // Vertex (2, 2) on the bone at (10, 20) gives (12, 22).
    mesh->computeWorldVertices(*slot, 2, 4, out, 0, 2); // second and third vertices only
    expectNear(out, {12, 22, 13, 23, -1, -1, -1, -1});

    for (float v : {100.0f, 100.0f, 200.0f, 200.0f, 300.0f, 300.0f, 400.0f, 400.0f})
        slot->getDeform().add(v);
    // Deform values replace the mesh's own vertices: the first becomes 100 + 10 and 100 + 20, with
    // its old (1, 1) left out.
    mesh->computeWorldVertices(*slot, out);
    expectNear(out, {110, 120, 210, 220, 310, 320, 410, 420});
}

TEST(SpineVertexAttachment, WeightedVerticesSumInfluencesAndSkipEarlierWeights) {
    SkeletonBuilder b;
    b.bone("root");
    b.bone("left", "root", -10, 0);
    b.bone("right", "root", 10, 0);
    b.slot("s", "root", "m");
    auto* mesh = new MeshAttachment("m");
    // Vertex 0: one influence (left, (1, 1), 1). Vertex 1: two influences, half each.
    // Vertex 2: one influence (right, (0, 5), 1).
    for (size_t v : {1, 1, 2, 1, 2, 1, 2}) mesh->getBones().add(v);
    for (float v : {1.0f, 1.0f, 1.0f, 0.0f, 2.0f, 0.5f, 0.0f, 4.0f, 0.5f, 0.0f, 5.0f, 1.0f}) {
        mesh->getVertices().add(v);
    }
    // The length counts two floats for each of the three vertices. It is set by hand because the
    // vertices list has a different size here, with x, y and weight for each influence.
    mesh->setWorldVerticesLength(6);
    b.defaultSkin().setAttachment(0, "m", mesh);
    Skeleton skeleton(&b.data());
    skeleton.updateWorldTransform();
    Slot* slot = skeleton.getSlots()[0];

    float out[6] = {};
    mesh->computeWorldVertices(*slot, out);
    // The middle vertex is half of left's (-10, 2) plus half of right's (10, 4), which gives (0,
    // 3).
    expectNear(out, {-9, 1, 0, 3, 10, 5});

    // From the second vertex on: the first vertex's weights are skipped.
    float tail[4] = {};
    // Starting at the second vertex means stepping over the first one's count and index in bones
    // and its three floats in vertices. Stepping over only one of the two lists would pair bones
    // with the wrong weights.
    mesh->computeWorldVertices(*slot, 2, 4, tail, 0, 2);
    expectNear(tail, {0, 3, 10, 5});

    // Weighted deform is added per influence (x, y per influence).
    for (float v : {0.0f, 0.0f, 2.0f, 0.0f, 4.0f, 0.0f, 0.0f, 1.0f}) slot->getDeform().add(v);
    // The eight values are four influences of two floats each. The middle vertex becomes half of
    // (-8, 2) plus half of (14, 4), or (3, 3). The weights themselves are not deformed.
    mesh->computeWorldVertices(*slot, out);
    expectNear(out, {-9, 1, 3, 3, 10, 6});
}

TEST(SpineVertexAttachment, IdsStepBy2048AndWrapAfter65536) {
    auto first = std::make_unique<BoundingBoxAttachment>("a");
    auto second = std::make_unique<PathAttachment>("b");
    EXPECT_EQ(second->getId() - first->getId(), 2048);
    EXPECT_EQ(first->getId() % 2048, 0);
    // Two ids are already taken, so these 65534 objects use up the rest of a full round.
    // Destroying them gives no id back; the counter runs on across attachment types, and the next
    // object gets first's id again.
    for (int i = 0; i < 65534; ++i) ClippingAttachment discard("x");
    ClippingAttachment wrapped("w");
    EXPECT_EQ(wrapped.getId(), first->getId());
    EXPECT_EQ(first->getDeformAttachment(), first.get());
}

// Each row turns the same two mesh points inside a region that spans u 0.25 to 0.75 and v 0.5 to
// 1. At 90 degrees v runs along u and u runs backwards along v: (1, 0.5) lands at u = 0.25 + 0.5 *
// 0.5 = 0.5 and v = 1 - 1 * 0.5 = 0.5.
TEST(SpineMeshAttachment, UpdateUVsTurnsWithTheRegion) {
    struct Case {
        int degrees;
        float u0, v0, u1, v1; // uvs of regionUVs (0, 0) and (1, 0.5)
    };
    const Case cases[] = {
        {0, 0.25f, 0.5f, 0.75f, 0.75f},
        {90, 0.25f, 1.0f, 0.5f, 0.5f},
        {180, 0.75f, 1.0f, 0.25f, 0.75f},
        {270, 0.75f, 0.5f, 0.5f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degrees);
        MeshAttachment mesh("m");
        mesh.setRegionU(0.25f);
        mesh.setRegionV(0.5f);
        mesh.setRegionU2(0.75f);
        mesh.setRegionV2(1.0f);
        mesh.setRegionWidth(20);
        mesh.setRegionHeight(20);
        // Original and packed size are equal, so no trimmed border shifts or stretches the
        // coordinates.
        mesh.setRegionOriginalWidth(20);
        mesh.setRegionOriginalHeight(20);
        mesh.setRegionDegrees(c.degrees);
        for (float v : {0.0f, 0.0f, 1.0f, 0.5f}) mesh.getRegionUVs().add(v);
        mesh.updateUVs();
        EXPECT_EQ(corners(mesh.getUVs()), (std::vector<float>{c.u0, c.v0, c.u1, c.v1}));
    }
}

TEST(SpineAttachment, CopiesCarryTheirFieldsAndStartAtCountZero) {
    MeshAttachment mesh("m");
    // Raises the source's count above zero, so that a copied count would show up in the copy.
    mesh.reference();
    for (unsigned short t : {0, 1, 2}) mesh.getTriangles().add(t);
    for (unsigned short e : {0, 1}) mesh.getEdges().add(e);
    mesh.setHullLength(6);
    mesh.getColor().set(0.5f, 0.5f, 0.5f, 1);
    std::unique_ptr<Attachment> copy(mesh.copy());
    auto* meshCopy = static_cast<MeshAttachment*>(copy.get());
    EXPECT_EQ(meshCopy->getRefCount(), 0);
    EXPECT_EQ(meshCopy->getParentMesh(), nullptr);
    EXPECT_EQ(meshCopy->getTriangles().size(), 3u);
    EXPECT_EQ(meshCopy->getEdges().size(), 2u);
    EXPECT_EQ(meshCopy->getHullLength(), 6);
    EXPECT_EQ(meshCopy->getColor().r, 0.5f);
    EXPECT_NE(meshCopy->getId(), mesh.getId());

    std::unique_ptr<MeshAttachment> linked(mesh.newLinkedMesh());
    std::unique_ptr<Attachment> linkedCopy(linked->copy());
    // Copying a linked mesh gives a sibling with the same parent, not a link to the mesh it was
    // copied from.
    EXPECT_EQ(static_cast<MeshAttachment*>(linkedCopy.get())->getParentMesh(), &mesh);

    PathAttachment path("p");
    path.getLengths().add(3);
    path.setClosed(true);
    path.setConstantSpeed(true);
    std::unique_ptr<Attachment> pathCopy(path.copy());
    auto* p = static_cast<PathAttachment*>(pathCopy.get());
    EXPECT_TRUE(p->isClosed());
    EXPECT_TRUE(p->isConstantSpeed());
    EXPECT_EQ(p->getLengths().size(), 1u);

    PointAttachment point("pt");
    point.setX(1);
    point.setY(2);
    point.setRotation(30);
    std::unique_ptr<Attachment> pointCopy(point.copy());
    EXPECT_EQ(static_cast<PointAttachment*>(pointCopy.get())->getRotation(), 30);
}

TEST(SpinePointAttachment, WorldPositionAndRotationFollowTheBone) {
    SkeletonBuilder b;
    b.bone("root", nullptr, 5, 5, 90);
    Skeleton skeleton(&b.data());
    skeleton.updateWorldTransform();
    PointAttachment point("p");
    point.setX(10);
    point.setRotation(45);
    float x = 0, y = 0;
    point.computeWorldPosition(*skeleton.getRootBone(), x, y);
    EXPECT_NEAR(x, 5, 1e-4);
    // The bone's 90 degrees turn the local point (10, 0) into (0, 10), and its position adds (5,
    // 5). The rotations add up the same way: 45 + 90 = 135.
    EXPECT_NEAR(y, 15, 1e-4);
    EXPECT_NEAR(point.computeWorldRotation(*skeleton.getRootBone()), 135, 1e-3);
}
