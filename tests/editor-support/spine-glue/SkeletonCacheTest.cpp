/*
 * Checks how skeleton poses are baked into cached frames, and how a cache and its registry manage
 * those frames over their lifetime. The first group builds a small rig, adjusts its pose directly,
 * bakes single frames and compares the raw vertex, index, colour and bone records with worked
 * values. The second group registers the rig under a key and drives whole animations through a
 * cache, which samples them in steps of a sixtieth of a second. Those tests share global
 * registries, so the fixture sets them up and tears them down around each test, and caches made by
 * hand must be released by the test that made them.
 */
#include "kestrel/editor-support/spine-glue/SkeletonCache.h"
#include "kestrel/editor-support/spine/Atlas.h"

#include "kestrel/editor-support/MeshBuffer.h"
#include "kestrel/editor-support/MiddlewareManager.h"
#include "kestrel/editor-support/spine-glue/SkeletonCacheMgr.h"
#include "kestrel/editor-support/spine-glue/SkeletonDataMgr.h"
#include "kestrel/editor-support/spine/Animation.h"
#include "kestrel/editor-support/spine/Bone.h"
#include "kestrel/editor-support/spine/ClippingAttachment.h"
#include "kestrel/editor-support/spine/RegionAttachment.h"
#include "kestrel/editor-support/spine/Skeleton.h"
#include "kestrel/editor-support/spine/SkeletonClipping.h"
#include "kestrel/editor-support/spine/Slot.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/PendingReleaseList.h"
#include "kestrel/render-2d/RenderEntity.h"
#include "tests/support/LogLines.h"
#include "tests/support/spine/TexturedRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace spine;
using kstest::spine::RigSlot;

namespace {

// A skeleton of a rig, owning its data, posed in the setup pose.
struct Posed {
    explicit Posed(const std::vector<RigSlot>& slots)
        : data(kstest::spine::buildRig(slots)), skeleton(new Skeleton(data.get())) {
        // The setup pose only writes local values. The world transform must follow it, because the
        // bone matrices and vertex positions are expected in world space.
        skeleton->setToSetupPose();
        skeleton->updateWorldTransform();
    }
    // Appends one frame to the animation and returns that newest frame. Tests change the skeleton
    // first and call this afterwards, since a baked frame is a snapshot and later pose changes do
    // not reach it.
    CachedFrame& bake() {
        bakeSkeletonFrame(skeleton.get(), clipper, animation);
        return *animation.frames.back();
    }
    // Declared before the skeleton, which is built from it: the data is constructed first and, as
    // members go in reverse order, destroyed last.
    std::unique_ptr<SkeletonData> data;
    std::unique_ptr<Skeleton> skeleton;
    SkeletonClipping clipper;
    CachedAnimation animation;
};

// Indices are 16 bit, so the byte position halves into a count: one region quad writes 12 bytes,
// which is 6 indices.
std::vector<uint16_t> indicesOf(const CachedFrame& frame) {
    std::vector<uint16_t> out(frame.indices.writePosition() / 2);
    std::memcpy(out.data(), frame.indices.data(), out.size() * 2);
    return out;
}

// Views the whole vertex buffer as floats, 7 to a vertex: x, y, z, u, v, then two slots that
// really hold the packed colour bytes. Those last two are not meaningful as numbers; read them
// with colorBytesOf.
std::vector<float> floatsOf(const CachedFrame& frame) {
    std::vector<float> out(frame.vertices.writePosition() / 4);
    std::memcpy(out.data(), frame.vertices.data(), out.size() * 4);
    return out;
}

// The light and dark bytes of baked vertex i.
std::array<uint8_t, 8> colorBytesOf(const CachedFrame& frame, size_t vertex) {
    // A vertex is 28 bytes and its colours start after five floats, at byte 20. Vertex 2 is
    // therefore read from byte 76: four light bytes, then four dark ones.
    std::array<uint8_t, 8> out{};
    std::memcpy(out.data(), frame.vertices.data() + vertex * 28 + 20, 8);
    return out;
}

// The comparable part of a segment. The texture is reduced to its index so that expected tables
// can be written as plain numbers.
struct SegmentShape {
    int32_t indexCount, vertexFloatCount, blendMode, texture;
    bool operator==(const SegmentShape&) const = default;
};

std::vector<SegmentShape> shapesOf(const CachedFrame& frame) {
    std::vector<SegmentShape> out;
    for (const CachedSegment& s : frame.segments)
        out.push_back(
            {s.indexCount, s.vertexFloatCount, s.blendMode, s.texture->getRealTextureIndex()});
    return out;
}

// Found by GoogleTest through the argument's namespace, so it has to stay in the same namespace as
// the type. A failed comparison then prints the fields instead of raw bytes.
void PrintTo(const SegmentShape& s, std::ostream* os) {
    *os << "{" << s.indexCount << ", " << s.vertexFloatCount << ", " << s.blendMode << ", "
        << s.texture << "}";
}

TEST(SkeletonCacheFrames, BoneMatricesHoldTheWorldTransformInColumnOrder) {
    Posed posed(std::vector<RigSlot>{RigSlot{}});
    Bone* arm = posed.skeleton->findBone("arm");
    arm->setRotation(90);
    arm->setY(5);
    // Setting rotation and y changes only the local transform; without this call getA() to getD()
    // would still describe the unrotated arm.
    posed.skeleton->updateWorldTransform();
    const CachedFrame& frame = posed.bake();
    // The rig has a root and the arm, in that order, so index 1 below is the arm.
    ASSERT_EQ(frame.bones.size(), 2U);
    const float* m = frame.bones[1].m;
    // Four columns of four: the x axis (a, c), the y axis (b, d), the untouched z axis, then the
    // translation. At 90 degrees a and d are about 0, c is 1 and b is -1; world x is the rig's 10
    // and y the 5 set above.
    const std::array<float, 16> expected{
        arm->getA(), arm->getC(), 0, 0, arm->getB(), arm->getD(), 0, 0, 0, 0, 1, 0, 10, 5, 0, 1};
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(m[i], expected[size_t(i)], 1e-5F) << "element " << i;
    EXPECT_NEAR(m[1], 1, 1e-5F); // c = sin 90: the rotation really is in the record
}

// A segment is a run of slots that share texture and blend mode. Its indices start again at 0, so
// a reader has to add the segment's own vertex start to find the vertices in the frame's buffer.
TEST(SkeletonCacheFrames, SegmentsBreakOnTextureOrBlendAndIndicesCountFromTheirSegment) {
    struct Case {
        const char* name;
        std::vector<RigSlot> slots;
        std::vector<SegmentShape> segments;
        std::vector<uint16_t> indices;
    };
    const RigSlot a{1}, b{2}, additive{1, BlendMode_Additive};
    // Each region adds 6 indices and 4 vertices of 7 floats. Three regions in one segment give 18
    // indices and 84 floats; with a texture change after the first, they split into 6 and 28, then
    // 12 and 56. In the last row the invisible slot neither breaks the run nor leaves a gap in the
    // numbering.
    const std::vector<Case> cases = {
        {"one texture",
         {a, a, a},
         {{18, 84, 0, 1}},
         {0, 1, 2, 2, 3, 0, 4, 5, 6, 6, 7, 4, 8, 9, 10, 10, 11, 8}},
        {"texture change",
         {a, b, b},
         {{6, 28, 0, 1}, {12, 56, 0, 2}},
         {0, 1, 2, 2, 3, 0, 0, 1, 2, 2, 3, 0, 4, 5, 6, 6, 7, 4}},
        {"blend change alone",
         {a, additive},
         {{6, 28, 0, 1}, {6, 28, 1, 1}},
         {0, 1, 2, 2, 3, 0, 0, 1, 2, 2, 3, 0}},
        {"transparent slot between",
         {a, RigSlot{1, BlendMode_Normal, 1, 0}, a},
         {{12, 56, 0, 1}},
         {0, 1, 2, 2, 3, 0, 4, 5, 6, 6, 7, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Posed posed(c.slots);
        const CachedFrame& frame = posed.bake();
        EXPECT_EQ(shapesOf(frame), c.segments);
        EXPECT_EQ(indicesOf(frame), c.indices);
        // Six indices stand for one quad, so 18 indices mean 3 quads, 12 vertices and 336 bytes.
        EXPECT_EQ(frame.vertices.writePosition(), c.indices.size() / 6 * 4 * 28);
    }
}

TEST(SkeletonCacheFrames, VerticesAreWorldPositionsWithTheRegionsTextureCoordinates) {
    Posed posed(std::vector<RigSlot>{RigSlot{1}});
    const std::vector<float> floats = floatsOf(posed.bake());
    ASSERT_EQ(floats.size(), 28U);
    float minX = 1e9F, maxX = -1e9F;
    for (size_t v = 0; v < 4; ++v) {
        // The x coordinate is the first of a vertex's 7 floats. The order of the corners is left
        // open; only their extent is checked.
        minX = std::min(minX, floats[v * 7]);
        maxX = std::max(maxX, floats[v * 7]);
        EXPECT_EQ(floats[v * 7 + 2], 0);
        // The region's unit square of texture coordinates, corner by corner.
        EXPECT_TRUE(floats[v * 7 + 3] == 0 || floats[v * 7 + 3] == 1);
        EXPECT_TRUE(floats[v * 7 + 4] == 0 || floats[v * 7 + 4] == 1);
    }
    // A 10-wide region centred on the arm at x 10.
    EXPECT_FLOAT_EQ(minX, 5);
    EXPECT_FLOAT_EQ(maxX, 15);
}

TEST(SkeletonCacheFrames, ColoursRoundHalfAwayFromZeroAndRunsEndWhereTheyChange) {
    // Red 0.5 gives 127.5 (128, where truncation gives 127); alpha 0.5 likewise.
    Posed posed({{1, BlendMode_Normal, 0.5F, 0.5F},
                 {1, BlendMode_Normal, 0.5F, 0.5F},
                 {1, BlendMode_Normal, 1, 1, true}});
    // Set after the constructor has posed the skeleton, as the setup pose would write the slot's
    // dark colour back to its default.
    posed.skeleton->findSlot("s2")->getDarkColor().set(0.5F, 0.25F, 0, 1);
    const CachedFrame& frame = posed.bake();
    // The first two slots have equal colours and share one run; the third starts another.
    ASSERT_EQ(frame.colors.size(), 2U);
    EXPECT_EQ(frame.colors[0].light, (std::array<uint8_t, 4>{128, 255, 255, 128}));
    EXPECT_EQ(frame.colors[0].dark, (std::array<uint8_t, 4>{0, 0, 0, 0}));
    // The offset marks where a run ends, not where it starts: 8 vertices of 7 floats are 56, and
    // the 4 vertices of the last slot bring it to 84.
    EXPECT_EQ(frame.colors[0].vertexFloatOffset, 56);
    // Dark 0.5 gives 127.5 as well; the dark alpha byte is always 0.
    EXPECT_EQ(frame.colors[1].light, (std::array<uint8_t, 4>{255, 255, 255, 255}));
    // 0.25 gives 63.75, rounded to 64. The alpha of 1 set on the dark colour does not show up in
    // the record.
    EXPECT_EQ(frame.colors[1].dark, (std::array<uint8_t, 4>{128, 64, 0, 0}));
    EXPECT_EQ(frame.colors[1].vertexFloatOffset, 84);
    // The same colours are also written into each vertex, so the runs and the vertex bytes must
    // agree: vertices 0 to 7 belong to the first run, 8 to 11 to the second.
    for (size_t v = 0; v < 12; ++v) {
        const std::array<uint8_t, 8> bytes = colorBytesOf(frame, v);
        const CachedColor& run = frame.colors[v < 8 ? 0 : 1];
        EXPECT_EQ(std::memcmp(bytes.data(), run.light.data(), 4), 0) << "vertex " << v;
        EXPECT_EQ(std::memcmp(bytes.data() + 4, run.dark.data(), 4), 0) << "vertex " << v;
    }

    struct Round {
        float in;
        uint8_t out;
    };
    // The input is already on the 0 to 255 scale, not 0 to 1. Values outside the range are
    // clamped: 300 becomes 255 and -3 becomes 0.
    for (const Round& r : {Round{0.4F, 0}, Round{0.5F, 1}, Round{127.5F, 128}, Round{254.49F, 254},
                           Round{254.5F, 255}, Round{300, 255}, Round{-3, 0}})
        EXPECT_EQ(roundColorByte(r.in), r.out) << r.in;
}

// An invisible skeleton skips even its bone records, while a hidden slot or an inactive bone still
// leaves both bones in the frame. Readers of a frame therefore cannot count on bones being there.
TEST(SkeletonCacheFrames, NothingIsBakedForHiddenParts) {
    struct Case {
        const char* name;
        void (*hide)(Skeleton&);
        size_t bones;
    };
    const Case cases[] = {
        {"transparent skeleton", [](Skeleton& s) { s.getColor().a = 0; }, 0},
        {"transparent slot", [](Skeleton& s) { s.findSlot("s0")->getColor().a = 0; }, 2},
        {"no attachment", [](Skeleton& s) { s.findSlot("s0")->setAttachment(nullptr); }, 2},
        {"inactive bone", [](Skeleton& s) { s.findBone("arm")->setActive(false); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Posed posed(std::vector<RigSlot>{RigSlot{1}});
        c.hide(*posed.skeleton);
        const CachedFrame& frame = posed.bake();
        EXPECT_EQ(frame.bones.size(), c.bones);
        EXPECT_TRUE(frame.segments.empty());
        EXPECT_TRUE(frame.colors.empty());
        EXPECT_EQ(frame.vertices.writePosition(), 0U);
        EXPECT_EQ(frame.indices.writePosition(), 0U);
    }
}

TEST(SkeletonCacheFrames, ClippedAttachmentKeepsItsColourAndEndsWithTheClip) {
    Posed posed({{1}, {1, BlendMode_Normal, 0.5F}, {1}});
    // A clip over the left half of the regions (world x 0..10, the arm being at 10), from the
    // first slot to the second.
    auto* clip = new ClippingAttachment("clip");
    // Corner points as x, y pairs in the arm's own space. With the arm at x 10, local -10 to 0
    // becomes world 0 to 10.
    for (float v : {-10.0F, -20.0F, 0.0F, -20.0F, 0.0F, 20.0F, -10.0F, 20.0F})
        clip->getVertices().add(v);
    // Counts floats, not points: four corners of two coordinates.
    clip->setWorldVerticesLength(8);
    clip->setEndSlot(&posed.skeleton->findSlot("s1")->getData());
    posed.data->getDefaultSkin()->setAttachment(0, "clip", clip);
    // The clip takes the place of the first slot's region, so that slot draws nothing and the
    // buffer holds the clipped s1 followed by s2.
    posed.skeleton->findSlot("s0")->setAttachment(clip);
    const CachedFrame& frame = posed.bake();
    const std::vector<float> floats = floatsOf(frame);
    // Only s1 is clipped (x 5..10, not 5..15); s2 comes after the clip's end slot.
    ASSERT_GE(floats.size(), 7U * 4 + 28);
    // Clipping may change how many vertices s1 has, so its count is found by taking the 4 vertices
    // of the unclipped s2 off the total.
    const size_t clippedVertices = floats.size() / 7 - 4;
    for (size_t v = 0; v < clippedVertices; ++v) {
        EXPECT_LE(floats[v * 7], 10.0F + 1e-4F);
        EXPECT_EQ(colorBytesOf(frame, v)[0], 128);
    }
    float rightmost = 0;
    for (size_t v = clippedVertices; v < clippedVertices + 4; ++v)
        rightmost = std::max(rightmost, floats[v * 7]);
    EXPECT_FLOAT_EQ(rightmost, 15); // s2 unclipped
    EXPECT_EQ(colorBytesOf(frame, clippedVertices)[0], 255);
    // Clipping alone does not break a segment: both regions share texture and blend mode, so they
    // stay in one.
    ASSERT_EQ(frame.segments.size(), 1U);
    EXPECT_EQ(frame.segments[0].vertexFloatCount, int32_t(floats.size()));
}

// A region no engine loader configured carries its atlas region as renderer object, which is no
// render vertices: it is left out of the bake, the others bake.
TEST(SkeletonCacheFrames, ARegionWhoseRendererObjectIsNoRenderVerticesIsLeftOut) {
    Posed posed({{1}, {1}, {1}});
    AtlasPage page("page.png");
    AtlasRegion atlasRegion;
    atlasRegion.page = &page;
    atlasRegion.name = "unconfigured";
    auto* attachment =
        static_cast<RegionAttachment*>(posed.skeleton->getSlots()[1]->getAttachment());
    attachment->setRendererObject(&atlasRegion);
    const std::vector<std::string> lines = kstest::captureLogLines([&] { posed.bake(); });
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(lines.empty()) << lines.front();
    // The last region takes vertices 4 to 7, directly after the first, so the skipped one leaves
    // no hole.
    EXPECT_EQ(indicesOf(*posed.animation.frames.back()),
              (std::vector<uint16_t>{0, 1, 2, 2, 3, 0, 4, 5, 6, 6, 7, 4}));
}

// An attachment whose triangles name vertices it does not have is left out of every frame with
// one line naming it (not one per frame); the attachments around it still bake, clipped or not.
TEST(SkeletonCacheFrames, AnAttachmentWithIndicesPastItsVerticesIsLeftOutAndNamed) {
    for (const bool clipped : {false, true}) {
        SCOPED_TRACE(clipped ? "inside a clip" : "unclipped");
        std::vector<RigSlot> slots{{1}, {1}, {1}};
        // A clipping slot goes in front and moves the others up by one, which is why the bad
        // region is then slot 2 instead of 1.
        if (clipped)
            slots.insert(slots.begin(), RigSlot{0, BlendMode_Normal, 1, 1, false, 10, true});
        Posed posed(slots);
        const size_t bad = clipped ? 2 : 1;
        // Static, so the array outlives the attachments that are pointed at it.
        static uint16_t pastTheEnd[6] = {0, 1, 2, 2, 4, 0}; // the region has 4 vertices
        auto* attachment =
            static_cast<RegionAttachment*>(posed.skeleton->getSlots()[bad]->getAttachment());
        auto* vertices = static_cast<AttachmentVertices*>(attachment->getRendererObject());
        vertices->_triangles->indices = pastTheEnd;
        std::vector<std::string> lines = kstest::captureLogLines([&] { posed.bake(); });
        const std::string name = "s" + std::to_string(bad);
        EXPECT_EQ(lines,
                  (std::vector<std::string>{
                      "[ERROR]: SkeletonCache: mesh \"r" + std::to_string(bad) + "\" of slot \"" +
                      name + "\" names vertex 4 of its 4 vertices; the attachment is not baked"}));
        const CachedFrame& frame = *posed.animation.frames.back();
        const std::vector<uint16_t> indices = indicesOf(frame);
        EXPECT_EQ(indices.size() % 6, 0U);
        EXPECT_FALSE(indices.empty());
        // An index is valid if the first float of its vertex lies inside the buffer. This works
        // without a segment start because the regions share one texture and blend mode.
        for (uint16_t index : indices) EXPECT_LT(size_t(index) * 7, floatsOf(frame).size());
        if (!clipped) {
            // Exact indices are compared only without a clip, since clipping cuts regions into
            // triangles of its own.
            EXPECT_EQ(indices, (std::vector<uint16_t>{0, 1, 2, 2, 3, 0, 4, 5, 6, 6, 7, 4}));
        }
        // A second bake of the same mesh stays silent: the first one has already reported it.
        lines = kstest::captureLogLines([&] { posed.bake(); });
        EXPECT_TRUE(lines.empty()) << lines.front();

        // Other vertices on that attachment are another mesh: named again.
        auto* other = new AttachmentVertices(vertices->_texture.get(), 3, pastTheEnd, 6);
        attachment->setRendererObject(other, disposeAttachmentVertices);
        lines = kstest::captureLogLines([&] { posed.bake(); });
        EXPECT_EQ(lines,
                  (std::vector<std::string>{
                      "[ERROR]: SkeletonCache: mesh \"r" + std::to_string(bad) + "\" of slot \"" +
                      name + "\" names vertex 4 of its 3 vertices; the attachment is not baked"}));
    }
}

// ---- the cache ---------------------------------------------------------------------------------

class SkeletonCacheTest : public testing::Test {
protected:
    void SetUp() override {
        // Two slots with textures 1 and 2; the 5 is the texture index that the destroy callback
        // reports once the data goes.
        kstest::spine::registerRig("rig", {{1}, {2}}, {5});
        SkeletonDataMgr::getInstance()->setDestroyCallback(
            [this](int32_t index) { destroyed.push_back(index); });
    }
    // The order matters. Caches hold registry data, so the cache registry goes first, then the
    // references waiting in the release list, and the data registry last, when no cache made here
    // needs it any more.
    void TearDown() override {
        SkeletonCacheMgr::destroyInstance();
        ks::PendingReleaseList::releaseAll();
        SkeletonDataMgr::destroyInstance();
    }
    // Hands the caller a reference that must be given back with release(). The cache is bound
    // directly and is not listed in the cache registry.
    static SkeletonCache* newCache(const std::string& uuid = "rig") {
        auto* cache = new SkeletonCache();
        cache->addRef();
        cache->initWithUUID(uuid);
        return cache;
    }
    // The arm's world x in a frame.
    static float armX(const CachedFrame& frame) { return frame.bones.at(1).m[12]; }

    std::vector<int32_t> destroyed;
};

TEST_F(SkeletonCacheTest, BakesSixtiethsFromTheFirstUntilTheCompleteNotification) {
    SkeletonCache* cache = newCache();
    CachedAnimation* move = cache->prepareAnimation("move");
    ASSERT_NE(move, nullptr);
    EXPECT_EQ(cache->prepareAnimation("move"), move);
    EXPECT_EQ(cache->findCachedAnimation("move"), move);
    // Preparing an unknown animation yields null. Looking one up does not create it either: "turn"
    // is in the rig but has not been prepared.
    EXPECT_EQ(cache->prepareAnimation("missing"), nullptr);
    EXPECT_EQ(cache->findCachedAnimation("turn"), nullptr);

    // The argument is the index of the last frame wanted, so 4 leaves five frames.
    cache->bakeUntil("move", 4);
    ASSERT_EQ(move->frames.size(), 5U);
    EXPECT_FALSE(move->isComplete);
    // Frame k is the pose (k + 1) / 60 s in: x = 10 + 60 t.
    for (size_t k = 0; k < 5; ++k) EXPECT_NEAR(armX(*move->frames[k]), 11 + float(k), 1e-3F);

    // Without an index, baking runs on to the end of the animation.
    cache->bakeUntil("move");
    EXPECT_TRUE(move->isComplete);
    // The update that reaches 0.5 s completes it: about 30 frames, the last at the end pose.
    EXPECT_GE(move->frames.size(), 30U);
    EXPECT_LE(move->frames.size(), 31U);
    EXPECT_NEAR(armX(*move->frames.back()), 40, 1e-3F);
    // Only the last frame is at the end pose, so baking does not go on after completion.
    EXPECT_LT(armX(*move->frames[move->frames.size() - 2]), 40);
    EXPECT_NEAR(move->totalTime, float(move->frames.size()) / 60, 1e-4F);
    const size_t baked = move->frames.size();
    cache->bakeUntil("move");
    EXPECT_EQ(move->frames.size(), baked);
    cache->release();
}

// A cache's listeners are an animation's: one that binds the cache again, or drops its state,
// while the state delivers leaves the rest of the update with what it made.
TEST_F(SkeletonCacheTest, AListenerReplacingTheStateDuringAnUpdateLeavesWhatItMade) {
    struct Case {
        const char* name;
        std::function<void(SkeletonCache&)> replace;
        bool hasState;
    };
    const Case cases[] = {
        {"bound again", [](SkeletonCache& c) { c.initWithUUID("rig"); }, true},
        {"state dropped", [](SkeletonCache& c) { c.setAnimationStateData(nullptr); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SkeletonCache* cache = newCache();
        cache->setAnimation(0, "turn", false);
        cache->addAnimation(0, "move", false, 0);
        AnimationState* before = cache->getState();
        bool replaced = false;
        // "turn" ends during the state's update, before the cache applies the state.
        cache->setEndListener([&](TrackEntry*) {
            // Replaces the state once, however many end events arrive.
            if (replaced) return;
            replaced = true;
            c.replace(*cache);
        });
        // 20 steps are a third of a second, enough to pass the quarter second that "turn" lasts
        // and so deliver its end event.
        for (int i = 0; i < 20; ++i) cache->update(SkeletonCache::FRAME_TIME);
        EXPECT_TRUE(replaced);
        EXPECT_EQ(cache->getState() != nullptr, c.hasState);
        EXPECT_NE(cache->getState(), before);
        cache->release();
    }
}

TEST_F(SkeletonCacheTest, BakesWithoutTimeScalePauseOrRendererColour) {
    SkeletonCache* plain = newCache();
    SkeletonCache* tuned = newCache();
    tuned->setTimeScale(3);
    tuned->paused(true);
    tuned->setColor(10, 20, 30, 40);
    tuned->setOpacityModifyRGB(true);
    // This scale is shared by all skeleton animations, so it is set back to 1 after baking;
    // otherwise later tests would run at double speed.
    SkeletonAnimation::setGlobalTimeScale(2);
    for (SkeletonCache* cache : {plain, tuned}) {
        cache->prepareAnimation("move");
        cache->bakeUntil("move");
    }
    SkeletonAnimation::setGlobalTimeScale(1);
    const CachedAnimation& a = *plain->findCachedAnimation("move");
    const CachedAnimation& b = *tuned->findCachedAnimation("move");
    ASSERT_EQ(a.frames.size(), b.frames.size());
    for (size_t k = 0; k < a.frames.size(); ++k) {
        EXPECT_EQ(armX(*a.frames[k]), armX(*b.frames[k]));
        // The two slots have different textures but the same colour. Colour runs ignore segment
        // borders, so one run covers both.
        ASSERT_EQ(b.frames[k]->colors.size(), 1U);
        EXPECT_EQ(b.frames[k]->colors[0].light, (std::array<uint8_t, 4>{255, 255, 255, 255}));
    }
    plain->release();
    tuned->release();
}

TEST_F(SkeletonCacheTest, NeverRegistersWithTheManagerNorDraws) {
    SkeletonCache* cache = newCache();
    ks::IntrusivePtr<ks::RenderEntity> entity(new ks::RenderEntity(ks::EntityStorage::LISTED));
    cache->setRenderEntity(entity.get());
    // Enabling and scheduling are called on purpose: neither may attach the cache to the manager.
    cache->onEnable();
    cache->beginSchedule();
    ks::middleware::MiddlewareManager* manager = ks::middleware::MiddlewareManager::getInstance();
    EXPECT_FALSE(manager->isAttached(cache));
    // Set by hand to imitate the manager's render pass, so that render() is exercised in that
    // state and still writes no vertices and adds no draw info.
    manager->isRendering = true;
    cache->render(SkeletonCache::FRAME_TIME);
    manager->isRendering = false;
    EXPECT_EQ(manager->getBufferCount(7), 1U);
    EXPECT_EQ(manager->meshBufferFor(7)->vertexStage().writePosition(), 0U);
    EXPECT_EQ(manager->meshBufferFor(6)->vertexStage().writePosition(), 0U);
    EXPECT_TRUE(entity->getDynamicRenderDrawInfos().empty());
    cache->release();
    // The fixture does not tear down this manager, so the test that uses it does.
    ks::middleware::MiddlewareManager::destroyInstance();
}

TEST_F(SkeletonCacheTest, BakingStopsPastTwoMinutesOfAnAnimation) {
    // An animation without timelines still has a length; 200 seconds takes it well past the limit.
    Vector<Timeline*> none;
    SkeletonDataMgr::getInstance()->getData("rig")->getAnimations().add(
        new Animation("long", none, 200));
    SkeletonCache* cache = newCache();
    CachedAnimation* longOne = cache->prepareAnimation("long");
    cache->bakeUntil("long");
    // Reaching the limit is not completion. The flag stays false, so code waiting for it must not
    // expect a very long animation to set it.
    EXPECT_FALSE(longOne->isComplete);
    EXPECT_GT(longOne->totalTime, SkeletonCache::MAX_CACHE_TIME);
    // 120 seconds at 60 frames each are 7200 frames, give or take the rounding of the summed time.
    EXPECT_NEAR(float(longOne->frames.size()), 120 * 60, 2);
    const size_t baked = longOne->frames.size();
    cache->bakeUntil("long");
    // Asking for a frame past the limit adds nothing either, so a caller must check the frame
    // count before using the index it asked for.
    cache->bakeUntil("long", int32_t(baked) + 10);
    EXPECT_EQ(longOne->frames.size(), baked);
    cache->release();
}

TEST_F(SkeletonCacheTest, AHalfBakedAnimationIsFinishedBeforeAnotherStarts) {
    SkeletonCache* cache = newCache();
    CachedAnimation* move = cache->prepareAnimation("move");
    CachedAnimation* turn = cache->prepareAnimation("turn");
    cache->bakeUntil("move", 2);
    // Both animations are posed on the cache's one skeleton, so "move" could not resume after
    // "turn" had used it. It is baked to its end first.
    cache->bakeUntil("turn", 1);
    EXPECT_TRUE(move->isComplete);
    EXPECT_NEAR(armX(*move->frames.back()), 40, 1e-3F);
    ASSERT_EQ(turn->frames.size(), 2U);
    // The turn starts from its own first pose: 90 degrees over 0.25 s, 6 degrees per frame.
    EXPECT_NEAR(turn->frames[0]->bones[1].m[1], std::sin(6 * 3.14159265F / 180), 1e-4F);
    // The arm is back at x 10 rather than the 40 where "move" left it, so nothing of the earlier
    // pose leaks into the next animation.
    EXPECT_NEAR(armX(*turn->frames[0]), 10, 1e-3F);
    cache->release();
}

TEST_F(SkeletonCacheTest, ResetsDropFramesAndLetTheAnimationBakeAgain) {
    SkeletonCache* cache = newCache();
    CachedAnimation* move = cache->prepareAnimation("move");
    CachedAnimation* turn = cache->prepareAnimation("turn");
    cache->bakeUntil("move");
    cache->bakeUntil("turn");
    // A reset empties the record but keeps the object, so the pointers taken above stay valid.
    cache->resetCache("move");
    EXPECT_TRUE(move->frames.empty());
    EXPECT_FALSE(move->isComplete);
    EXPECT_EQ(move->totalTime, 0);
    EXPECT_TRUE(turn->isComplete);
    // An unknown name is ignored.
    cache->resetCache("missing");
    cache->resetAllCaches();
    EXPECT_TRUE(turn->frames.empty());
    EXPECT_FALSE(turn->isComplete);
    cache->bakeUntil("move", 0);
    ASSERT_EQ(move->frames.size(), 1U);
    // Baking starts over from the first step, x = 11, and does not continue from where the earlier
    // bake ended.
    EXPECT_NEAR(armX(*move->frames[0]), 11, 1e-3F);
    cache->release();
}

// A key with no data leaves the cache without a skeleton. Preparing then yields null, and baking
// and updating do nothing.
TEST_F(SkeletonCacheTest, WithoutRegistryDataNothingBakes) {
    SkeletonCache* cache = newCache("absent");
    EXPECT_EQ(cache->getSkeleton(), nullptr);
    EXPECT_EQ(cache->prepareAnimation("move"), nullptr);
    cache->bakeUntil("move");
    cache->update(1);
    cache->release();
}

TEST_F(SkeletonCacheTest, RegistryKeepsOneCachePerKeyWithOneDeferredRelease) {
    SkeletonCacheMgr* registry = SkeletonCacheMgr::getInstance();
    SkeletonCache* cache = registry->buildSkeletonCache("rig");
    EXPECT_EQ(registry->buildSkeletonCache("rig"), cache);
    EXPECT_NE(cache->getSkeleton(), nullptr);
    // One reference is the registry's and one waits in the release list. The second build call
    // returned the same cache without adding another.
    EXPECT_EQ(cache->getRefCount(), 2);
    ks::PendingReleaseList::releaseAll();
    EXPECT_EQ(cache->getRefCount(), 1); // the registry's own
    cache->addRef();                    // a player's
    // Removal drops the registry's reference once; the repeated call finds no entry, so the
    // player's reference is left alone.
    registry->removeSkeletonCache("rig");
    registry->removeSkeletonCache("rig");
    EXPECT_EQ(cache->getRefCount(), 1);
    EXPECT_NE(registry->buildSkeletonCache("rig"), nullptr);
    cache->release();
}

TEST_F(SkeletonCacheTest, BoundCacheHoldsTheRegistryDataUntilItGoes) {
    SkeletonCache* cache = SkeletonCacheMgr::getInstance()->buildSkeletonCache("rig");
    // Clears the deferred reference, so that the registry's is the only one left and the removal
    // further down ends the cache at once.
    ks::PendingReleaseList::releaseAll();
    // Unlists the data, but the cache still holds it, so the destroy callback does not run yet.
    SkeletonDataMgr::getInstance()->removeData("rig");
    EXPECT_TRUE(destroyed.empty());
    // Still posable and bakeable from the held data.
    cache->prepareAnimation("move");
    cache->bakeUntil("move", 3);
    EXPECT_EQ(cache->findCachedAnimation("move")->frames.size(), 4U);
    SkeletonCacheMgr::getInstance()->removeSkeletonCache("rig");
    // Destroying the cache lets go of the last hold on the data, and only then is texture 5
    // reported.
    EXPECT_EQ(destroyed, (std::vector<int32_t>{5}));
}

} // namespace
