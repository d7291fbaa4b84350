/*
 * Checks that the binary and JSON forms of one skeleton description load into equal data, and that
 * truncated binary input is refused with a reason. A SkeletonDesc goes through writeBinary or
 * writeJson, Readers loads the result, and the SkeletonData is compared with its twin or with
 * values worked out by hand. Where a test needs control of single bytes, tinyFile writes a minimal
 * binary itself. The reader keeps its last error between reads, so success is judged by the
 * returned pointer and not by the error text.
 */
#include "kestrel/editor-support/spine/Atlas.h"
#include "kestrel/editor-support/spine/AtlasAttachmentLoader.h"
#include "kestrel/editor-support/spine/MeshAttachment.h"
#include "kestrel/editor-support/spine/PointAttachment.h"
#include "kestrel/editor-support/spine/Skeleton.h"
#include "kestrel/editor-support/spine/SkeletonBinary.h"
#include "kestrel/editor-support/spine/SkeletonJson.h"

#include "tests/support/TempDir.h"
#include "tests/support/spine/BinaryWriter.h"
#include "tests/support/spine/JsonWriter.h"
#include "tests/support/spine/SkeletonCompare.h"
#include "tests/support/spine/SkeletonFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace spine;
using namespace kstest::spine;

namespace {

// The atlas of a description and loaders over it.
struct Readers {
    // The member order is the construction order and must stay: the atlas parses atlasText, the
    // loader takes the address of the atlas, and both readers take the address of the loader.
    // Copying a Readers would leave those addresses pointing into the old object.
    std::string atlasText;
    Atlas atlas;
    AtlasAttachmentLoader loader;
    SkeletonBinary binary;
    SkeletonJson json;
    explicit Readers(const SkeletonDesc& d)
        : atlasText(atlasFor(d)),
          atlas(atlasText.data(), int(atlasText.size()), "", nullptr),
          loader(&atlas),
          binary(&loader),
          json(&loader) {}

    // The copy is freed on return, so a SkeletonData that still pointed into the input would show
    // up as a use after free. The reader hands back an owning raw pointer, null on refusal, which
    // the unique_ptr takes over.
    std::unique_ptr<SkeletonData> readBinary(const std::vector<uint8_t>& bytes) {
        // Exactly the bytes: ASan sees any read past them.
        std::vector<unsigned char> exact(bytes.begin(), bytes.end());
        return std::unique_ptr<SkeletonData>(
            binary.readSkeletonData(exact.data(), int(exact.size())));
    }
    std::unique_ptr<SkeletonData> readJson(const std::string& text) {
        std::vector<char> exact(text.begin(), text.end());
        return std::unique_ptr<SkeletonData>(json.readSkeletonData(exact.data(), exact.size()));
    }
};

// The buffer can be null, and building a std::string from null is undefined, so null becomes an
// empty string.
std::string error(SkeletonBinary& reader) {
    return reader.getError().buffer() != nullptr ? reader.getError().buffer() : "";
}
std::string error(SkeletonJson& reader) {
    return reader.getError().buffer() != nullptr ? reader.getError().buffer() : "";
}

} // namespace

TEST(SpineSkeletonReaders, BothFormsOfOneDescriptionReadTheSame) {
    const SkeletonDesc desc = fullSkeleton();
    Readers r(desc);
    auto fromBinary = r.readBinary(writeBinary(desc));
    ASSERT_NE(fromBinary, nullptr) << error(r.binary);
    auto fromJson = r.readJson(writeJson(desc));
    ASSERT_NE(fromJson, nullptr) << error(r.json);
    expectSameSkeletonData(*fromBinary, *fromJson);

    // A few facts straight from the description.
    SkeletonData& data = *fromBinary;
    EXPECT_EQ(data.getBones().size(), 6u);
    EXPECT_EQ(data.getSkins().size(), 2u);
    EXPECT_EQ(data.getDefaultSkin(), data.getSkins()[0]);
    EXPECT_FLOAT_EQ(data.getFps(), 24);
    EXPECT_EQ(data.getAnimations().size(), 3u);
    EXPECT_FLOAT_EQ(data.findAnimation("walk")->getDuration(), 2.5f);
    EXPECT_FLOAT_EQ(data.findAnimation("empty")->getDuration(), 0);
    EXPECT_EQ(data.findAnimation("walk")->getTimelines().size(), 16u);
    auto* linked =
        static_cast<MeshAttachment*>(data.getDefaultSkin()->getAttachment(1, "arm-linked"));
    ASSERT_NE(linked, nullptr);
    EXPECT_EQ(linked->getParentMesh(), data.getDefaultSkin()->getAttachment(1, "arm-mesh"));
    EXPECT_EQ(linked->getDeformAttachment(), linked); // inherit deform false
    // The linked mesh in the armored skin has the opposite setting: it inherits deform, so its
    // deform attachment is its parent, the same arm-mesh that linked has as parent.
    auto* armoredArm =
        static_cast<MeshAttachment*>(data.findSkin("armored")->getAttachment(1, "arm-mesh"));
    EXPECT_EQ(armoredArm->getDeformAttachment(), linked->getParentMesh());
    EXPECT_TRUE(data.getSlots()[1]->hasDarkColor());
    EXPECT_FLOAT_EQ(data.getSlots()[1]->getDarkColor().g, 20.0f / 255);
    // The skin's lookup key and the attachment's own name may differ: the entry is found under
    // clip while the attachment calls itself clip-named.
    EXPECT_STREQ(data.getDefaultSkin()->getAttachment(5, "clip")->getName().buffer(), "clip-named");
    // The draw-order pair (slot 2, offset -2) over six slots.
    auto* drawOrder =
        static_cast<DrawOrderTimeline*>(data.findAnimation("walk")->getTimelines()[14]);
    ASSERT_STREQ(drawOrder->getRTTI().getClassName(), "DrawOrderTimeline");
    // Slot 2 moves by -2 to place 0, and the slots without an offset fill the remaining places in
    // their old order: 0, 1, 3, 4, 5. The second key lists the setup order in full.
    EXPECT_EQ(compare::vec(drawOrder->getDrawOrders()[0]), (std::vector<int>{2, 0, 1, 3, 4, 5}));
    EXPECT_EQ(compare::vec(drawOrder->getDrawOrders()[1]), (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(SpineSkeletonBinary, DeformKeysAndEvents) {
    const SkeletonDesc desc = fullSkeleton();
    Readers r(desc);
    auto data = r.readBinary(writeBinary(desc));
    ASSERT_NE(data, nullptr);
    Animation& walk = *data->findAnimation("walk");
    auto* mesh = static_cast<DeformTimeline*>(walk.getTimelines()[12]);
    ASSERT_STREQ(mesh->getRTTI().getClassName(), "DeformTimeline");
    // End 0 on an unweighted mesh: the setup vertices; start 2, end 4: setup plus the values.
    EXPECT_EQ(compare::vec(mesh->getFrameVertices()[0]),
              (std::vector<float>{0, 0, 8, 0, 8, 4, 0, 4}));
    // Four values, 1, 2, 3 and 4, are added from index 2 on: 8+1, 0+2, 8+3, 4+4. The floats before
    // and after that run keep their setup values.
    EXPECT_EQ(compare::vec(mesh->getFrameVertices()[1]),
              (std::vector<float>{0, 0, 9, 2, 11, 8, 0, 4}));
    auto* weighted = static_cast<DeformTimeline*>(walk.getTimelines()[13]);
    EXPECT_EQ(compare::vec(weighted->getFrameVertices()[1]),
              std::vector<float>(8, 0)); // zeros when weighted
    auto* events = static_cast<EventTimeline*>(walk.getTimelines()[15]);
    ASSERT_EQ(events->getEvents().size(), 2u);
    EXPECT_STREQ(events->getEvents()[0]->getStringValue().buffer(), "left"); // the data's text
    EXPECT_STREQ(events->getEvents()[1]->getStringValue().buffer(), "bang");
    EXPECT_FLOAT_EQ(events->getEvents()[1]->getVolume(), 0.5f);
    EXPECT_EQ(events->getEvents()[1]->getIntValue(), 7);
}

TEST(SpineSkeletonBinary, EncodingsAsPinned) {
    struct Case {
        std::vector<uint8_t> bytes;
        int value;
        bool positive;
    };
    // A varint carries seven bits per byte, lowest first, with the top bit set while more follow.
    // So 128 is 0x80, 0x01, and -1 as an unsigned 32-bit number needs five bytes, the last holding
    // only four bits, 0x0F. With positive false the value is folded first so that small negatives
    // stay short: 1 becomes 2, -1 becomes 1 and -2 becomes 3.
    const Case cases[] = {{{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, -1, true},
                          {{0x80, 0x01}, 128, true},
                          {{0x03}, -2, false},
                          {{0x01}, -1, false},
                          {{0x02}, 1, false}};
    for (const Case& c : cases) {
        BinaryWriter w;
        w.varint(c.value, c.positive);
        // This pins the test writer itself: writer and reader could otherwise share a wrong
        // encoding and round trips would still pass.
        EXPECT_EQ(w.bytes, c.bytes) << c.value;
    }

    // Without the nonessential flag: fps 0, paths empty, no edges, mesh sizes 0.
    SkeletonDesc desc = fullSkeleton();
    desc.nonessential = false;
    Readers r(desc);
    auto data = r.readBinary(writeBinary(desc));
    ASSERT_NE(data, nullptr) << error(r.binary);
    EXPECT_EQ(data->getFps(), 0);
    EXPECT_TRUE(data->getImagesPath().isEmpty());
    auto* mesh = static_cast<MeshAttachment*>(data->getDefaultSkin()->getAttachment(1, "arm-mesh"));
    EXPECT_EQ(mesh->getEdges().size(), 0u);
    EXPECT_EQ(mesh->getWidth(), 0);
    // The hull length is stored whether or not the flag is set, so it keeps its value while edges
    // and size fall back to nothing.
    EXPECT_EQ(mesh->getHullLength(), 8);
}

namespace {
// The smallest file: header, nothing else, with the given slot dark bytes and a colour key.
std::vector<uint8_t> tinyFile(const std::string& version, std::array<uint8_t, 4> dark,
                              int curveType) {
    // The format has no tags between its sections, so each write below must stay in its exact
    // place; one value too many or too few shifts the meaning of all that follows.
    BinaryWriter w;
    w.string("hash");
    w.string(version);
    for (int i = 0; i < 4; ++i) w.floating(0);
    w.boolean(false);
    w.varint(0); // strings
    w.varint(1); // one bone
    w.string("root");
    // The first bone has no parent index, so its numbers follow the name directly. Places 3 and 4
    // are the two scales and need 1; rotation, position, shear and length are 0.
    for (int i = 0; i < 8; ++i) w.floating(i == 3 || i == 4 ? 1 : 0);
    w.varint(0);
    w.boolean(false);
    w.varint(1); // one slot
    w.string("slot");
    w.varint(0);
    w.color({255, 255, 255, 255});
    w.color({dark[0], dark[1], dark[2], dark[3]});
    // Two zeros finish the slot, no setup attachment and the first blend mode; the next three are
    // the empty lists of IK, transform and path constraints.
    w.varint(0);
    w.varint(0);
    w.varint(0);
    w.varint(0);
    w.varint(0);
    w.varint(0); // no default skin
    w.varint(0); // no skins
    w.varint(0); // no events
    w.varint(1); // one animation
    w.string("blink");
    w.varint(1); // slot timelines
    w.varint(0);
    w.varint(1);
    w.byte(2); // two-colour
    w.varint(2);
    w.floating(0);
    w.color({255, 255, 255, 255});
    w.color({0x12, 0xFF, 0x80, 0x00});
    w.byte(curveType); // a curve type without data after it
    // The second key is the last and so has no curve byte after its colours.
    w.floating(1);
    w.color({0, 0, 0, 0});
    w.color({0, 0, 0, 0});
    // Empty counts for the seven remaining timeline groups: bones, IK, transform, path, deform,
    // draw order and events.
    for (int i = 0; i < 7; ++i) w.varint(0);
    return w.bytes;
}
} // namespace

TEST(SpineSkeletonBinary, DarkBytesCurvesAndVersions) {
    SkeletonDesc none;
    Readers r(none);
    struct Case {
        std::array<uint8_t, 4> dark;
        bool hasDark;
        float r;
    };
    // Only four 0xFF bytes mean that the slot has no dark colour. One differing byte is enough to
    // give it one, with alpha 1; without it red and alpha stay 0.
    for (const Case& c :
         {Case{{0xFF, 0xFF, 0xFF, 0xFF}, false, 0}, Case{{0xFF, 0xFF, 0xFF, 0x00}, true, 1}}) {
        auto data = r.readBinary(tinyFile("3.8.99", c.dark, 3));
        ASSERT_NE(data, nullptr) << error(r.binary);
        EXPECT_EQ(data->getSlots()[0]->hasDarkColor(), c.hasDark);
        EXPECT_EQ(data->getSlots()[0]->getDarkColor().r, c.r);
        EXPECT_EQ(data->getSlots()[0]->getDarkColor().a, c.hasDark ? 1 : 0);
        auto* two = static_cast<TwoColorTimeline*>(data->getAnimations()[0]->getTimelines()[0]);
        // Each key takes eight floats: time, four for the light colour and three for the dark.
        // Indices 5 to 7 are therefore the first key's dark colour, and the bytes 0xFF, 0x80, 0x00
        // read as 1, about 0.502 and 0.
        EXPECT_EQ(two->getFrames()[5], 1); // the first dark byte is skipped
        EXPECT_FLOAT_EQ(two->getFrames()[6], 128.0f / 255);
        EXPECT_EQ(two->getFrames()[7], 0);
        EXPECT_EQ(two->getCurveType(0), 0); // type 3 reads as linear
        // The second key's time is 1, which comes out right only if no curve data was consumed
        // after type 3.
        EXPECT_FLOAT_EQ(data->getAnimations()[0]->getDuration(), 1);
    }
    for (const char* version : {"4.0.0", "", "3.8.99"}) {
        EXPECT_NE(r.readBinary(tinyFile(version, {255, 255, 255, 255}, 0)), nullptr) << version;
    }
    EXPECT_EQ(r.readBinary(tinyFile("3.8.75", {255, 255, 255, 255}, 0)), nullptr);
    EXPECT_EQ(error(r.binary),
              "Unsupported skeleton data, please export with a newer version of Spine.");
    // The error stays through a later successful read.
    EXPECT_NE(r.readBinary(tinyFile("3.8.99", {255, 255, 255, 255}, 0)), nullptr);
    EXPECT_EQ(error(r.binary),
              "Unsupported skeleton data, please export with a newer version of Spine.");

    // The message is cut to 255 characters: the 16 of the prefix stay whole and 239 of the 300 x
    // follow. The argument is a temporary that is gone after this statement, so setError has to
    // keep its own copy.
    r.binary.setError("Skin not found: ", std::string(300, 'x').c_str());
    EXPECT_EQ(error(r.binary).size(), 255u);
    EXPECT_EQ(error(r.binary).substr(0, 16), "Skin not found: ");
}

TEST(SpineSkeletonBinary, LinkedMeshFailuresAndMissingRegions) {
    {
        SkeletonDesc desc = fullSkeleton();
        // Entry 1 of the second skin is a linked mesh, whose parent is looked up by skin and name.
        // An unresolved link fails the whole read rather than dropping the mesh.
        desc.skins[1].attachments[1].second.parentSkin = "nowhere";
        Readers r(desc);
        EXPECT_EQ(r.readBinary(writeBinary(desc)), nullptr);
        EXPECT_EQ(error(r.binary), "Skin not found: nowhere");
    }
    {
        SkeletonDesc desc = fullSkeleton();
        desc.skins[1].attachments[1].second.parent = "point";
        Readers r(desc);
        EXPECT_EQ(r.readBinary(writeBinary(desc)), nullptr);
        EXPECT_EQ(error(r.binary), "Parent mesh not found: point"); // not a mesh: not found
    }
    {
        // No region for the body: the record is consumed and the rest reads in step.
        SkeletonDesc desc = fullSkeleton();
        Readers r(desc);
        const std::string text =
            "p.png\nsize: 64,64\nformat: RGBA8888\nfilter: Linear,Linear\nrepeat: none\n"
            "arm-mesh\n rotate: false\n xy: 0, 0\n size: 8, 8\n orig: 8, 8\n offset: 0, 0\n index: "
            "-1\n"
            "arm-weighted\n rotate: false\n xy: 8, 0\n size: 8, 8\n orig: 8, 8\n offset: 0, 0\n "
            "index: -1\n";
        Atlas partial(text.data(), int(text.size()), "", nullptr);
        AtlasAttachmentLoader loader(&partial);
        SkeletonBinary reader(&loader);
        const std::vector<uint8_t> bytes = writeBinary(desc);
        std::unique_ptr<SkeletonData> data(
            reader.readSkeletonData(bytes.data(), int(bytes.size())));
        ASSERT_NE(data, nullptr) << error(reader);
        // A region that the atlas lacks costs only its own attachment: the entry is left out of
        // the skin and the read still succeeds.
        EXPECT_EQ(data->getDefaultSkin()->getAttachment(0, "body"), nullptr);
        EXPECT_NE(data->getDefaultSkin()->getAttachment(1, "arm-mesh"), nullptr);
        EXPECT_NE(data->getDefaultSkin()->getAttachment(5, "clip"), nullptr);
    }
}

// A linked mesh waits for its parent until every skin is read; a later attachment of the same
// slot and name replaces it in the skin meanwhile. The queued mesh must stay valid until linking
// (it was freed and then written to), and the skin keeps the replacement.
TEST(SpineSkeletonReaders, LinkedMeshReplacedInItsSkinBeforeLinking) {
    AttachmentDesc point;
    point.type = AttachmentDesc::Point;
    point.key = "arm-linked";
    // The original links to arm-mesh, this one to arm-weighted under the same key, so the parent
    // found after loading tells which of the two the skin kept.
    AttachmentDesc relinked;
    relinked.type = AttachmentDesc::LinkedMesh;
    relinked.key = "arm-linked";
    relinked.path = "arm-mesh";
    relinked.parent = "arm-weighted";
    struct Case {
        const char* what;
        AttachmentDesc replacement;
        bool isPoint;
    };
    for (const Case& c :
         {Case{"by a point", point, true}, Case{"by a linked mesh", relinked, false}}) {
        SkeletonDesc desc = fullSkeleton();
        auto& attachments = desc.skins[0].attachments;
        // The replacement goes right behind the original in the same slot, so the readers meet it
        // second. The search has no end test and relies on the fixture holding an arm-linked
        // entry.
        auto at = attachments.begin();
        while (at->second.key != "arm-linked") ++at;
        attachments.insert(at + 1, {1, c.replacement});
        Readers r(desc);
        for (bool binary : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (binary ? ", binary" : ", JSON"));
            auto data = binary ? r.readBinary(writeBinary(desc)) : r.readJson(writeJson(desc));
            ASSERT_NE(data, nullptr) << (binary ? error(r.binary) : error(r.json));
            Attachment* kept = data->getDefaultSkin()->getAttachment(1, "arm-linked");
            ASSERT_NE(kept, nullptr);
            if (c.isPoint) {
                EXPECT_TRUE(kept->getRTTI().isExactly(PointAttachment::rtti));
            } else {
                ASSERT_TRUE(kept->getRTTI().isExactly(MeshAttachment::rtti));
                EXPECT_EQ(static_cast<MeshAttachment*>(kept)->getParentMesh(),
                          data->getDefaultSkin()->getAttachment(1, "arm-weighted"));
            }
            // The linked mesh of the other skin still links to its parent in this one.
            auto* armored = static_cast<MeshAttachment*>(
                data->findSkin("armored")->getAttachment(1, "arm-mesh"));
            ASSERT_NE(armored, nullptr);
            EXPECT_EQ(armored->getParentMesh(),
                      data->getDefaultSkin()->getAttachment(1, "arm-mesh"));
            Skeleton skeleton(data.get());
            skeleton.setSlotsToSetupPose();
            skeleton.updateWorldTransform();
        }
    }
}

TEST(SpineSkeletonBinary, EveryTruncationAndCorruptionFailsCleanly) {
    const SkeletonDesc desc = fullSkeleton();
    Readers r(desc);
    const std::vector<uint8_t> bytes = writeBinary(desc);
    // Each proper prefix is tried, from no bytes up to one short of the whole, so the input ends
    // at every possible place. One wrong success stops the loop.
    for (size_t length = 0; length < bytes.size(); length += 1) {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + long(length));
        auto data = r.readBinary(cut);
        EXPECT_EQ(data, nullptr) << length; // never a read past the end; ASan checks the rest
        if (data != nullptr) break;
        EXPECT_NE(error(r.binary), "") << length; // a refusal says why
    }
    // Single-byte corruptions anywhere: either a valid reading or a clean refusal with a reason.
    size_t refused = 0;
    // Each third byte is tried with three values: 0x00, 0x7F as the largest single-byte varint,
    // and 0xFF, whose top bit makes a varint run on into the next byte. A value may equal the
    // original byte or give another valid file, so a successful read is accepted too.
    for (size_t at = 0; at < bytes.size(); at += 3) {
        for (uint8_t value : {uint8_t(0x00), uint8_t(0x7F), uint8_t(0xFF)}) {
            std::vector<uint8_t> bad = bytes;
            bad[at] = value;
            if (r.readBinary(bad) == nullptr) {
                ++refused;
                EXPECT_NE(error(r.binary), "") << at;
            }
        }
    }
    EXPECT_GT(refused, 0U); // some corruptions are caught, not read as a skeleton
    // The reader is left usable: the whole file still reads.
    EXPECT_NE(r.readBinary(bytes), nullptr) << error(r.binary);
}

TEST(SpineSkeletonBinary, FileFormReportsUnreadableFiles) {
    SkeletonDesc desc = fullSkeleton();
    Readers r(desc);
    EXPECT_EQ(r.binary.readSkeletonDataFile("/nonexistent/x.skel"), nullptr);
    EXPECT_EQ(error(r.binary), "Unable to read skeleton file: /nonexistent/x.skel");
    const std::filesystem::path dir = kstest::makeTempDir("spine-skel");
    kstest::writeBytes(dir / "a.skel", writeBinary(desc));
    kstest::writeFile(dir / "a.json", writeJson(desc));
    // The file forms must agree with each other just as the in-memory ones do; the caller owns the
    // returned pointers here too.
    std::unique_ptr<SkeletonData> binary(r.binary.readSkeletonDataFile((dir / "a.skel").c_str()));
    std::unique_ptr<SkeletonData> json(r.json.readSkeletonDataFile((dir / "a.json").c_str()));
    ASSERT_NE(binary, nullptr);
    ASSERT_NE(json, nullptr) << error(r.json);
    expectSameSkeletonData(*binary, *json);
    std::filesystem::remove_all(dir);
}
