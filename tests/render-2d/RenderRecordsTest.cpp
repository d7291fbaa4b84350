/*
 * Pins down how draw infos and render entities behave as records that scripts and native code
 * share. The first tests write bytes into the blocks and read them back through getters, then
 * cover the list, the inline draw infos, the node link, the model or node slot and the release of
 * kept script memory. The fixture with a recording device takes the GPU side: a draw info makes
 * its assembler on request, uploads script arrays into it and fills a local descriptor set, and
 * the device's log shows what was done. Mesh buffer lookup in the batcher comes last.
 */
#include "kestrel/gfx/base/GFXDescriptorSetLayout.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/render-2d/Batcher2d.h"
#include "kestrel/render-2d/RenderDrawInfo.h"
#include "kestrel/render-2d/RenderEntity.h"
#include "kestrel/scene/Model.h"

#include "tests/support/gfx/RecordingDevice.h"
#include "tests/support/scene/NodeBuilders.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace {

using ks::DrawInfoKind;
using ks::EntityStorage;
using ks::RenderDrawInfo;
using ks::RenderEntity;
using ks::gfx::BufferUsageBit;
using ks::gfx::MemoryUsageBit;
using ks::gfx::test::CallLog;
using ks::gfx::test::RecordingBuffer;
using ks::gfx::test::RecordingDevice;
using EntityPtr = ks::IntrusivePtr<RenderEntity>;

// Filters the device log down to buffer calls, in the order they were made. Searching backwards
// from position 0 can match only at the front, so rfind works as a prefix test here.
std::vector<std::string> bufferCalls() {
    std::vector<std::string> calls;
    for (const std::string& name : CallLog::names()) {
        if (name.rfind("Buffer.", 0) == 0) calls.push_back(name);
    }
    return calls;
}

// A keep of script memory that counts its release into the given counter.
ks::ScriptKeep countingKeep(int& released) {
    // The counter's own address is the kept pointer, so the release function needs no capture. The
    // counter must outlive each keep made on it, which is why tests declare it before the records
    // that hold the keeps.
    return ks::ScriptKeep(static_cast<void*>(&released),
                          [](void* count) { ++*static_cast<int*>(count); });
}

// Scripts reach these fields by byte position. A member moved or resized on the native side would
// still compile, and both sides would then read different data, so the offsets are fixed here.
TEST(RenderRecords, SharedBlocksSitAtTheirByteOffsets) {
    using A = RenderDrawInfo::Attributes;
    EXPECT_EQ(offsetof(A, drawInfoType), 0U);
    EXPECT_EQ(offsetof(A, stride), 3U);
    EXPECT_EQ(offsetof(A, bufferId), 4U);
    EXPECT_EQ(offsetof(A, accId), 6U);
    EXPECT_EQ(offsetof(A, vertexOffset), 8U);
    EXPECT_EQ(offsetof(A, ibCount), 20U);
    EXPECT_EQ(offsetof(A, dataHash), 24U);
    using E = ks::EntityAttrLayout;
    EXPECT_EQ(offsetof(E, colorR), 4U);
    EXPECT_EQ(offsetof(E, colorA), 7U);
    EXPECT_EQ(offsetof(E, maskMode), 8U);
    EXPECT_EQ(offsetof(E, colorDirtyBit), 9U);
    EXPECT_EQ(offsetof(E, useLocal), 11U);

    // What scripts write into the bytes is what the getters read.
    RenderDrawInfo info;
    // The values expected below rely on the low byte coming first: bufferId at offset 4 is stored
    // as 0x34, 0x12 and reads 0x1234.
    const uint8_t bytes[28] = {1, 1, 0, 9, 0x34, 0x12, 0xFE, 0xFF, 7, 0, 0,    0,    8,    0,
                               0, 0, 4, 0, 0,    0,    6,    0,    0, 0, 0xEF, 0xBE, 0xAD, 0xDE};
    std::memcpy(&info.attributes(), bytes, sizeof(bytes));
    EXPECT_EQ(info.getDrawInfoType(), DrawInfoKind::SCENE_MODEL);
    EXPECT_TRUE(info.getVertDirty());
    EXPECT_FALSE(info.getIsMeshBuffer());
    EXPECT_EQ(info.getStride(), 9);
    EXPECT_EQ(info.getBufferId(), 0x1234);
    EXPECT_EQ(info.getAccId(), 0xFFFE);
    EXPECT_EQ(info.getVertexOffset(), 7U);
    EXPECT_EQ(info.getIndexOffset(), 8U);
    EXPECT_EQ(info.getVbCount(), 4U);
    EXPECT_EQ(info.getIbCount(), 6U);
    EXPECT_EQ(info.getDataHash(), 0xDEADBEEFU);
}

TEST(RenderRecords, NewRecordsStartFromTheirDefaults) {
    RenderDrawInfo info;
    const RenderDrawInfo::Attributes& a = info.attributes();
    const auto* raw = reinterpret_cast<const uint8_t*>(&a);
    // Counting zero bytes over the whole block covers each field at once, including those without
    // a check of their own.
    EXPECT_EQ(std::count(raw, raw + sizeof(a), 0), static_cast<long>(sizeof(a)));
    EXPECT_EQ(info.getLocalDes(), nullptr);

    EntityPtr entity = new RenderEntity(EntityStorage::FIXED_FOUR);
    const ks::EntityAttrLayout& e = entity->attributes();
    EXPECT_EQ(e.localOpacity, 1.0F);
    // A channel is one byte, so the sum reaches 1020 only when all four are at 255.
    EXPECT_EQ(e.colorR + e.colorG + e.colorB + e.colorA, 4 * 255);
    EXPECT_EQ(e.maskMode, 0);
    EXPECT_EQ(e.colorDirtyBit, 1);
    EXPECT_EQ(e.enabledIndex, 0);
    EXPECT_EQ(e.useLocal, 0);
    EXPECT_EQ(entity->getOpacity(), 1.0F);
    EXPECT_EQ(entity->getColorAlpha(), 1.0F);
    EXPECT_EQ(entity->getRenderDrawInfosSize(), 0U);
    EXPECT_TRUE(entity->getVBColorDirty());
    // The block byte and the setter are one and the same.
    entity->attributes().colorDirtyBit = 0;
    EXPECT_FALSE(entity->getColorDirty());
    entity->setColorDirty(true);
    EXPECT_EQ(entity->attributes().colorDirtyBit, 1);
    entity->attributes().colorA = 51;
    // The alpha getter scales the byte to the range 0 to 1: 51 / 255 is 0.2.
    EXPECT_FLOAT_EQ(entity->getColorAlpha(), 0.2F);
}

TEST(RenderRecords, MaskGettersFollowTheMaskMode) {
    struct Case {
        uint8_t mode;
        bool mask, subMask, inverted;
    };
    // An inverted mask (2) still counts as a mask, and an inverted sub mask (4) as a sub mask,
    // while mask and sub mask never hold together. Mode 5 lies past the known modes; since the
    // byte is script memory it can occur, and then each getter must answer false.
    constexpr Case CASES[] = {{0, false, false, false}, {1, true, false, false},
                              {2, true, false, true},   {3, false, true, false},
                              {4, false, true, true},   {5, false, false, false}};
    EntityPtr entity = new RenderEntity(EntityStorage::LISTED);
    for (const Case& c : CASES) {
        entity->attributes().maskMode = c.mode;
        EXPECT_EQ(entity->getIsMask(), c.mask) << int(c.mode);
        EXPECT_EQ(entity->getIsSubMask(), c.subMask) << int(c.mode);
        EXPECT_EQ(entity->getIsMaskInverted(), c.inverted) << int(c.mode);
    }
}

TEST(RenderRecords, DynamicListIgnoresOutOfRangeEdits) {
    RenderDrawInfo a, b, c, d;
    EntityPtr entity = new RenderEntity(EntityStorage::LISTED);
    entity->removeDynamicRenderDrawInfo(); // empty: nothing
    EXPECT_EQ(entity->getRenderDrawInfosSize(), 0U);
    entity->addDynamicRenderDrawInfo(&a);
    entity->addDynamicRenderDrawInfo(&b);
    entity->addDynamicRenderDrawInfo(&c);
    // With three entries listed, 5 is well past the end and 3 is just past it. Setting at 3 must
    // not act as an append.
    entity->setDynamicRenderDrawInfo(&d, 5);
    entity->setDynamicRenderDrawInfo(&d, 3);
    EXPECT_EQ(entity->getDynamicRenderDrawInfos(), (std::vector<RenderDrawInfo*>{&a, &b, &c}));
    entity->setDynamicRenderDrawInfo(&d, 1);
    EXPECT_EQ(entity->getRenderDrawInfoAt(1), &d);
    EXPECT_EQ(entity->getRenderDrawInfoAt(3), nullptr);
    EXPECT_EQ(entity->getStaticRenderDrawInfo(0), nullptr); // a listed entity has none inline
    // Removal takes the last entry, whatever was set before: {a, d, c} becomes {a, d}.
    entity->removeDynamicRenderDrawInfo();
    EXPECT_EQ(entity->getDynamicRenderDrawInfos(), (std::vector<RenderDrawInfo*>{&a, &d}));
    entity->clearDynamicRenderDrawInfos();
    EXPECT_EQ(entity->getRenderDrawInfosSize(), 0U);
}

TEST(RenderRecords, InlineDrawInfosAreBoundedByFour) {
    EntityPtr entity = new RenderEntity(EntityStorage::FIXED_FOUR);
    RenderDrawInfo listed;
    entity->addDynamicRenderDrawInfo(&listed); // not what a fixed entity counts
    // The storage kind decides which collection is counted. The listed draw info is stored, but a
    // fixed entity goes by its inline size, which is still 0.
    EXPECT_EQ(entity->getRenderDrawInfosSize(), 0U);
    entity->setStaticDrawInfoSize(2);
    EXPECT_EQ(entity->getRenderDrawInfosSize(), 2U);
    // The getter by index and the inline storage must give the same objects, so a change made
    // through one is seen through the other.
    EXPECT_EQ(entity->getRenderDrawInfoAt(0), entity->getStaticRenderDrawInfos());
    EXPECT_EQ(entity->getRenderDrawInfoAt(1), entity->getStaticRenderDrawInfo(1));
    entity->setStaticDrawInfoSize(200); // scripts wrote too much: four at most
    EXPECT_EQ(entity->getRenderDrawInfosSize(), 4U);
    // Index 3 is the last inline place and 4 is the first without one. Both getters answer null
    // there instead of pointing past the storage.
    EXPECT_NE(entity->getStaticRenderDrawInfo(3), nullptr);
    EXPECT_EQ(entity->getStaticRenderDrawInfo(4), nullptr);
    EXPECT_EQ(entity->getRenderDrawInfoAt(4), nullptr);
}

TEST(RenderRecords, LinkingANodeMovesTheEntityBetweenSlots) {
    kstest::NodePtr first = kstest::makeNode("first");
    kstest::NodePtr second = kstest::makeNode("second");
    EntityPtr entity = new RenderEntity(EntityStorage::LISTED);
    entity->setNode(first.get());
    EXPECT_EQ(first->getUserData(), entity.get());
    EXPECT_EQ(entity->getRefCount(), 2); // ours and the slot's
    entity->setNode(second.get());
    EXPECT_EQ(first->getUserData(), nullptr);
    EXPECT_EQ(second->getUserData(), entity.get());
    // The new slot's reference replaces the old one. Had the first node kept its hold on the
    // entity, the count would be 3.
    EXPECT_EQ(entity->getRefCount(), 2);
    entity->setNode(nullptr);
    EXPECT_EQ(second->getUserData(), nullptr);
    // Unlinking drops the slot's reference only. The entity lives on because the test still holds
    // it.
    EXPECT_EQ(entity->getRefCount(), 1);
    EXPECT_EQ(entity->getNode(), nullptr);
}

TEST(RenderRecords, ModelSlotIsTakenOnlyBySceneModelDraws) {
    RenderDrawInfo info;
    ks::IntrusivePtr<ks::scene::Model> model = new ks::scene::Model();
    // The type byte of a new record is 0, which is not SCENE_MODEL, so this model is turned away.
    // Changing the type afterwards does not bring it back; it has to be set again.
    info.setModel(model);
    info.setDrawInfoType(DrawInfoKind::SCENE_MODEL);
    EXPECT_EQ(info.getModel(), nullptr);
    EXPECT_EQ(model->getRefCount(), 1); // not taken, not held
    info.setModel(model);
    EXPECT_EQ(info.getModel(), model.get());
    // Held while it is in the slot, whoever else lets go; let go with the slot.
    EXPECT_EQ(model->getRefCount(), 2);
    info.resetDrawInfo();
    EXPECT_EQ(model->getRefCount(), 1);
}

// The type byte is script memory: whatever it reads later, the slot answers only for the kind
// it was filled with.
TEST(RenderRecords, SlotAnswersOnlyForTheKindItHolds) {
    RenderDrawInfo info;
    float source[9]{};
    // Filled while the type is still the default, the slot now holds a pointer to floats. If the
    // getters went by the type byte alone, the loop below would get that pointer back as a model
    // or a node.
    info.setRender2dBufferToNative(reinterpret_cast<uint8_t*>(source), sizeof source);
    EXPECT_NE(info.getRender2dLayout(), nullptr);
    for (DrawInfoKind kind : {DrawInfoKind::SCENE_MODEL, DrawInfoKind::NODE_TREE}) {
        info.setDrawInfoType(kind);
        EXPECT_EQ(info.getModel(), nullptr);
        EXPECT_EQ(info.getSubNode(), nullptr);
    }
    kstest::NodePtr node = kstest::makeNode("sub");
    info.setDrawInfoType(DrawInfoKind::SCENE_MODEL);
    // The setter checks the type as well. The node offered here is dropped, so switching to
    // NODE_TREE on the next line finds no node in the slot.
    info.setSubNode(node.get()); // not taken at this type
    info.setDrawInfoType(DrawInfoKind::NODE_TREE);
    EXPECT_EQ(info.getSubNode(), nullptr);
    info.setSubNode(node.get());
    EXPECT_EQ(info.getSubNode(), node.get());
    // The slot still holds the node from here on. Neither the geometry type nor the model type may
    // hand it out as something else.
    info.setDrawInfoType(DrawInfoKind::GEOMETRY);
    EXPECT_EQ(info.getRender2dLayout(), nullptr);
    info.setDrawInfoType(DrawInfoKind::SCENE_MODEL);
    EXPECT_EQ(info.getModel(), nullptr);
}

// What keeps script memory alive goes with the pointer into it, and only then.
TEST(RenderRecords, KeepsGoWithTheirPointers) {
    int released = 0;
    auto keep = [&released] { return countingKeep(released); };
    float floats[36]{};
    uint16_t shorts[6]{};
    RenderDrawInfo info;
    info.setVbBuffer(floats, 36, keep());
    // The address is the same as before, yet the old keep is released: replacing goes by the call
    // and not by a change of pointer.
    info.setVbBuffer(floats, 36, keep()); // the first keep goes with its pointer
    EXPECT_EQ(released, 1);
    info.setIbBuffer(shorts, 6, keep());
    info.setVDataBuffer(floats, 36, keep());
    info.setIDataBuffer(shorts, 6, keep());
    info.setRender2dBufferToNative(reinterpret_cast<uint8_t*>(floats), sizeof floats, keep());
    EXPECT_EQ(released, 1);
    // Five keeps are held at this point, one for each array and one for the 2D layout. Reset lets
    // them all go, which takes the count from 1 to 6.
    info.resetDrawInfo();
    EXPECT_EQ(released, 6);

    EntityPtr entity = new RenderEntity(EntityStorage::LISTED);
    RenderDrawInfo listed[3];
    for (RenderDrawInfo& d : listed) entity->addDynamicRenderDrawInfo(&d, keep());
    // Three entries make 3 the first index out of range. The refused keep ends with the call and
    // raises the count to 7, while the three keeps in the list stay.
    entity->setDynamicRenderDrawInfo(&listed[0], 3, keep()); // past the end: not taken
    EXPECT_EQ(released, 7);
    // Replacing entry 1 releases the keep of the draw info that was there (8). Removing the last
    // entry releases one more (9), and clearing the remaining two gives 11.
    entity->setDynamicRenderDrawInfo(&listed[0], 1, keep());
    EXPECT_EQ(released, 8);
    entity->removeDynamicRenderDrawInfo();
    EXPECT_EQ(released, 9);
    entity->clearDynamicRenderDrawInfos();
    EXPECT_EQ(released, 11);
}

// Each array's keep is dropped when the array is set again without one, whichever array it is.
TEST(RenderRecords, AnEmptyKeepLetsThePreviousOneGo) {
    int released = 0;
    auto keep = [&released] { return countingKeep(released); };
    float floats[36]{};
    uint16_t shorts[6]{};
    // The 2D setter takes bytes, so the float array is viewed as bytes: 36 floats are the 144
    // bytes passed below.
    auto* bytes = reinterpret_cast<uint8_t*>(floats);
    using Kept = RenderDrawInfo::Kept;
    struct Case {
        Kept which;
        // One signature for all five setters lets a single loop drive them. Each entry uses only
        // the pointer it needs and ignores the others; lambdas without captures convert to this
        // function pointer.
        void (*set)(RenderDrawInfo&, float*, uint16_t*, uint8_t*, ks::ScriptKeep);
    };
    const Case cases[] = {
        {Kept::VB_BUFFER, [](RenderDrawInfo& d, float* f, uint16_t*, uint8_t*,
                             ks::ScriptKeep k) { d.setVbBuffer(f, 36, std::move(k)); }},
        {Kept::IB_BUFFER, [](RenderDrawInfo& d, float*, uint16_t* u, uint8_t*,
                             ks::ScriptKeep k) { d.setIbBuffer(u, 6, std::move(k)); }},
        {Kept::V_DATA_BUFFER, [](RenderDrawInfo& d, float* f, uint16_t*, uint8_t*,
                                 ks::ScriptKeep k) { d.setVDataBuffer(f, 36, std::move(k)); }},
        {Kept::I_DATA_BUFFER, [](RenderDrawInfo& d, float*, uint16_t* u, uint8_t*,
                                 ks::ScriptKeep k) { d.setIDataBuffer(u, 6, std::move(k)); }},
        {Kept::RENDER_2D,
         [](RenderDrawInfo& d, float*, uint16_t*, uint8_t* b, ks::ScriptKeep k) {
             d.setRender2dBufferToNative(b, 144, std::move(k));
         }},
    };
    for (const Case& c : cases) {
        // Counting starts over for each case, so a count of 1 below belongs to the array under
        // test alone.
        released = 0;
        RenderDrawInfo fresh;
        EXPECT_FALSE(fresh.getKeep(c.which)) << int(c.which);
        c.set(fresh, floats, shorts, bytes, {}); // nothing to keep: the pointer alone
        EXPECT_FALSE(fresh.getKeep(c.which)) << int(c.which);

        RenderDrawInfo info;
        c.set(info, floats, shorts, bytes, keep());
        EXPECT_TRUE(info.getKeep(c.which)) << int(c.which);
        // The same pointer is set again with an empty keep. The earlier keep must not linger: it
        // is released once, and the record then reports none.
        c.set(info, floats, shorts, bytes, {});
        EXPECT_EQ(released, 1) << int(c.which);
        EXPECT_FALSE(info.getKeep(c.which)) << int(c.which);
    }
    RenderDrawInfo info;
    EXPECT_EQ(info.getVDataBuffer(), nullptr);
    EXPECT_EQ(info.getVDataBufferLength(), 0U);
    // Pointer and length are stored together, and they are stored even when no keep comes with
    // them.
    info.setVDataBuffer(floats, 36);
    EXPECT_EQ(info.getVDataBuffer(), floats);
    EXPECT_EQ(info.getVDataBufferLength(), 36U);
}

// The inline draw infos past the first: the same object on every ask, reset with the used ones,
// and what they keep goes with the entity.
TEST(RenderRecords, InlineDrawInfosPastTheFirstStayPut) {
    int released = 0;
    auto keep = [&released] { return countingKeep(released); };
    float floats[36]{};
    EntityPtr entity = new RenderEntity(EntityStorage::FIXED_FOUR);
    RenderDrawInfo* infos[4] = {};
    for (uint32_t i = 0; i < 4; ++i) {
        // The entity's size is still 0 here. Asking for an inline draw info is bounded by the four
        // places and not by the size in use, so index 3 answers already.
        infos[i] = entity->getStaticRenderDrawInfo(i);
        ASSERT_NE(infos[i], nullptr) << i;
        for (uint32_t j = 0; j < i; ++j) EXPECT_NE(infos[i], infos[j]) << i << " " << j;
        infos[i]->setDrawInfoType(DrawInfoKind::MIDDLEWARE_RANGE);
        // Each draw info gets its own count, 3 to 6, so that two of them being mixed up would show
        // in the checks below.
        infos[i]->setIbCount(3 + i);
        infos[i]->setVbBuffer(floats, 36, keep());
    }
    entity->setStaticDrawInfoSize(4);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(entity->getStaticRenderDrawInfo(i), infos[i]) << i;
        EXPECT_EQ(entity->getRenderDrawInfoAt(i), infos[i]) << i;
        EXPECT_EQ(infos[i]->getIbCount(), 3 + i) << i;
    }
    // Only the used ones are reset: the last keeps its state and its keep.
    entity->setStaticDrawInfoSize(3);
    entity->clearStaticRenderDrawInfos();
    EXPECT_EQ(released, 3);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(infos[i]->getIbCount(), 0U) << i;
        EXPECT_EQ(infos[i]->getVbBuffer(), nullptr) << i;
        // Clearing resets counts and pointers but leaves the type as it was set.
        EXPECT_EQ(infos[i]->getDrawInfoType(), DrawInfoKind::MIDDLEWARE_RANGE) << i;
    }
    EXPECT_EQ(infos[3]->getIbCount(), 6U);
    EXPECT_EQ(entity->getStaticRenderDrawInfo(3), infos[3]);

    // A fixed entity keeps a list as well, though it never draws from it.
    RenderDrawInfo listed[2];
    entity->addDynamicRenderDrawInfo(&listed[0], keep());
    entity->addDynamicRenderDrawInfo(&listed[1], keep());
    // The draw info from entry 0 now stands in entry 1 too: the list allows the same one twice.
    // Only the keep of the replaced entry goes, which makes 3 + 1 = 4.
    entity->setDynamicRenderDrawInfo(&listed[0], 1, keep());
    EXPECT_EQ(released, 4);
    EXPECT_EQ(entity->getDynamicRenderDrawInfos(),
              (std::vector<RenderDrawInfo*>{&listed[0], &listed[0]}));
    EXPECT_EQ(entity->getRenderDrawInfosSize(), 0U);
    entity->removeDynamicRenderDrawInfo();
    EXPECT_EQ(released, 5);
    // Seven keeps were made, four inline and three for the list. Five are gone by now, so the last
    // two must be released when the final reference to the entity is dropped.
    entity = nullptr; // the last inline keep and the listed one go with the entity
    EXPECT_EQ(released, 7);

    // Clearing an entity whose later draw infos were never asked for makes none of them.
    EntityPtr fresh = new RenderEntity(EntityStorage::FIXED_FOUR);
    fresh->setStaticDrawInfoSize(4);
    fresh->clearStaticRenderDrawInfos();
    fresh->clearDynamicRenderDrawInfos();
    fresh->removeDynamicRenderDrawInfo();
    EXPECT_TRUE(fresh->getDynamicRenderDrawInfos().empty());
    // Asked for only after the clearing, the third draw info still comes with the default type.
    EXPECT_EQ(fresh->getStaticRenderDrawInfo(2)->getDrawInfoType(), DrawInfoKind::GEOMETRY);
}

class DrawInfoGpu : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(device.initialize(ks::gfx::DeviceInfo()));
        // Setting up the device may log calls of its own. Clearing afterwards leaves just what the
        // test does.
        CallLog::clear();
    }
    // Records local to a test body are gone before this runs, so the GPU objects they hold are
    // released while the device still exists.
    void TearDown() override { device.destroy(); }
    RecordingDevice device;
};

TEST_F(DrawInfoGpu, RequestIACreatesOneAssemblerOverSmallBuffers) {
    RenderDrawInfo info;
    ks::gfx::InputAssembler* ia = info.requestIA(&device);
    ASSERT_NE(ia, nullptr);
    // The assembler is made on the first request and kept. The second request must neither build
    // another one nor add buffers, which the counts below confirm.
    EXPECT_EQ(info.requestIA(&device), ia);
    EXPECT_EQ(device.createdCount(ks::gfx::ObjectType::INPUT_ASSEMBLER), 1U);
    EXPECT_EQ(device.createdCount(ks::gfx::ObjectType::BUFFER), 2U);
    ks::gfx::Buffer* vb = ia->getVertexBuffers().at(0);
    ks::gfx::Buffer* ib = ia->getIndexBuffer();
    // Room for three vertices at first: 3 * 36 bytes, where 36 is nine floats of 4 bytes. The
    // index buffer likewise starts with three indices of 2 bytes.
    EXPECT_EQ(vb->getSize(), 108U);
    EXPECT_EQ(vb->getStride(), 36U);
    EXPECT_EQ(vb->getUsage(), BufferUsageBit::VERTEX | BufferUsageBit::TRANSFER_DST);
    // Raw values are checked next to the named flags, so renumbering the flags would fail here.
    EXPECT_EQ(static_cast<uint32_t>(vb->getUsage()), 10U);
    EXPECT_EQ(ib->getSize(), 6U);
    EXPECT_EQ(ib->getStride(), 2U);
    EXPECT_EQ(static_cast<uint32_t>(ib->getUsage()), 6U);
    EXPECT_EQ(static_cast<uint32_t>(vb->getMemUsage()), 3U);
    EXPECT_EQ(static_cast<uint32_t>(ib->getMemUsage()), 3U);
    ASSERT_EQ(ia->getAttributes().size(), 3U);
    EXPECT_EQ(ia->getAttributes()[2].name, "a_color");
}

TEST_F(DrawInfoGpu, UploadSendsNineFloatVerticesWithinTheArrays) {
    RenderDrawInfo info;
    ks::gfx::InputAssembler* ia = info.requestIA(&device);
    std::vector<float> vertices(2 * 9);
    for (size_t i = 0; i < vertices.size(); ++i) vertices[i] = static_cast<float>(i);
    std::vector<uint16_t> indices = {0, 1, 1};
    info.setVDataBuffer(vertices.data(), static_cast<uint32_t>(vertices.size()));
    info.setIDataBuffer(indices.data(), static_cast<uint32_t>(indices.size()));
    // The upload counts nine floats per vertex whatever the stride says. With a stride of 4 in
    // use, the sizes expected below would not come out.
    info.setStride(4); // not what the upload uses
    CallLog::clear();

    // Both counts must be above zero before anything is sent. Vertices without indices leave the
    // buffers alone.
    info.setVbCount(2); // ibCount 0: nothing
    info.uploadBuffers();
    EXPECT_TRUE(bufferCalls().empty());

    info.setIbCount(3);
    info.uploadBuffers();
    // The index buffer already holds 6 bytes: no resize for it.
    EXPECT_EQ(bufferCalls(), (std::vector<std::string>{"Buffer.resize 72", "Buffer.update 72",
                                                       "Buffer.update 6"}));
    auto* vb = static_cast<RecordingBuffer*>(ia->getVertexBuffers()[0]);
    ASSERT_EQ(vb->lastUpdate.size(), 72U);
    EXPECT_EQ(std::memcmp(vb->lastUpdate.data(), vertices.data(), 72), 0);

    // More vertices than the script array holds: refused, not read past its end.
    CallLog::clear();
    // Three vertices need 27 floats and the array holds 18. The index array would be long enough,
    // but nothing is sent for it either.
    info.setVbCount(3);
    info.uploadBuffers();
    EXPECT_TRUE(bufferCalls().empty());
}

TEST_F(DrawInfoGpu, LocalDescriptorSetCarriesTheWorldMatrix) {
    ks::gfx::DescriptorSetLayoutInfo layoutInfo;
    layoutInfo.bindings = {{0, ks::gfx::DescriptorType::UNIFORM_BUFFER, 1, {}, {}},
                           {12, ks::gfx::DescriptorType::SAMPLER_TEXTURE, 1, {}, {}}};
    ks::IntrusivePtr<ks::gfx::DescriptorSetLayout> layout =
        device.createDescriptorSetLayout(layoutInfo);
    kstest::NodePtr node = kstest::makeNode("sprite");
    node->setPosition(3.0F, 4.0F, 5.0F);

    RenderDrawInfo info;
    info.updateLocalDescriptorSet(node.get(), layout.get());
    ks::gfx::DescriptorSet* ds = info.getLocalDes();
    ASSERT_NE(ds, nullptr);
    auto* ubo = static_cast<RecordingBuffer*>(ds->getBuffer(0));
    ASSERT_NE(ubo, nullptr);
    EXPECT_EQ(ubo->getSize(), 224U);
    EXPECT_EQ(ubo->getStride(), 224U);
    EXPECT_EQ(static_cast<uint32_t>(ubo->getUsage()), 18U);
    ASSERT_EQ(ubo->lastUpdate.size(), 224U);
    float matrix[16];
    // The world matrix fills the first 64 of the 224 bytes, so only the front of the upload is
    // copied out.
    std::memcpy(matrix, ubo->lastUpdate.data(), sizeof(matrix));
    // The matrix is stored by columns, which puts the translation in elements 12 to 14: x is 3 at
    // 12 and z is 5 at 14.
    EXPECT_EQ(matrix[12], 3.0F);
    EXPECT_EQ(matrix[14], 5.0F);
    EXPECT_EQ(ds->getTexture(12), nullptr); // no texture and sampler: binding 12 untouched

    // A second update keeps the set and binds the sprite texture once both are there.
    ks::IntrusivePtr<ks::gfx::Texture> texture =
        device.createTexture({ks::gfx::TextureType::TEX2D, ks::gfx::TextureUsageBit::SAMPLED,
                              ks::gfx::Format::RGBA8, 4, 4});
    ks::gfx::Sampler* sampler = device.getSampler({});
    info.setTexture(texture.get());
    info.updateLocalDescriptorSet(node.get(), layout.get());
    EXPECT_EQ(info.getLocalDes(), ds);
    EXPECT_EQ(ds->getTexture(12), nullptr); // a texture alone is not bound
    info.setSampler(sampler);
    info.updateLocalDescriptorSet(node.get(), layout.get());
    EXPECT_EQ(ds->getTexture(12), texture.get());
    EXPECT_EQ(ds->getSampler(12), sampler);
    // Three updates have run by now, and they all wrote to the one set made by the first.
    EXPECT_EQ(device.createdCount(ks::gfx::ObjectType::DESCRIPTOR_SET), 1U);
}

TEST_F(DrawInfoGpu, ClearingInlineDrawInfosKeepsTypeAndMeshBuffer) {
    EntityPtr entity = new RenderEntity(EntityStorage::FIXED_FOUR);
    auto* meshBuffer = reinterpret_cast<ks::UIMeshBuffer*>(entity.get()); // never dereferenced
    std::vector<float> floats(9);
    std::vector<uint16_t> shorts(3);
    entity->setStaticDrawInfoSize(2);
    for (uint32_t i = 0; i < 2; ++i) {
        RenderDrawInfo* info = entity->getStaticRenderDrawInfo(i);
        info->setDrawInfoType(DrawInfoKind::MIDDLEWARE_RANGE);
        info->setMeshBuffer(meshBuffer);
        // Each field gets a value other than its default, so the zeros after the clearing can only
        // come from the reset.
        info->setVbCount(1), info->setIbCount(3), info->setIndexOffset(9);
        info->setVertexOffset(2), info->setDataHash(77), info->setStride(9);
        info->setVbBuffer(floats.data(), 9), info->setIbBuffer(shorts.data(), 3);
        info->setVDataBuffer(floats.data(), 9), info->setIDataBuffer(shorts.data(), 3);
        info->setSubNode(reinterpret_cast<ks::Node*>(meshBuffer));
        info->requestIA(&device);
    }
    entity->clearStaticRenderDrawInfos();
    // Clearing sets the size back to 0 as well. The draw infos can still be reached below, since
    // the inline getter does not go by the size.
    EXPECT_EQ(entity->getStaticDrawInfoSize(), 0);
    for (uint32_t i = 0; i < 2; ++i) {
        RenderDrawInfo* info = entity->getStaticRenderDrawInfo(i);
        EXPECT_EQ(info->getDrawInfoType(), DrawInfoKind::MIDDLEWARE_RANGE);
        EXPECT_EQ(info->getMeshBuffer(), meshBuffer);
        // Before the clearing this sum was 1 + 3 + 9 + 2 + 77 + 9 = 101.
        EXPECT_EQ(info->getVbCount() + info->getIbCount() + info->getIndexOffset() +
                      info->getVertexOffset() + info->getDataHash() + info->getStride(),
                  0U);
        EXPECT_EQ(info->getVbBuffer(), nullptr);
        EXPECT_EQ(info->getIbBuffer(), nullptr);
        EXPECT_EQ(info->getVDataBuffer(), nullptr);
        EXPECT_EQ(info->getIDataBuffer(), nullptr);
        // The sub node getter answers only for this type. Without the switch, null would say
        // nothing about the slot.
        info->setDrawInfoType(DrawInfoKind::NODE_TREE);
        EXPECT_EQ(info->getSubNode(), nullptr);
    }
    // The own buffers went with the reset; a new request makes new ones.
    EXPECT_NE(entity->getStaticRenderDrawInfo(0)->requestIA(&device), nullptr);
    // Two assemblers came from the loop above and the third from the request after the reset. A
    // count of 2 would mean that the old one had survived.
    EXPECT_EQ(device.createdCount(ks::gfx::ObjectType::INPUT_ASSEMBLER), 3U);
}

TEST_F(DrawInfoGpu, AnEntityTakesTheOwnBuffersOfAllItsDrawInfosWithIt) {
    ks::IntrusivePtr<ks::gfx::InputAssembler> first;
    ks::IntrusivePtr<ks::gfx::InputAssembler> last;
    {
        EntityPtr entity = new RenderEntity(EntityStorage::FIXED_FOUR);
        // The first and the last inline draw info are used because both ends have to be released
        // with the entity. The pointers outside the block keep the assemblers alive, so their
        // counts can be read afterwards.
        first = entity->getStaticRenderDrawInfo(0)->requestIA(&device);
        last = entity->getStaticRenderDrawInfo(3)->requestIA(&device);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(last, nullptr);
        EXPECT_NE(first, last);
        // One reference is the test's and one the draw info's. When the entity goes, only the
        // test's is left.
        EXPECT_EQ(first->getRefCount(), 2);
        EXPECT_EQ(last->getRefCount(), 2);
    }
    EXPECT_EQ(first->getRefCount(), 1);
    EXPECT_EQ(last->getRefCount(), 1);
}

TEST(RenderRecords, ChangeMeshBufferFindsNothingWithoutARoot) {
    RenderDrawInfo info;
    // Any pointer that is not null will do, as it is only compared. It lets the check below tell a
    // cleared field from one never set.
    info.setMeshBuffer(reinterpret_cast<ks::UIMeshBuffer*>(&info));
    info.changeMeshBuffer();
    // When the lookup finds nothing, the field must end up null and not keep the earlier pointer.
    EXPECT_EQ(info.getMeshBuffer(), nullptr);
}

TEST(Batcher2dRegistry, FindMeshBufferMakesNoEntry) {
    ks::Batcher2d batcher(nullptr);
    auto* a = reinterpret_cast<ks::UIMeshBuffer*>(&batcher); // never dereferenced
    // The address of the local variable a gives a second pointer, different from the first.
    auto* b = reinterpret_cast<ks::UIMeshBuffer*>(&a);
    batcher.syncMeshBuffersToNative(3, {a, b});
    EXPECT_EQ(batcher.findMeshBuffer(3, 1), b);
    EXPECT_EQ(batcher.findMeshBuffer(3, 2), nullptr);
    EXPECT_EQ(batcher.findMeshBuffer(4, 0), nullptr);
    // Asked a second time on purpose: a lookup that added an entry for the unknown key could
    // answer differently now.
    EXPECT_EQ(batcher.findMeshBuffer(4, 0), nullptr);
    // A sync replaces the whole list for its key. Index 0 changes from a to b, and index 1 is gone
    // and not left over from the longer list.
    batcher.syncMeshBuffersToNative(3, {b});
    EXPECT_EQ(batcher.findMeshBuffer(3, 0), b);
    EXPECT_EQ(batcher.findMeshBuffer(3, 1), nullptr);
}

} // namespace
