/*
 * Reads short skeleton JSON texts through a real atlas and attachment loader and checks both the
 * data that comes out and the error text. A failed read gives null and a message, but an animation
 * that cannot be read is only left out: the data is still returned and the message is set as well.
 * The cases cover default values, the forms a skin may take, timelines, refused input and texts
 * cut at each possible length.
 */
#include "kestrel/editor-support/spine/Atlas.h"
#include "kestrel/editor-support/spine/AtlasAttachmentLoader.h"
#include "kestrel/editor-support/spine/SkeletonJson.h"

#include "tests/support/spine/SkeletonCompare.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace spine;

namespace {

// An atlas of one page with a single region, "r", so an attachment in these tests has to use that
// name or path to find its image.
const char* const ATLAS =
    "p.png\nsize: 64,64\nformat: RGBA8888\nfilter: Linear,Linear\nrepeat: none\n"
    "r\n rotate: false\n xy: 0, 0\n size: 8, 8\n orig: 8, 8\n offset: 0, 0\n index: -1\n";

// The members are declared in the order they need each other: the loader points to the atlas and
// the JSON reader to the loader. Reordering them would construct one from an object that does not
// exist yet.
struct Reader {
    Atlas atlas{ATLAS, int(std::strlen(ATLAS)), "", nullptr};
    AtlasAttachmentLoader loader{&atlas};
    SkeletonJson json{&loader};
    // The caller owns the result, which is null when the read failed; error() then tells why.
    std::unique_ptr<SkeletonData> read(const std::string& text) {
        return std::unique_ptr<SkeletonData>(json.readSkeletonData(text.data(), text.size()));
    }
    std::string error() {
        // The buffer can be null when there is no error, and a std::string must not be made from a
        // null pointer.
        return json.getError().buffer() != nullptr ? json.getError().buffer() : "";
    }
};

// A member without the outer braces, so a test can append more members and close the object
// itself.
const std::string BONES = R"("bones":[{"name":"root"},{"name":"b","parent":"root"}])";

} // namespace

TEST(SpineSkeletonJson, DefaultsCaseAndColours) {
    Reader r;
    auto bare = r.read("{" + BONES + "}");
    ASSERT_NE(bare, nullptr) << r.error();
    // Without a "skeleton" object the frame rate stays 0; the default of 30 further down applies
    // only when the object is there but names no rate.
    EXPECT_EQ(bare->getFps(), 0);
    auto withSkeleton =
        r.read(R"({"skeleton":{"hash":"x"},"Bones":[{"name":"root"}]})"); // any key case
    ASSERT_NE(withSkeleton, nullptr) << r.error();
    EXPECT_EQ(withSkeleton->getFps(), 30);

    auto slots = r.read("{" + BONES + R"(,"slots":[
        {"name":"a","bone":"b","color":"ff000080","dark":"00ff00"},
        {"name":"c","bone":"b","color":"ff0000","attachment":null,"blend":"screen"}]})");
    ASSERT_NE(slots, nullptr) << r.error();
    SlotData& a = *slots->getSlots()[0];
    EXPECT_EQ(a.getColor().r, 1);
    // The last pair of digits, 80 in hex, is 128 of 255.
    EXPECT_FLOAT_EQ(a.getColor().a, 128.0f / 255);
    EXPECT_TRUE(a.hasDarkColor());
    EXPECT_EQ(a.getDarkColor().g, 1);
    EXPECT_EQ(a.getDarkColor().a, 1);
    // Six digits carry no alpha, and the reader's -1 for the missing pair is kept here, whereas
    // the dark colour above gets 1.
    EXPECT_EQ(slots->getSlots()[1]->getColor().a, -1); // unclamped
    EXPECT_EQ(slots->getSlots()[1]->getBlendMode(), BlendMode_Screen);
    EXPECT_TRUE(slots->getSlots()[1]->getAttachmentName().isEmpty());
}

TEST(SpineSkeletonJson, AttachmentsSkinsAndLinkedMeshes) {
    Reader r;
    r.json.setScale(2);
    // "m" stands before "plain", the mesh it names as parent, so links can only be resolved once
    // the whole skin has been read. The types are swapped on purpose: "m" says mesh but has a
    // parent, "plain" says linkedmesh but has none.
    const std::string skinBody = R"({"s":{
        "r":{"x":10},
        "m":{"type":"mesh","path":"r","parent":"plain","deform":false},
        "plain":{"type":"linkedmesh","path":"r","uvs":[0,0,1,0,1,1],"triangles":[0,1,2],"vertices":[0,0,1,0,1,1]}}})";
    const std::string slots = R"(,"slots":[{"name":"s","bone":"b"}])";
    auto fromObject = r.read("{" + BONES + slots + R"(,"skins":{"default":)" + skinBody + "}}");
    ASSERT_NE(fromObject, nullptr) << r.error();
    auto fromArray = r.read("{" + BONES + slots + R"(,"skins":[{"name":"default","attachments":)" +
                            skinBody + "}]}");
    ASSERT_NE(fromArray, nullptr) << r.error();
    // Skins may be an object keyed by name or an array of named entries, and both forms must give
    // the same data.
    kstest::spine::expectSameSkeletonData(*fromObject, *fromArray);

    Skin* skin = fromObject->getDefaultSkin();
    ASSERT_NE(skin, nullptr);
    auto* region = static_cast<RegionAttachment*>(skin->getAttachment(0, "r"));
    // The scale of 2 applies to positions: 10 becomes 20.
    EXPECT_EQ(region->getX(), 20);
    // The JSON gives no width, so the default of 32 is used and not the 8 of the atlas region.
    EXPECT_EQ(region->getWidth(), 64); // 32 × scale
    auto* linked = static_cast<MeshAttachment*>(skin->getAttachment(0, "m"));
    auto* plain = static_cast<MeshAttachment*>(skin->getAttachment(0, "plain"));
    EXPECT_EQ(linked->getParentMesh(), plain); // "parent" makes it linked, whatever its type
    // "deform": false makes the linked mesh its own deform target instead of sharing its parent's.
    EXPECT_EQ(linked->getDeformAttachment(), linked);
    EXPECT_EQ(plain->getParentMesh(), nullptr);
    EXPECT_EQ(plain->getBones().size(), 0u); // as many numbers as uvs: unweighted

    // Keys match in any case, but the value of "type" does not: "Region" is unknown where "region"
    // would be read.
    auto wrongCase =
        r.read("{" + BONES + slots + R"(,"skins":{"default":{"s":{"x":{"type":"Region"}}}}})");
    EXPECT_EQ(wrongCase, nullptr);
    EXPECT_EQ(r.error(), "Unknown attachment type: Region");
}

TEST(SpineSkeletonJson, TimelinesAndTheirFallbacks) {
    Reader r;
    auto data = r.read(
        "{" + BONES +
        R"(,"slots":[{"name":"s0","bone":"b"},{"name":"s1","bone":"b"},{"name":"s2","bone":"b"}],
        "ik":[{"name":"ik","bones":["b"],"target":"root"}],
        "path":[{"name":"p","bones":["b"],"target":"s0"}],
        "events":{"e":{"int":4,"string":"x"}},
        "animations":{
          "good":{"bones":{"b":{"rotate":[{"time":0,"angle":1,"curve":0.25,"c3":0.75},{"time":1,"angle":2,"curve":"stepped"}]}},
                  "ik":{"ik":[{"bendPositive":false}]},
                  "paths":{"p":{"position":[{"time":0,"position":1}],"other":[{"time":9}]}},
                  "draworder":[{"time":0.5},{"time":1,"offsets":[{"slot":"s2","offset":-2}]}],
                  "events":[{"time":0.25,"name":"e"}]},
          "bad":{"bones":{"nobody":{"rotate":[{"time":0}]}}},
          "later":{"bones":{"b":{"scale":[{"time":3}]}}}}})");
    ASSERT_NE(data, nullptr) << r.error();
    // The data is returned although an error is set, so a result that is not null does not mean
    // that each animation was read. "later" shows that reading goes on after the bad one.
    EXPECT_EQ(data->getAnimations().size(), 2u); // "bad" is left out
    EXPECT_EQ(r.error(), "Bone not found: nobody");
    Animation& good = *data->findAnimation("good");
    // The unknown "other" path timeline has a key at 9; had it been counted, the duration would
    // not be 1.
    EXPECT_FLOAT_EQ(good.getDuration(), 1);
    // The casts below rely on the order in which timelines are added: bones, ik, paths, draw
    // order, events.
    auto* rotate = static_cast<RotateTimeline*>(good.getTimelines()[0]);
    EXPECT_EQ(rotate->getCurveType(0), 2);
    RotateTimeline expected(2);
    // Control values missing from the JSON fall back to 0 for the second and 1 for the fourth, so
    // the same curve is built by hand with both written out.
    expected.setCurve(0, 0.25f, 0, 0.75f, 1);
    EXPECT_EQ(rotate->getCurvePercent(0, 0.4f), expected.getCurvePercent(0, 0.4f));
    auto* ik = static_cast<IkConstraintTimeline*>(good.getTimelines()[1]);
    // The fourth number of the first key is the bend direction, -1 because bendPositive is false.
    EXPECT_EQ(ik->getFrames()[3], -1);
    EXPECT_STREQ(good.getTimelines()[2]->getRTTI().getClassName(),
                 "PathConstraintPositionTimeline");
    auto* order = static_cast<DrawOrderTimeline*>(good.getTimelines()[3]);
    EXPECT_EQ(order->getDrawOrders()[0].size(), 0u); // no offsets: the setup order
    // Slot 2 moves two places forward from position 2 to 0, and the slots without an offset fill
    // the remaining places in their old order.
    EXPECT_EQ(kstest::spine::compare::vec(order->getDrawOrders()[1]), (std::vector<int>{2, 0, 1}));
    auto* events = static_cast<EventTimeline*>(good.getTimelines()[4]);
    EXPECT_EQ(events->getEvents()[0]->getIntValue(), 4); // the data's value
    EXPECT_STREQ(events->getEvents()[0]->getStringValue().buffer(), "x");
    EXPECT_FLOAT_EQ(data->findAnimation("later")->getDuration(), 3);
}

TEST(SpineSkeletonJson, RefusesWhatItCannotRead) {
    struct Case {
        std::string text;
        std::string error;
    };
    const std::string slots = R"(,"slots":[{"name":"s","bone":"b"}])";
    // Each text breaks one rule. The path has 3 vertices and so room for one length, but lists
    // two; the mesh has one vertex, but a triangle names index 5. A member that is absent is
    // reported differently from one that is there with a wrong value.
    const Case cases[] = {
        {R"({"bones":[{"name":"a","parent":"z"}]})", "Parent bone not found: z"},
        {"{" + BONES + R"(,"slots":[{"name":"s","bone":"q"}]})", "Slot bone not found: q"},
        {"{" + BONES + R"(,"ik":[{"name":"i","bones":["b"],"target":"t"}]})",
         "Target bone not found: t"},
        {"{" + BONES + R"(,"ik":[{"name":"i","target":"b"}]})", "Missing or invalid member: bones"},
        {R"({"skeleton":{}})", "Missing or invalid member: bones"},
        {"{" + BONES + R"(,"slots":[{"name":7,"bone":"b"}]})", "Invalid member: name"},
        {"{" + BONES + slots + R"(,"skins":[{"attachments":{}}]})",
         "Invalid skeleton data: a skin has no name"},
        {"{" + BONES + slots + R"(,"skins":{"default":{"nope":{}}}})", "Slot not found: nope"},
        {"{" + BONES + slots +
             R"(,"skins":{"default":{"s":{"p":{"type":"path","vertexCount":3,"vertices":[0,0,0,0,0,0],"lengths":[1,2]}}}}})",
         "Invalid member: lengths"},
        {"{" + BONES + slots +
             R"(,"skins":{"default":{"s":{"m":{"type":"mesh","path":"r","uvs":[0,0],"triangles":[0,0,5],"vertices":[0,0]}}}}})",
         "Invalid member: triangles"},
        {"{" + BONES + slots +
             R"(,"skins":{"default":{"s":{"m":{"type":"mesh","path":"r","uvs":[0,0]}}}}})",
         "Missing or invalid member: triangles"},
        {"{" + BONES + R"(,"slots":[{"name":"s","bone":"b"}])",
         "Invalid skeleton data: the JSON text is cut or malformed"},
        {"[1]", "Invalid skeleton data: the root is not an object"},
    };
    // One reader serves all the cases, so a message left over from an earlier case would show up
    // as a wrong error.
    Reader r;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(r.read(c.text), nullptr);
        EXPECT_EQ(r.error(), c.error);
    }
    // Errors are not cut.
    const std::string longName(400, 'q');
    EXPECT_EQ(r.read(R"({"bones":[{"name":"a","parent":")" + longName + R"("}]})"), nullptr);
    EXPECT_EQ(r.error(), "Parent bone not found: " + longName);
    // An empty key list leaves its animation out; a missing deform attachment is skipped.
    auto data = r.read("{" + BONES + slots + R"(,"skins":{"default":{}},"animations":{
        "empty":{"bones":{"b":{"rotate":[]}}},
        "skip":{"bones":{"b":{"rotate":[{"time":1}]}},"deform":{"default":{"s":{"gone":[{"time":0}]}}}}}})");
    ASSERT_NE(data, nullptr) << r.error();
    ASSERT_EQ(data->getAnimations().size(), 1u);
    // Only the rotate timeline of "skip" is left, since its deform entry names an attachment that
    // the skin lacks. The error below comes from "empty", the animation that was dropped.
    EXPECT_EQ(data->getAnimations()[0]->getTimelines().size(), 1u);
    EXPECT_EQ(r.error(), "Missing or empty key list: rotate");
    // Each read starts with no error.
    EXPECT_NE(r.read("{" + BONES + "}"), nullptr);
    EXPECT_EQ(r.error(), "");
}

TEST(SpineSkeletonJson, CutTextsFailCleanly) {
    Reader r;
    const std::string text = "{" + BONES + R"(,"slots":[{"name":"s","bone":"b","color":"ff00ff00"}],
        "animations":{"a":{"bones":{"b":{"rotate":[{"time":0,"angle":"x\u00e9"},{"time":1}]}}}}})";
    // The whole text must read first; otherwise the cuts below could fail for a reason other than
    // being cut.
    ASSERT_NE(r.read(text), nullptr) << r.error();
    for (size_t length = 0; length < text.size(); ++length) {
        // A fresh vector of exactly the cut's size, so a memory checker can notice a read past the
        // end, which a cut inside the longer string would hide.
        std::vector<char> cut(text.begin(),
                              text.begin() + long(length)); // no terminator after the cut
        std::unique_ptr<SkeletonData> data(r.json.readSkeletonData(cut.data(), cut.size()));
        EXPECT_EQ(data, nullptr) << length;
    }
}
